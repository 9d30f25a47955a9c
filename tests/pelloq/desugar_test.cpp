/*
 * Checks how parsed commands are lowered into the smaller set of normalised commands, mostly by
 * comparing their printed form with an exact string. A Parser is used for the parse and then again
 * for the desugaring, because its symbol_gen counter numbers the fresh names. Tests about
 * numbering keep that parser and read the count; the others get a new one per call. Errors of both
 * stages come back as text through the same helper. Include tests put real files in a temporary
 * directory, since included files are read during desugaring and not while parsing.
 */
#include "pelloq/ast/desugar.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/print.hpp"

namespace {

using namespace pelloq::ast;

// Each normalised command in the text form of the command it corresponds to, one per line.
std::string desugared(Parser& p, std::string_view text) {
  auto parsed = parse_program(p, std::nullopt, text);
  // The prefixes tell the stages apart. A syntax error in an included file turns up only in the
  // next step, so it carries the prefix "error: " and not "parse error: ".
  if (!parsed) return "parse error: " + parsed.error().text();
  // The parsed commands are moved in and must not be used again. The parser is passed on so that
  // fresh names continue its count.
  auto norm = desugar_program(std::move(*parsed), p);
  if (!norm) return "error: " + norm.error().message();
  std::string out;
  for (const NormCommand& c : *norm) out += to_text(c.to_command()) + "\n";
  return out;
}

// Uses a new parser, so fresh names start at 0 and the expected texts can spell them out.
std::string desugared(std::string_view text) {
  Parser p;
  return desugared(p, text);
}

// The push and pop enclose the rest, so the name bound to (f x) and whatever the schedule adds are
// gone afterwards. The extract has to stand after the run and before the pop to see the simplified
// term.
TEST(Desugar, SimplifyBecomesFiveCommands) {
  EXPECT_EQ(desugared("(simplify (run) (f x))"),
            "(push 1)\n"
            "(let $desugar_simplify0 (f x))\n"
            "(run-schedule (run))\n"
            "(extract $desugar_simplify0 0)\n"
            "(pop 1)\n");
}

// All three names draw on one counter, which is why they end in 0, 1 and 2. The rule gets a
// ruleset of its own, so running it once fires no other rule.
TEST(Desugar, QueryExtractOfACallMakesARuleOverThreeFreshNames) {
  EXPECT_EQ(desugared("(query-extract :variants 2 (f x))"),
            "(check (f x))\n"
            "(ruleset $desugar_qextract_ruleset1)\n"
            "(rule ((= $desugar_qextract_var0 (f x)))\n"
            "      ((extract $desugar_qextract_var0 2))\n"
            "        :ruleset $desugar_qextract_ruleset1 :name \"$desugar_qextract_rulename2\")\n"
            "(run-schedule (run $desugar_qextract_ruleset1))\n");
  // Of a variable: one extract action, no fresh name.
  Parser p;
  // A variable already names the value, so no rule is needed to find it. The caller's parser is
  // used here so that its count can be checked.
  EXPECT_EQ(desugared(p, "(query-extract v)"), "(extract v 0)\n");
  EXPECT_EQ(p.symbol_gen.count, 0u);
}

// Two simplify commands take one name each and the query-extract takes three, so the numbers run
// from 0 to 4 and the count ends at 5. Restarting for each command would make names clash within
// one program.
TEST(Desugar, FreshNamesContinueAcrossCommands) {
  Parser p;
  std::string text = desugared(p, "(simplify (run) a) (simplify (run) b) (query-extract (f c))");
  EXPECT_NE(text.find("$desugar_simplify0"), std::string::npos);
  EXPECT_NE(text.find("$desugar_simplify1"), std::string::npos);
  EXPECT_NE(text.find("$desugar_qextract_var2"), std::string::npos);
  EXPECT_NE(text.find("$desugar_qextract_ruleset3"), std::string::npos);
  EXPECT_NE(text.find("$desugar_qextract_rulename4"), std::string::npos);
  EXPECT_EQ(p.symbol_gen.count, 5u);
}

TEST(Desugar, RewritesBecomeRulesNamedByTheirText) {
  // The subsume action follows the union and names the left side, so the old form is retired only
  // after its replacement has been joined to it.
  EXPECT_EQ(desugared("(rewrite (f a) (g a) :subsume)"),
            "(rule ((= rewrite_var__ (f a)))\n"
            "      ((union rewrite_var__ (g a))\n"
            "       (subsume (f a)))\n"
            "         :name \"(rewrite (f a) (g a) :subsume)\")\n");
  // Conditions from :when become further facts after the match of the left side. The ruleset goes
  // to the rule, and the rule's name still repeats the whole rewrite, options included.
  EXPECT_EQ(desugared("(rewrite (f a) (g a) :when ((h a)) :ruleset R)"),
            "(rule ((= rewrite_var__ (f a))\n"
            "       (h a))\n"
            "      ((union rewrite_var__ (g a)))\n"
            "        :ruleset R :name \"(rewrite (f a) (g a) :when ((h a)) :ruleset R)\")\n");
}

// The two rules swap the sides. They share one source text, so the endings => and <= are what keep
// their names apart; the engine refuses a second rule with a name it already has.
TEST(Desugar, BirewriteGivesTwoRules) {
  EXPECT_EQ(desugared("(birewrite (f a) (g a))"),
            "(rule ((= rewrite_var__ (f a)))\n"
            "      ((union rewrite_var__ (g a)))\n"
            "         :name \"(birewrite (f a) (g a))=>\")\n"
            "(rule ((= rewrite_var__ (g a)))\n"
            "      ((union rewrite_var__ (f a)))\n"
            "         :name \"(birewrite (f a) (g a))<=\")\n");
}

TEST(Desugar, SubsumeNeedsACallOnTheLeft) {
  // Subsuming acts on the row of a function call, and a bare variable on the left names no such
  // row.
  EXPECT_EQ(desugared("(rewrite a (g a) :subsume)"),
            "error: Subsumed rewrite must have a function call on the lhs");
  // Without :subsume even a literal is accepted on the left. Only the start of the text is
  // compared, since acceptance is the point here.
  EXPECT_EQ(desugared("(rewrite 1 (g a))").substr(0, 6), "(rule ");
}

TEST(Desugar, UnnamedRulesAreNamedByTheirTextWithSingleQuotes) {
  Parser p;
  auto parsed = parse_program(p, std::nullopt, "(rule ((f \"s\")) ((g 1)))");
  ASSERT_TRUE(parsed);
  auto norm = desugar_program(std::move(*parsed), p);
  ASSERT_TRUE(norm);
  const auto& rule = std::get<NormCommand::Rule>((*norm)[0].node);
  // Double quotes inside the rule become single ones, so the name can itself be printed between
  // double quotes. The line break and the trailing spaces come from the printed layout and are
  // part of the name.
  EXPECT_EQ(rule.name.str(), "(rule ((f 's'))\n      ((g 1))\n         )");
}

TEST(Desugar, DeclarationsGetTheirKindsDefaults) {
  Parser p;
  auto parsed = parse_program(p, std::nullopt,
                              "(relation R (i64 i64)) (function f () i64 :no-merge)"
                              "(constructor C (i64) T :cost 4) (datatype D (A i64 :cost 2))");
  ASSERT_TRUE(parsed);
  auto norm = desugar_program(std::move(*parsed), p);
  ASSERT_TRUE(norm);
  // Four commands give five, because the datatype splits into the sort D and its constructor A.
  // The indexes below depend on this order.
  ASSERT_EQ(norm->size(), 5u);
  auto decl = [&](std::size_t i) { return std::get<NormCommand::Function>((*norm)[i].node).decl; };
  FunctionDecl r = decl(0);
  EXPECT_EQ(r.subtype, FunctionKind::Relation);
  EXPECT_EQ(r.schema.output.str(), "Unit");
  // Relations and custom functions are left out of extraction by default, constructors are not. A
  // mix-up here would change which terms an extraction can return.
  EXPECT_TRUE(r.unextractable);
  FunctionDecl f = decl(1);
  EXPECT_EQ(f.subtype, FunctionKind::CustomFunction);
  EXPECT_TRUE(f.unextractable);
  FunctionDecl c = decl(2);
  EXPECT_EQ(c.subtype, FunctionKind::Constructor);
  EXPECT_EQ(c.cost, std::optional<std::uint64_t>(4));
  EXPECT_FALSE(c.unextractable);
  EXPECT_EQ(std::get<NormCommand::Sort>((*norm)[3].node).name.str(), "D");
  FunctionDecl a = decl(4);
  EXPECT_EQ(a.schema, (Schema{{InternedSymbol::intern("i64")}, InternedSymbol::intern("D")}));
  EXPECT_EQ(a.cost, std::optional<std::uint64_t>(2));
  EXPECT_FALSE(a.ignore_viz);
  // The constructor's span covers its own variant and not the whole datatype, so errors can point
  // at the right part.
  EXPECT_EQ(a.span.string(), "(A i64 :cost 2)");
  // The normalised form still knows that it came from a relation and prints as one, without the
  // Unit output that was filled in.
  EXPECT_EQ(to_text((*norm)[0].to_command()), "(relation R (i64 i64))");
}

// The datatype becomes three commands, and only the last is expected to fail. The sort and the
// constructor A are declared outside the fail and must succeed.
TEST(Desugar, FailWrapsOnlyTheLastCommand) {
  EXPECT_EQ(desugared("(fail (datatype T (A) (B)))"),
            "(sort T)\n(constructor A () T)\n(fail (constructor B () T))\n");
}

// Sorts come before constructors whatever the order in the group, so members can refer to each
// other: C is built from D1, and the constructor B takes a C.
TEST(Desugar, DatatypeGroupsDeclareAllSortsFirst) {
  EXPECT_EQ(
      desugared("(datatype* (D1 (A)) (sort C (Vec D1)) (D2 (B C)))"),
      "(sort D1)\n(sort D2)\n(sort C (Vec D1))\n(constructor A () D1)\n(constructor B (C) D2)\n");
}

TEST(Desugar, PassThroughCommands) {
  const std::string text =
      "(set-option x 1)\n(sort S)\n(ruleset r)\n(unstable-combined-ruleset c r)\n(union a b)\n"
      "(print-stats)\n(check (f x))\n(print-function f 3)\n(print-size )\n(input t \"rows.tsv\")\n"
      "(output \"o.txt\" x)\n(push 2)\n(pop 1)\n";
  // This text is already in its final form and must come back byte for byte, including the space
  // that print-size leaves where a name would stand.
  EXPECT_EQ(desugared(text), text);
  // Schedules are not passed through. A bare ruleset name becomes a run of it, and the bodies are
  // wrapped in seq.
  EXPECT_EQ(desugared("(run-schedule (repeat 2 r))"),
            "(run-schedule (seq (repeat 2 (seq (run r)))))\n");
}

// A fail around a command that desugars to nothing has no command to wrap; it is reported
// instead of dropped or crashing.
TEST(Desugar, FailAroundNothingIsAnError) {
  EXPECT_EQ(
      desugared("(fail (datatype*))"),
      "error: In 1:1-18: (fail (datatype*)) fail around a command that desugars to no command");
}

// Gives each include test its own directory. The test name is part of the path, so tests of this
// fixture running side by side do not overwrite each other's files.
class IncludeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pelloq_desugar_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps the bytes as given, which matters for reported columns and for the invalid
    // byte below. The stream is a temporary and closes at the end of the statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

// The files nest two deep, and their commands must land between the outer push and pop in reading
// order. Fresh names come from the one parser, not from a count per file.
TEST_F(IncludeTest, IncludedCommandsDesugarInPlaceWithTheirFileName) {
  std::string inner = write("inner.plq", "(simplify (run) (g y))");
  std::string outer = write("outer.plq", "(datatype T (A))\n(include \"" + inner + "\")");
  Parser p;
  std::string text = desugared(p, "(push 1) (include \"" + outer + "\") (pop 1)");
  EXPECT_EQ(text,
            "(push 1)\n(sort T)\n(constructor A () T)\n(push 1)\n(let $desugar_simplify0 (g y))\n"
            "(run-schedule (run))\n(extract $desugar_simplify0 0)\n(pop 1)\n(pop 1)\n");
  auto parsed = parse_program(p, std::nullopt, "(include \"" + inner + "\")");
  auto norm = desugar_program(std::move(*parsed), p);
  ASSERT_TRUE(norm);
  // The last command is the pop made for simplify. It has no text of its own, so its span shows
  // the simplify command, 22 characters long, and the file that holds it.
  const auto& push = std::get<NormCommand::Pop>(norm->back().node);
  EXPECT_EQ(fmt_span(push.span), "In 1:1-22 of " + inner + ": (simplify (run) (g y))");
}

TEST_F(IncludeTest, ParseErrorsOfIncludedFilesAreCarriedUnchanged) {
  std::string bad = write("bad.plq", "(push 1)\n(pop");
  Parser p;
  // This parse succeeds, as it sees only the include command. The broken file is opened in the
  // next step.
  auto parsed = parse_program(p, std::nullopt, "(include \"" + bad + "\")");
  auto norm = desugar_program(std::move(*parsed), p);
  ASSERT_FALSE(norm);
  EXPECT_EQ(norm.error().kind, DesugarError::Kind::Parse);
  ASSERT_TRUE(norm.error().parse);
  EXPECT_EQ(norm.error().message(),
            "In 2:5-5 of " + bad + ": \nparse error: unexpected end of file");
}

TEST_F(IncludeTest, UnreadableFileAndIncludeCycle) {
  std::string missing = (dir_ / "missing.plq").string();
  // The include command is the path plus 12 characters, ten before it and two after it, which
  // gives the end column.
  EXPECT_EQ(desugared("(include \"" + missing + "\")"),
            "error: In 1:1-" + std::to_string(12 + missing.size()) + ": (include \"" + missing +
                "\") Failed to read file " + missing);
  std::string self = (dir_ / "self.plq").string();
  // The file includes itself, so only the depth limit of 64 ends the reading. Without that limit
  // the recursion would go on until resources ran out.
  write("self.plq", "(include \"" + self + "\")");
  Parser p;
  auto parsed = parse_program(p, std::nullopt, "(include \"" + self + "\")");
  auto norm = desugar_program(std::move(*parsed), p);
  ASSERT_FALSE(norm);
  EXPECT_EQ(norm.error().kind, DesugarError::Kind::IncludeTooDeep);
  EXPECT_NE(norm.error().message().find("Includes nested deeper than 64 files: " + self),
            std::string::npos);
  // A file that is not UTF-8 cannot be read as program text.
  std::string binary = write("binary.plq", "(push \xFF)");
  // The byte FF cannot occur in UTF-8, so the file is refused when it is read and does not reach
  // the parser.
  EXPECT_NE(desugared("(include \"" + binary + "\")").find("Failed to read file"),
            std::string::npos);
}

}  // namespace
