/*
 * Checks how source spans turn into text and how parse errors embed that text. A parameterised
 * test builds a program span from byte offsets and compares its printed form, while the remaining
 * tests cover code spans, the default span that cannot be printed, sharing of the source between
 * copies, and the text and debug forms of a parse error.
 */
#include "pelloq/ast/span.hpp"

#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/parser.hpp"
#include "pelloq/util/fatal.hpp"

namespace {

using namespace pelloq::ast;

struct SpanCase {
  std::optional<std::string> file;
  std::string text;
  // Byte offsets into text, with end exclusive; equal offsets make an empty span.
  std::size_t start, end;
  std::string expected;
};

class SpanText : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanText, MatchesTheTextForm) {
  const SpanCase& c = GetParam();
  Span s = Span::program(make_source(c.file, c.text), c.start, c.end);
  EXPECT_EQ(fmt_span(s), c.expected);
}

// In the two-line text the last byte covered by 0 to 6 is the closing parenthesis at offset 5,
// hence 2:3. An empty span at offset 2, the end of the text (a, has 3 for both columns.
INSTANTIATE_TEST_SUITE_P(
    Forms, SpanText,
    ::testing::Values(
        SpanCase{std::nullopt, "x", 0, 1, "In 1:1-1: x"},
        // The end position is that of the last covered character, on the next line here.
        SpanCase{std::nullopt, "(a\n b)", 0, 6, "In 1:1-2:3: (a\n b)"},
        SpanCase{std::nullopt, "(a", 2, 2, "In 1:3-3: "},
        SpanCase{"f.txt", "(a", 2, 2, "In 1:3-3 of f.txt: "},
        SpanCase{"f.txt", "(a\n b)", 0, 6, "In 1:1-2:3 of f.txt: (a\n b)"},
        // Columns count characters, not bytes: é is two bytes and one column.
        SpanCase{std::nullopt, "caf\xC3\xA9 x", 0, 5, "In 1:1-4: caf\xC3\xA9"},
        SpanCase{std::nullopt, "\xC3\xA9\xC3\xA9 x", 5, 6, "In 1:4-4: x"},
        // A tab is one column; a carriage return is one column of the line it ends.
        SpanCase{std::nullopt, "\ta\r\nb", 1, 2, "In 1:2-2: a"},
        SpanCase{std::nullopt, "\ta\r\nb", 4, 5, "In 2:1-1: b"},
        SpanCase{std::nullopt, "a\r\nb", 0, 3, "In 1:1-3: a\r\n"}));

TEST(Span, CodeSpansAndTheirText) {
  EXPECT_EQ(fmt_span(Span::code("P", 37, 32)), "At 37:32 of P");
  Span here = Span::here();
  ASSERT_EQ(here.kind(), Span::Kind::Code);
  // rfind from position 0 can match just at the start, so this asserts that the recorded file name
  // does not begin with tests/.
  EXPECT_EQ(here.code_location().file.rfind("tests/", 0), std::string::npos);
  EXPECT_THROW((void)Span::code("P", 1, 1).string(), pelloq::FatalError);
}

TEST(Span, PanicSpanHasNoText) {
  try {
    (void)fmt_span(Span());
    FAIL();
  } catch (const pelloq::FatalError& e) {
    EXPECT_STREQ(e.what(), "Span::Panic in impl Display");
  }
  try {
    (void)Span().string();
    FAIL();
  } catch (const pelloq::FatalError& e) {
    EXPECT_STREQ(e.what(), "Span::Panic in Span::String");
  }
}

TEST(Span, CopiesShareTheSourceAndEqualityIgnoresPlace) {
  SourceRef src = make_source(std::nullopt, "abc");
  Span a = Span::program(src, 0, 1);
  Span b = a;
  // The three owners are src and the spans a and b.
  EXPECT_EQ(src.use_count(), 3);
  EXPECT_TRUE(same_location(a, b));
  EXPECT_FALSE(same_location(a, Span::program(src, 1, 2)));
  EXPECT_TRUE(a == Span::program(src, 1, 2));  // spans never decide node equality
  EXPECT_EQ(b.string(), "a");
}

TEST(ParseError, TextAndDebugForms) {
  Parser p;
  auto r = parse_program(p, std::nullopt, "(a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "In 1:3-3: \nparse error: unexpected end of file");
  auto named = parse_program(p, "f.txt", "(a");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().text(), "In 1:3-3 of f.txt: \nparse error: unexpected end of file");
  // Quotes inside the message come out escaped in the debug form.
  ParseError e{Span::program(make_source(std::nullopt, ")"), 0, 1), "say \"hi\""};
  EXPECT_EQ(e.debug_text(), "ParseError(In 1:1-1: ), \"say \\\"hi\\\"\")");
}

}  // namespace
