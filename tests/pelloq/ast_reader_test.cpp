#include "pelloq/ast/sexp.hpp"

#include <bit>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/print.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/utf8.hpp"

namespace {

using namespace pelloq::ast;

std::expected<std::vector<Sexp>, ParseError> read(std::string_view text) {
  return read_all_sexps(make_source(std::nullopt, text), 0);
}

// A compact rendering of s-expressions for the tables: lists in (), atoms as A:text, literals
// in their text form.
std::string show(const Sexp& s) {
  if (const auto* a = s.as_atom()) return "A:" + std::string(a->str());
  if (const auto* l = s.as_literal()) {
    const char* k[] = {"I:", "F:", "S:", "B:", "U:"};
    return k[static_cast<int>(l->kind())] + fmt_literal(*l);
  }
  std::string out = "(";
  for (const Sexp& x : *s.as_list()) out += (out.size() > 1 ? " " : "") + show(x);
  return out + ")";
}

std::string show_all(std::string_view text) {
  auto r = read(text);
  if (!r) return "error: " + r.error().text();
  std::string out;
  for (const Sexp& s : *r) out += (out.empty() ? "" : " ") + show(s);
  return out;
}

struct ReadCase {
  std::string text;
  std::string expected;
};
class Reading : public ::testing::TestWithParam<ReadCase> {};
TEST_P(Reading, GivesTheseSexps) { EXPECT_EQ(show_all(GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Lexical, Reading,
    ::testing::Values(
        ReadCase{"", ""}, ReadCase{"  ; only a comment\n\t ", ""}, ReadCase{"()", "()"},
        ReadCase{"foo(bar)", "A:foo (A:bar)"}, ReadCase{"a;b\nc", "A:a A:c"},
        ReadCase{"a\"b\"", "A:a\"b\""},     // a double quote does not end an atom
        ReadCase{"\"s\"x", "S:\"s\" A:x"},  // no separator needed after a string
        ReadCase{"a\xC2\xA0"
                 "b",
                 "A:a A:b"},  // a non-breaking space separates tokens
        ReadCase{"a\rb", "A:a A:b"},
        ReadCase{"; comment\r(still comment)\nx",
                 "A:x"},  // a carriage return does not end a comment
        ReadCase{"\"a\\\"b\"", "S:\"a\\\"b\""}, ReadCase{"\"a\\\\b\"", "S:\"a\\\\b\""},
        ReadCase{"\"two\nlines\\t\"", "S:\"two\nlines\t\""}, ReadCase{"007 +5 -0", "I:7 I:5 I:0"},
        ReadCase{"-9223372036854775808 9223372036854775807",
                 "I:-9223372036854775808 I:9223372036854775807"},
        ReadCase{"9223372036854775808", "F:9223372036854776000"},  // 2^63, shortest digits,
        ReadCase{"1.5 -0.25 1e3 1. .5 +1.5", "F:1.5 F:-0.25 F:1000.0 F:1.0 F:0.5 F:1.5"},
        ReadCase{"NaN inf -inf", "F:NaN F:inf F:-inf"},
        ReadCase{"nan Inf +inf 1e999 1e . 0x10 -NaN Infinity",
                 "A:nan A:Inf A:+inf A:1e999 A:1e A:. A:0x10 A:-NaN A:Infinity"},
        ReadCase{"1e-999 -1e-400", "F:0.0 F:-0.0"},  // rounds to a finite zero: a float
        ReadCase{"true false True", "B:true B:false A:True"},
        ReadCase{"+ - <= x1", "A:+ A:- A:<= A:x1"}));

struct ErrorCase {
  std::string text;
  std::string expected;  // ParseError text
};
class ReadingFails : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(ReadingFails, WithThisError) {
  auto r = read(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, ReadingFails,
    ::testing::Values(
        ErrorCase{"(", "In 1:2-2: \nparse error: unexpected end of file"},
        ErrorCase{"(a))", "In 1:4-4: )\nparse error: unexpected `)`"},
        ErrorCase{")", "In 1:1-1: )\nparse error: unexpected `)`"},
        ErrorCase{"(f \"a\\qb\")", "In 1:4-6: \"a\\\nparse error: unrecognized escape character q"},
        ErrorCase{"x \"open", "In 1:3-7: \"open\nparse error: string is missing end quote"},
        ErrorCase{"\"ends in \\",
                  "In 1:1-10: \"ends in \\\nparse error: string is missing end quote"}));

// The interactive loop's running verdict agrees with the reader on every prefix of texts that
// exercise each lexical rule, fed one character at a time.
TEST(SexpScanner, AgreesWithTheReaderOnEveryPrefix) {
  const std::vector<std::string> texts = {
      "(f 1) ; note\n(g\n  \"two\nlines\" x)\n",
      "a\"b\" (c)",          // a quote inside an atom opens no string
      "\"s\"x \"a\\\"b\" \"a\\\\\" ()",
      "(a \"b)\" c)",        // a bracket inside a string
      "(a ; b)\n c)",        // and inside a comment
      "; comment\r(still)\n(x)",
      "a\xC2\xA0\"b\" (\xE2\x80\xA8)",  // non-ASCII whitespace ends an atom
      "(\xC3\xA9\"x\" y)",  // a non-ASCII letter does not
      "(a))(b)",
      "(f \"a\\qb\") (g)",
      "\"ends in \\\n\"",
      "(((\n)\n)\n)",
  };
  for (const std::string& text : texts) {
    SexpScanner scanner;
    std::size_t i = 0;
    while (i < text.size()) {
      const std::size_t n = pelloq::util::utf8::decode(text, i).length;
      scanner.feed(std::string_view(text).substr(i, n));
      i += n;
      const std::string prefix = text.substr(0, i);
      ASSERT_EQ(scanner.complete(), read(prefix).has_value()) << "prefix: " << prefix;
    }
  }
}

TEST(Reader, SpansCoverTokensAndLists) {
  auto r = read("  (f \"s\" 12)  ; c");
  ASSERT_TRUE(r);
  const Sexp& list = (*r)[0];
  EXPECT_EQ(list.span().string(), "(f \"s\" 12)");
  EXPECT_EQ((*list.as_list())[1].span().string(), "\"s\"");
  EXPECT_EQ((*list.as_list())[2].span().string(), "12");
}

TEST(Reader, ReadSexpStopsAfterOneAndItsTrailingSpace) {
  Reader rd{make_source(std::nullopt, "(a b)  ; c\n  x"), 0};
  auto first = read_sexp(rd);
  ASSERT_TRUE(first);
  EXPECT_EQ(rd.index, 13u);
  auto second = read_sexp(rd);
  ASSERT_TRUE(second);
  EXPECT_EQ(show(*second), "A:x");
  EXPECT_FALSE(read_sexp(rd));  // end of text: unexpected end of file
}

TEST(Reader, NaNIsTheQuietPattern) {
  auto l = classify_atom("NaN");
  ASSERT_TRUE(l);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(l->as_float()), 0x7FF8000000000000u);
}

TEST(Literal, FloatsCompareAsOrderedValuesAndHashAgrees) {
  Literal nan1 = Literal::from_float(std::nan("1")), nan2 = Literal::from_float(-std::nan("2"));
  Literal zero = Literal::from_float(0.0), negzero = Literal::from_float(-0.0);
  EXPECT_EQ(nan1, nan2);
  EXPECT_EQ(nan1.fx_hash(), nan2.fx_hash());
  EXPECT_EQ(zero, negzero);
  EXPECT_EQ(zero.fx_hash(), negzero.fx_hash());
  EXPECT_NE(Literal::from_int(1), Literal::from_float(1.0));
  EXPECT_NE(Literal::from_bool(false), Literal::unit());
  try {
    (void)Literal::from_float(1.0).as_string();
    FAIL();
  } catch (const pelloq::FatalError& e) {
    EXPECT_STREQ(e.what(), "Expected String, got 1.0");
  }
}

// Nesting costs heap, not C stack: a term 100,000 calls deep reads, parses, prints, copies,
// compares, desugars and is destroyed (the sanitizer build runs this with its large frames).
TEST(Reader, DeepNestingIsBoundedOnlyByMemory) {
  constexpr std::size_t kDepth = 100'000;
  std::string deep = "(check ";
  for (std::size_t i = 0; i < kDepth; ++i) deep += "(f ";
  deep += "x";
  deep.append(kDepth, ')');
  deep += ")";
  auto sexps = read(deep);
  ASSERT_TRUE(sexps) << sexps.error().message;
  std::vector<Sexp> sexp_copy = *sexps;
  EXPECT_EQ(sexp_copy, *sexps);

  Parser p;
  auto cmds = parse_program(p, std::nullopt, deep);
  ASSERT_TRUE(cmds) << cmds.error().message;
  EXPECT_EQ(program_text(*cmds), deep + "\n");
  std::vector<Command> copy = *cmds;
  EXPECT_EQ(copy, *cmds);
  // One leaf apart at the bottom: unequal.
  std::string other = deep;
  other[7 + 3 * kDepth] = 'y';
  auto other_cmds = parse_program(p, std::nullopt, other);
  ASSERT_TRUE(other_cmds);
  EXPECT_NE(*other_cmds, *cmds);

  auto norm = desugar_program(std::move(copy), p);
  ASSERT_TRUE(norm);
  ASSERT_EQ(norm->size(), 1u);
  EXPECT_EQ(to_text((*norm)[0].to_command()), deep);
}

}  // namespace
