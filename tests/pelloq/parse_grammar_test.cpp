// The grammar of commands, schedules, options, expressions, facts and actions: what each form
// parses to (shown through the canonical printer, and directly where the printer cannot tell)
// and the error each malformed form gives.
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/print.hpp"

namespace {

using namespace pelloq::ast;

// Each call builds its own Parser, so neither extensions nor the count of fresh names carry over
// from one text to the next. A text that fails to parse is recorded as a non-fatal failure with
// its error, and the caller gets an empty list.
std::vector<Command> parse_ok(std::string_view text) {
  Parser p;
  auto r = parse_program(p, std::nullopt, text);
  EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().text());
  return r ? std::move(*r) : std::vector<Command>{};
}

// Gives the error as one string, so that a case pins both the message and the piece of source it
// is blamed on. For "(let x)" that is "usage: (let <name> <expr>) @ (let x)".
std::string parse_error(std::string_view text) {
  Parser p;
  auto r = parse_program(p, std::nullopt, text);
  // A text that parses against expectation comes back in printed form behind "parsed: ", so the
  // failed comparison shows what the parser took it for.
  if (r) return "parsed: " + program_text(*r);
  return r.error().message + " @ " + std::string(r.error().span.string());
}

struct ErrorCase {
  std::string text;
  std::string expected;  // message @ covered text
};
// The fixture holds no state. It exists so that the three tables below can feed the single Reports
// test, and each table needs its own prefix because gtest builds the test names from it.
class GrammarError : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(GrammarError, Reports) { EXPECT_EQ(parse_error(GetParam().text), GetParam().expected); }

// Two kinds of error recur in these tables. A keyword with the wrong number of parts gives its
// usage line and covers the whole list, as with "(union a)". A part of the wrong shape gives
// "expected ..." and covers that part alone, as with "(let (x) 1)", which blames "(x)".
INSTANTIATE_TEST_SUITE_P(
    Expressions, GrammarError,
    ::testing::Values(
        ErrorCase{"(check (g ((f) x)))", "expected call expression @ ((f) x)"},
        ErrorCase{"(union (1 2) a)", "expected call expression @ (1 2)"},
        ErrorCase{"(check ())", "expected fact @ ()"}, ErrorCase{"(check x)", "expected fact @ x"},
        ErrorCase{"(check (= a b c))", "usage: (= <expr> <expr>) @ (= a b c)"},
        ErrorCase{"(let x)", "usage: (let <name> <expr>) @ (let x)"},
        ErrorCase{"(let (x) 1)", "expected binding name @ (x)"},
        ErrorCase{"(set f 1)", "expected table lookup @ f"},
        ErrorCase{"(delete (f x) y)", "usage: (delete (<table name> <expr>*)) @ (delete (f x) y)"},
        ErrorCase{"(subsume)", "usage: (subsume (<table name> <expr>*)) @ (subsume)"},
        ErrorCase{"(union a)", "usage: (union <expr> <expr>) @ (union a)"},
        ErrorCase{"(extract e 3 4)",
                  "usage: (extract <expr> <number of variants>?) @ (extract e 3 4)"},
        ErrorCase{"(panic msg)", "expected error message to be a string literal @ msg"},
        ErrorCase{"(rule () (x))", "expected action @ x"}));

// Options are matched as a whole, so a second :no-merge, a :merge without its expression, or :cost
// together with :unextractable is refused on the full declaration. A datatype variant instead
// takes a cost only from its end: in "(A :cost 3 :cost 4)" the last pair is the cost, the first
// :cost passes as an argument type name, and 3 is the first part that cannot be one. Inside
// datatype* a sort must name a container, hence the shorter usage text there.
INSTANTIATE_TEST_SUITE_P(
    Declarations, GrammarError,
    ::testing::Values(
        ErrorCase{"(function f i64 i64 :no-merge)", "expected input sorts @ i64"},
        ErrorCase{"(function f ((Vec i64)) i64 :no-merge)", "expected input sort @ (Vec i64)"},
        ErrorCase{"(function f () (Vec i64) :no-merge)", "expected output sort @ (Vec i64)"},
        ErrorCase{"(function f (i64) i64)",
                  "functions are required to specify merge behaviour @ (function f (i64) i64)"},
        ErrorCase{"(function f () i64 :merge)",
                  "could not parse function options @ (function f () i64 :merge)"},
        ErrorCase{"(function f () i64 :no-merge :no-merge)",
                  "could not parse function options @ (function f () i64 :no-merge :no-merge)"},
        ErrorCase{"(function f ())",
                  "usages:\n(function <name> (<input sort>*) <output sort> :merge <expr>)\n"
                  "(function <name> (<input sort>*) <output sort> :no-merge) @ (function f ())"},
        ErrorCase{
            "(constructor C () T :cost 2 :unextractable)",
            "could not parse constructor options @ (constructor C () T :cost 2 :unextractable)"},
        ErrorCase{"(constructor C () T :cost x)",
                  "expected cost to be a nonnegative integer literal @ x"},
        ErrorCase{
            "(constructor C)",
            "usages:\n(constructor <name> (<input sort>*) <output sort>)\n"
            "(constructor <name> (<input sort>*) <output sort> :cost <cost>)\n"
            "(constructor <name> (<input sort>*) <output sort> :unextractable) @ (constructor C)"},
        ErrorCase{"(relation R i64)", "expected input sorts @ i64"},
        ErrorCase{"(sort V Vec)", "expected container sort declaration @ Vec"},
        ErrorCase{"(sort 3 (Vec i64))", "expected sort name @ 3"},
        ErrorCase{
            "(sort)",
            "usages:\n(sort <name>)\n(sort <name> (<container sort> <argument sort>*)) @ (sort)"},
        ErrorCase{"(datatype* (sort V))",
                  "usage: (sort <name> (<container sort> <argument sort>*)) @ (sort V)"},
        ErrorCase{"(datatype* (sort V Vec))", "expected container sort declaration @ Vec"},
        ErrorCase{"(datatype* x)", "expected datatype @ x"},
        ErrorCase{"(datatype T (A :cost -1))",
                  "expected cost to be a nonnegative integer literal @ -1"},
        ErrorCase{"(datatype T A)", "expected datatype variant @ A"},
        ErrorCase{"(datatype T (A (i64)))", "expected variant argument type @ (i64)"},
        ErrorCase{"(datatype T (A :cost 3 :cost 4))", "expected variant argument type @ 3"},
        ErrorCase{"(datatype)", "usage: (datatype <name> <variant>*) @ (datatype)"},
        ErrorCase{"(input t file)", "expected file name to be a string literal @ file"},
        ErrorCase{"(input t)", "usage: (input <table name> \"<file name>\") @ (input t)"}));

// The arguments of run decide how it is read. In "(run foo)" the only argument must be the count,
// so foo is refused; in "(run 5 6)" the first is taken as a ruleset and the second as the count,
// so 5 is refused; in "(run 5 (f))" the count is fine and "(f)" fails as an option key. A fact
// list given without its outer parentheses, as in "(rule (f x) ())", is read as the facts f and x,
// so the error lands on f. An error inside fail is passed on unchanged.
INSTANTIATE_TEST_SUITE_P(
    Commands, GrammarError,
    ::testing::Values(
        ErrorCase{"x", "expected command @ x"}, ErrorCase{"5", "expected command @ 5"},
        ErrorCase{"()", "expected command @ ()"},
        ErrorCase{"((f) 1)", "expected command @ ((f) 1)"},
        ErrorCase{"(push 1 2)", "usage: (push <uint>?) @ (push 1 2)"},
        ErrorCase{"(pop -1)",
                  "expected number of times to pop to be a nonnegative integer literal @ -1"},
        ErrorCase{"(print-function f)",
                  "usage: (print-function <table name> <number of rows>) @ (print-function f)"},
        ErrorCase{"(print-stats 1)", "usage: (print-stats) @ (print-stats 1)"},
        ErrorCase{"(run foo)",
                  "expected number of iterations to be a nonnegative integer literal @ foo"},
        ErrorCase{"(run 5 6)", "expected ruleset name @ 5"},
        ErrorCase{"(run foo 5 :bar)", "could not parse run options @ (run foo 5 :bar)"},
        ErrorCase{"(run 5 (f))", "option key must start with ':' @ (f)"},
        ErrorCase{"(query-extract :variants 3)",
                  "could not parse query-extract options @ (query-extract :variants 3)"},
        ErrorCase{"(rule ((f x)) () :ruleset a :name b)",
                  "expected rule name to be a string literal @ b"},
        ErrorCase{"(rule ((f x)) () :bogus 1)",
                  "could not parse rule option @ (rule ((f x)) () :bogus 1)"},
        ErrorCase{"(rule (f x) ())", "expected fact @ f"},
        ErrorCase{"(rewrite (f a) (g a) :when (h a))", "expected fact @ h"},
        ErrorCase{"(rewrite (f a) (g a) :when h)", "expected rewrite conditions @ h"},
        ErrorCase{"(birewrite (f a) (g a) :subsume)",
                  "could not parse birewrite options @ (birewrite (f a) (g a) :subsume)"},
        ErrorCase{"(rewrite (f a) (g a) (h a))", "option key must start with ':' @ (h a)"},
        ErrorCase{"(rewrite (f a) (g a) :subsume 1)",
                  "could not parse rewrite options @ (rewrite (f a) (g a) :subsume 1)"},
        ErrorCase{"(rewrite (f a))", "usage: (rewrite <expr> <expr> <option>*) @ (rewrite (f a))"},
        ErrorCase{"(simplify (run))", "usage: (simplify <schedule> <expr>) @ (simplify (run))"},
        ErrorCase{"(fail (push 1 2))", "usage: (push <uint>?) @ (push 1 2)"},
        ErrorCase{"(fail)", "usage: (fail <command>) @ (fail)"},
        ErrorCase{"(include f)", "expected file name to be a string literal @ f"},
        // The whole text is read before any command is parsed.
        ErrorCase{"(push 1 2) (", "unexpected end of file @ "}));

// Within a schedule, run takes no count: "(run 5)" looks for a ruleset and refuses 5, although the
// same text as a command means five iterations. An unknown head such as loop is reported on its
// whole list.
INSTANTIATE_TEST_SUITE_P(
    Schedules, GrammarError,
    ::testing::Values(
        ErrorCase{"(run-schedule (repeat))",
                  "usage: (repeat <number of iterations> <schedule>*) @ (repeat)"},
        ErrorCase{"(run-schedule (repeat x r))",
                  "expected number of iterations to be a nonnegative integer literal @ x"},
        ErrorCase{"(run-schedule (loop r))",
                  "expected either saturate, seq, repeat, or run @ (loop r)"},
        ErrorCase{"(run-schedule 3)", "expected schedule @ 3"},
        ErrorCase{"(run-schedule (run r :when))", "could not parse run options @ (run r :when)"},
        ErrorCase{"(run-schedule (run 5))", "expected ruleset name @ 5"}));

// The printed text is given without the line feed that ends the last command; the test adds it.
// Where a text holds several commands, the line feeds between them must be written out.
struct PrintCase {
  std::string text;
  std::string printed;
};
// Compares the printed form only and does not parse it again. Printing is not a fixed point:
// "(run-schedule)" prints as "(run-schedule (seq ))", and reading that back would add another seq
// around it.
class ParsesAs : public ::testing::TestWithParam<PrintCase> {};
TEST_P(ParsesAs, CanonicalText) {
  EXPECT_EQ(program_text(parse_ok(GetParam().text)), GetParam().printed + "\n");
}

// The table shows what the parser fills in or wraps. run-schedule puts its schedules in a seq, and
// so do repeat and saturate with their bodies, even for a single one; the command "(run 5)"
// becomes a repeat with no seq. When an option is repeated, as :ruleset and :when are here, the
// last one counts. A name that begins with ':' is still a name where no option fits: ":other" is a
// ruleset, and :cost without a number is an argument type of B.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParsesAs,
    ::testing::Values(
        PrintCase{"(foo 1 2)", "(foo 1 2)"},                     // no keyword: an action command
        PrintCase{"(Let x 1)", "(Let x 1)"},                     // keywords are case-sensitive
        PrintCase{"(check (f) (g ()))", "(check (f ) (g ()))"},  // () is the Unit literal
        PrintCase{"(extract e)", "(extract e 0)"},
        PrintCase{"(run 5)", "(run-schedule (repeat 5 (run)))"},
        PrintCase{"(run foo 5)", "(run-schedule (repeat 5 (run foo)))"},
        PrintCase{"(run 3 :until (= a b) (f c))",
                  "(run-schedule (repeat 3 (run :until (= a b) (f c))))"},
        PrintCase{"(run-schedule)", "(run-schedule (seq ))"},
        PrintCase{"(run-schedule (seq))", "(run-schedule (seq (seq )))"},
        PrintCase{"(run-schedule r)", "(run-schedule (seq (run r)))"},
        PrintCase{"(run-schedule (repeat 2 a b))",
                  "(run-schedule (seq (repeat 2 (seq (run a) (run b)))))"},
        PrintCase{"(run-schedule (saturate a))", "(run-schedule (seq (saturate (seq (run a)))))"},
        PrintCase{"(run-schedule (run :until (f x)))", "(run-schedule (seq (run :until (f x))))"},
        PrintCase{"(run-schedule (run :other :until (f x)))",
                  "(run-schedule (seq (run :other :until (f x))))"},
        PrintCase{"(query-extract e)", "(query-extract :variants 0 e)"},
        PrintCase{"(query-extract :variants 3 (f x))", "(query-extract :variants 3 (f x))"},
        PrintCase{"(push) (pop)", "(push 1)\n(pop 1)"},
        PrintCase{"(print-size) (print-size f)", "(print-size )\n(print-size f)"},
        PrintCase{"(output \"o.txt\")", "(output \"o.txt\" )"},
        PrintCase{"(sort V (Vec i64))", "(sort V (Vec i64))"},
        PrintCase{"(datatype T)", "(datatype T )"},
        PrintCase{"(datatype T (A i64 :cost 3) (B :cost))",
                  "(datatype T (A i64 :cost 3) (B :cost))"},
        PrintCase{"(datatype* (D1 (A)) (sort C (Vec D1)) (D2 (B D1)))",
                  "(datatype* (D1 (A)) (sort C (Vec D1)) (D2 (B D1)))"},
        PrintCase{"(rule ((f x)) () :ruleset a :ruleset b)",
                  "(rule ((f x))\n      ()\n        :ruleset b )"},
        PrintCase{"(rewrite (f a) (g a) :when ((h a)) :when ((k a)))",
                  "(rewrite (f a) (g a) :when ((k a)))"},
        PrintCase{"(fail (fail (push 2)))", "(fail (fail (push 2)))"},
        PrintCase{"(unstable-combined-ruleset all a b)", "(unstable-combined-ruleset all a b)"},
        PrintCase{"(set-option node_limit 10)", "(set-option node_limit 10)"}));

// A part that was not written is an optional without a value, while a part written with nothing in
// it is an optional holding an empty list. Code that tests only for emptiness would confuse "(run
// 1)" with "(run 1 :until)".
TEST(Grammar, AbsentAndEmptyAreDifferentValues) {
  auto cmds = parse_ok("(sort A) (sort B (Vec)) (print-size) (run 1) (run 1 :until)");
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_FALSE(std::get<Command::Sort>(cmds[0].node).presort.has_value());
  ASSERT_TRUE(std::get<Command::Sort>(cmds[1].node).presort.has_value());
  EXPECT_TRUE(std::get<Command::Sort>(cmds[1].node).presort->args.empty());
  EXPECT_FALSE(std::get<Command::PrintSize>(cmds[2].node).name.has_value());
  // Reaches the conditions through the shape the run command parses to, a RunSchedule holding a
  // Repeat around a Run. std::get throws on any other alternative, so a change to that shape fails
  // the test here.
  auto until_of = [](const Command& c) {
    const auto& rep =
        std::get<Schedule::Repeat>(std::get<Command::RunSchedule>(c.node).schedule.node);
    return std::get<Schedule::Run>(rep.inner->node).config.until;
  };
  EXPECT_FALSE(until_of(cmds[3]).has_value());
  ASSERT_TRUE(until_of(cmds[4]).has_value());
  EXPECT_TRUE(until_of(cmds[4])->empty());
}

// A rule without :name or :ruleset has empty symbols in those fields, not absent values. The
// second rule shows that empty fact and action lists are accepted and that :name may come before
// :ruleset.
TEST(Grammar, RuleDefaultsAndNames) {
  auto cmds = parse_ok("(rule ((f x)) ((g x))) (rule () () :name \"n\" :ruleset r)");
  const auto& a = std::get<Command::Rule>(cmds[0].node);
  EXPECT_TRUE(a.name.empty());
  EXPECT_TRUE(a.ruleset.empty());
  const auto& b = std::get<Command::Rule>(cmds[1].node);
  EXPECT_EQ(b.name.str(), "n");
  EXPECT_EQ(b.ruleset.str(), "r");
}

TEST(Grammar, DeclarationsParseToTheirFields) {
  // The adjacent literals join into one program of five commands, and the indexes below follow
  // their order in it.
  auto cmds = parse_ok(
      "(constructor C (i64) T) (constructor D () T :unextractable) (relation R (i64 i64))"
      "(function g () i64 :merge (max old new)) (datatype* (sort V (Vec i64)))");
  const auto& c = std::get<Command::Constructor>(cmds[0].node);
  // No cost is stored when none is written, so later code can tell a default from an explicit
  // :cost.
  EXPECT_FALSE(c.cost);
  EXPECT_FALSE(c.unextractable);
  EXPECT_TRUE(std::get<Command::Constructor>(cmds[1].node).unextractable);
  EXPECT_EQ(std::get<Command::Relation>(cmds[2].node).inputs.size(), 2u);
  const auto& g = std::get<Command::Function>(cmds[3].node);
  ASSERT_TRUE(g.merge);
  EXPECT_EQ(to_text(*g.merge), "(max old new)");
  const auto& m = std::get<Command::Datatypes>(cmds[4].node).members[0];
  const auto& ns = std::get<Subdatatypes::NewSort>(m.decl.node);
  EXPECT_EQ(ns.presort.str(), "Vec");
  ASSERT_EQ(ns.args.size(), 1u);
  // The expected expression carries a default Span while the parsed one comes from the text, so
  // this match relies on equality of expressions leaving spans out.
  EXPECT_EQ(ns.args[0], Expr::var(Span(), InternedSymbol::intern("i64")));
}

// A span runs from the opening to the closing parenthesis of its command. The blanks before the
// first command and the line feed between the two belong to neither.
TEST(Grammar, CommandSpansCoverTheirList) {
  auto cmds = parse_ok("  (check (f x))\n(union a b)");
  EXPECT_EQ(std::get<Command::Check>(cmds[0].node).span.string(), "(check (f x))");
  EXPECT_EQ(std::get<Command::Action>(cmds[1].node).action.span().string(), "(union a b)");
}

// The number tells the order of the draw across all base names, not the count for one name: x gets
// 0 and 2 because y took 1 in between.
TEST(Parser, FreshNamesShareOneCount) {
  Parser p;
  auto x = InternedSymbol::intern("x"), y = InternedSymbol::intern("y");
  EXPECT_EQ(p.symbol_gen.fresh(x).str(), "$x0");
  EXPECT_EQ(p.symbol_gen.fresh(y).str(), "$y1");
  EXPECT_EQ(p.symbol_gen.fresh(x).str(), "$x2");
}

// Reading stops at the end of "(f 1)", so the unmatched parentheses after it are never reached and
// give no error.
TEST(Parser, ParseExprFromTextReadsOnlyTheFirstSexp) {
  Parser p;
  auto e = parse_expr_from_text(p, std::nullopt, "(f 1) )))");
  ASSERT_TRUE(e);
  EXPECT_EQ(to_text(*e), "(f 1)");
}

// An extension registered for a head replaces the built-in keyword of that name.
class Twice : public CommandMacro {
 public:
  InternedSymbol name() const override { return InternedSymbol::intern("push"); }
  // Ignores its arguments and yields two commands. The 7 differs from the 1 that the built-in
  // "(push)" stands for, so the printed result shows which of the two parsed the text.
  std::expected<std::vector<Command>, ParseError> parse(std::span<const Sexp>, const Span&,
                                                        Parser&) const override {
    std::vector<Command> out;
    out.push_back(Command{Command::Push{7}});
    out.push_back(Command{Command::Push{7}});
    return out;
  }
};

TEST(Parser, CommandExtensionsComeBeforeKeywords) {
  Parser p;
  // The extension is registered with this Parser alone, which shares its ownership; the parsers
  // made by the helpers above still use the built-in push.
  p.add_command_extension(std::make_shared<Twice>());
  auto r = parse_program(p, std::nullopt, "(push)");
  ASSERT_TRUE(r);
  EXPECT_EQ(program_text(*r), "(push 7)\n(push 7)\n");
  // fail wraps exactly one command; an extension yielding two has nothing single to wrap.
  auto f = parse_program(p, std::nullopt, "(fail (push))");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "usage: (fail <command>)");
}

// Schedules and "fail" commands recurse in every pass and in the engine: they stop at a fixed
// depth with an error at the first list too deep, unlike expressions.
TEST(Grammar, ScheduleAndFailNestingIsBounded) {
  // Repeats the opening text, adds the inner text and closes each level, so `open` must leave
  // exactly one parenthesis open. With "(fail ", 2 and "(check (f))" it gives "(fail (fail (check
  // (f))))".
  auto nest = [](std::string_view open, std::size_t depth, std::string_view inner) {
    std::string t;
    for (std::size_t i = 0; i < depth; ++i) t += open;
    t += inner;
    t.append(depth, ')');
    return t;
  };
  // The texts are sized from the constant, but the expected messages below spell out 64, so a
  // change of the limit must be made in both messages too.
  const std::size_t max = kMaxCommandNesting;
  // The innermost (run) is a schedule list too.
  EXPECT_EQ(parse_ok("(run-schedule " + nest("(saturate ", max - 1, "(run)") + ")").size(), 1u);
  // For fail only the fail lists count: 64 of them around a check are accepted, and the check
  // itself takes no level.
  EXPECT_EQ(parse_ok(nest("(fail ", max, "(check (f))")).size(), 1u);
  // Here 64 seq lists already use up the limit, so the innermost "(run)" is the 65th level and the
  // one blamed. The seq that run-schedule adds around its schedules is not counted, or the
  // accepted case above would be too deep as well.
  const std::string deep_schedule = "(run-schedule " + nest("(seq ", max, "(run)") + ")";
  EXPECT_EQ(parse_error(deep_schedule), "schedule nested deeper than 64 levels @ (run)");
  const std::string deep_fail = nest("(fail ", max + 1, "(check (f))");
  // Cuts out the 65th fail list. Each "(fail " has 6 characters, so it starts at 6 * 64 = 384, and
  // its 18 characters are "(fail " (6), "(check (f))" (11) and its own closing parenthesis (1).
  EXPECT_EQ(parse_error(deep_fail),
            "fail nested deeper than 64 levels @ " + deep_fail.substr(6 * max, 6 + 11 + 1));
}

}  // namespace
