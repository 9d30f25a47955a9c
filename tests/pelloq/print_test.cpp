// The printer's canonical text forms.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/print.hpp"

namespace {

using namespace pelloq::ast;

// Text that does not parse comes back as "error: ..." instead of stopping the test, so a wrong
// case shows the parser's message beside the expected text.
std::string reprint(std::string_view text) {
  Parser p;
  auto r = parse_program(p, std::nullopt, text);
  if (!r) return "error: " + r.error().text();
  std::string out;
  // The separator goes in front of a command once `out` holds text, so two commands give one line
  // feed between them and none at the end.
  for (const Command& c : *r) out += (out.empty() ? "" : "\n") + to_text(c);
  return out;
}

struct Case {
  std::string text;
  std::string printed;
};
class Canonical : public ::testing::TestWithParam<Case> {};
TEST_P(Canonical, Form) { EXPECT_EQ(reprint(GetParam().text), GetParam().printed); }

// An empty argument list still leaves the space after the name, hence "(f )" and "(print-size )".
// Some forms print as another command or with options in a fixed order: `(run 5)` becomes a
// `run-schedule` around `repeat`, and a rewrite's options come out as `:subsume`, `:when`,
// `:ruleset` however they were written.
INSTANTIATE_TEST_SUITE_P(
    Commands, Canonical,
    ::testing::Values(
        Case{"(f)", "(f )"}, Case{"(set (f) 1)", "(set (f ) 1)"},
        Case{"(run 5)", "(run-schedule (repeat 5 (run)))"},
        Case{"(run R 3 :until (= a b))", "(run-schedule (repeat 3 (run R :until (= a b))))"},
        Case{"(query-extract e)", "(query-extract :variants 0 e)"},
        Case{"(print-size)", "(print-size )"},
        Case{"(function g () i64 :no-merge)", "(function g () i64 :no-merge)"},
        Case{"(function g (i64 String) i64 :merge (min old new))",
             "(function g (i64 String) i64 :merge (min old new))"},
        Case{"(constructor C (i64) T :cost 3)", "(constructor C (i64) T :cost 3)"},
        Case{"(constructor C () T :unextractable)", "(constructor C () T :unextractable)"},
        Case{"(datatype T (A) (B i64 :cost 2))", "(datatype T (A) (B i64 :cost 2))"},
        Case{"(datatype T)", "(datatype T )"},
        Case{"(rewrite (f a) (g a) :ruleset R :when ((h a)) :subsume)",
             "(rewrite (f a) (g a) :subsume :when ((h a)) :ruleset R)"},
        Case{"(birewrite (f a) (g a) :ruleset R)", "(birewrite (f a) (g a) :ruleset R)"},
        Case{"(output \"o.txt\")", "(output \"o.txt\" )"},
        Case{"(output \"o.txt\" (f 1) x)", "(output \"o.txt\" (f 1) x)"},
        Case{"(input t \"rows.tsv\")", "(input t \"rows.tsv\")"},
        Case{"(include \"lib.plq\")", "(include \"lib.plq\")"},
        Case{"(relation R (i64 i64))", "(relation R (i64 i64))"},
        Case{"(ruleset r)", "(ruleset r)"}, Case{"(print-stats)", "(print-stats)"},
        Case{"(print-function f 10)", "(print-function f 10)"},
        Case{"(simplify (saturate r) (f x))", "(simplify (saturate (seq (run r))) (f x))"},
        Case{"(check (= (f x) 1) (g y))", "(check (= (f x) 1) (g y))"},
        Case{"(delete (f 1 2)) (subsume (g))", "(delete (f 1 2))\n(subsume (g ))"},
        Case{"(panic \"boom\")", "(panic \"boom\")"}, Case{"(union a (f b))", "(union a (f b))"},
        Case{"(sort M (Map i64 String))", "(sort M (Map i64 String))"},
        Case{"(sort E (Vec))", "(sort E (Vec ))"}));

// Whole floats get ".0" while their digits fit an i64, whose largest value is 9223372036854775807.
// 2^62 has the shortest digits 4611686018427388 and is padded with zeros to 4611686018427388000,
// which fits, so ".0" follows. 1e20 does not fit and prints as bare digits. Exponents are written
// out in full, both for 1e300 and for 1e-5.
INSTANTIATE_TEST_SUITE_P(
    Literals, Canonical,
    ::testing::Values(
        Case{"(let x 1.0)", "(let x 1.0)"}, Case{"(let x -0.0)", "(let x -0.0)"},
        Case{"(let x 1e20)", "(let x 100000000000000000000)"}, Case{"(let x 2.5)", "(let x 2.5)"},
        Case{"(let x 1e-5)", "(let x 0.00001)"},
        Case{"(let x 1e300)", "(let x 1" + std::string(300, '0') + ")"},
        // +-2^63: the shortest digits lie outside the i64 range, so no ".0" (and they read back
        // as the same float).
        Case{"(let x 9223372036854775807.0)", "(let x 9223372036854776000)"},
        Case{"(let x -9223372036854775808.0)", "(let x -9223372036854776000)"},
        Case{"(let x 4611686018427387904.0)", "(let x 4611686018427388000.0)"},  // 2^62
        Case{"(let x NaN) (let y inf) (let z -inf)", "(let x NaN)\n(let y inf)\n(let z -inf)"},
        Case{"(let b true) (let u ())", "(let b true)\n(let u ())"},
        Case{"(let n -42)", "(let n -42)"}));

// Later facts and actions line up under the first one, at column 7. The last line is eight spaces,
// the ruleset option, one space and the name option. A missing option leaves its place empty,
// which is why the rules without a ruleset show nine spaces there.
TEST(Printer, RuleLayout) {
  EXPECT_EQ(reprint("(rule ((= x (f y)) (g x)) ((union x y) (h x)) :ruleset R :name \"N\")"),
            "(rule ((= x (f y))\n       (g x))\n      ((union x y)\n       (h x))\n        "
            ":ruleset R :name \"N\")");
  EXPECT_EQ(reprint("(rule () ())"), "(rule ()\n      ()\n         )");
  EXPECT_EQ(reprint("(rule ((f x)) ((g x)) :name \"only\")"),
            "(rule ((f x))\n      ((g x))\n         :name \"only\")");
}

// A string literal holding `"` or `\` prints escaped, so the printed text reads back as the same
// string (a text form without escapes would end the literal early and change the program).
TEST(Printer, StringLiteralsReadBackAsTheSameString) {
  const std::string program = R"((let s "say \"hi\" \\ there"))";
  std::string printed = reprint(program);
  EXPECT_EQ(printed, program);
  Parser p;
  auto once = parse_program(p, std::nullopt, program);
  auto twice = parse_program(p, std::nullopt, printed);
  // Both parses must have succeeded before the results are dereferenced below, so this has to be
  // an ASSERT.
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);
  // Line feeds and tabs need no escape: the reader takes them as they are.
  EXPECT_EQ(fmt_literal(Literal::from_string(InternedSymbol::intern("a\nb\tc"))), "\"a\nb\tc\"");
}

TEST(Printer, RuleNamesAreWrittenAsReadableStrings) {
  EXPECT_EQ(reprint(R"((rule () () :name "a\"b\\c"))"),
            "(rule ()\n      ()\n         :name \"a\\\"b\\\\c\")");
}

TEST(Printer, QuotedTextFormOfFileNamesAndPanicMessages) {
  std::vector<Action> acts;
  // The zero byte is appended as a char because a C string literal would end at it. The bytes CC
  // 81 are the UTF-8 form of U+0301, a combining mark, and C3 A9 is U+00E9, an ordinary letter.
  Action panic{Action::Panic{Span(), std::string("q\"b\\s\t\r\n") + '\0' +
                                         "\x01"
                                         "\xCC\x81"
                                         "\xC3\xA9'"}};
  EXPECT_EQ(to_text(panic), "(panic \"q\\\"b\\\\s\\t\\r\\n\\0\\u{1}\\u{301}\xC3\xA9'\")");
  Command out{Command::Output{Span(), "a\"b", {}}};
  EXPECT_EQ(to_text(out), "(output \"a\\\"b\" )");
}

TEST(Printer, DatatypeGroupMembersOneTextEach) {
  Parser p;
  auto r = parse_program(p, std::nullopt, "(datatype* (D (A) (B D :cost 2)) (sort C (Vec D)))");
  ASSERT_TRUE(r);
  auto texts = fmt_datatype_group_members(std::get<Command::Datatypes>((*r)[0].node).members);
  EXPECT_EQ(texts, (std::vector<std::string>{"(D (A) (B D :cost 2))", "(sort C (Vec D))"}));
}

// A sink that accepts a fixed number of writes.
class LimitedSink : public TextSink {
 public:
  explicit LimitedSink(int writes) : left_(writes) {}
  // The count is compared before it goes down: with 3 writes the calls see 3, 2 and 1 and succeed,
  // and the fourth sees 0 and fails. A refused piece is not added to `text`.
  bool write(std::string_view t) override {
    if (left_-- <= 0) return false;
    text += t;
    return true;
  }
  std::string text;

 private:
  int left_;
};

TEST(Printer, StopsAtTheFirstFailedWrite) {
  Parser p;
  auto r = parse_program(p, std::nullopt, "(check (f x y))");
  ASSERT_TRUE(r);
  LimitedSink sink(3);
  // The sink's refusal must come back as the printer's own result, otherwise a caller could take
  // cut-off text for a whole command.
  EXPECT_FALSE(fmt_command((*r)[0], sink));
  EXPECT_EQ(sink.text, "(check (f");  // three pieces, nothing after the failure
  StringSink ok_sink(sink.text);
  EXPECT_TRUE(fmt_command((*r)[0], ok_sink));
}

}  // namespace
