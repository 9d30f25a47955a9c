#include "core/base/fatal.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/utf8.hpp"

namespace {

using corvenna::Utf8Char;

TEST(Fatal, ThrowsFatalErrorWithText) {
  try {
    corvenna::fatal("ExprPool: ExprId out of range");
    FAIL() << "fatal returned";
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

struct Utf8Case {
  std::string_view bytes;
  std::optional<char32_t> code_point;  // nothing: the sequence is refused
};

// Every boundary of the 1-4 byte forms, and each way a sequence can be ill-formed.
constexpr Utf8Case kUtf8Cases[] = {
    {"A", U'A'},
    {std::string_view("\0", 1), U'\0'},
    {"\x7F", 0x7F},
    {"\xC2\x80", 0x80},
    {"\xDF\xBF", 0x7FF},
    {"\xE0\xA0\x80", 0x800},
    {"\xED\x9F\xBF", 0xD7FF},
    {"\xEE\x80\x80", 0xE000},
    {"\xEF\xBF\xBF", 0xFFFF},
    {"\xF0\x90\x80\x80", 0x10000},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    // overlong forms
    {"\xC0\x80", std::nullopt},
    {"\xC1\xBF", std::nullopt},
    {"\xE0\x80\x80", std::nullopt},
    {"\xE0\x9F\xBF", std::nullopt},
    {"\xF0\x80\x80\x80", std::nullopt},
    {"\xF0\x8F\xBF\xBF", std::nullopt},
    // surrogates
    {"\xED\xA0\x80", std::nullopt},
    {"\xED\xBF\xBF", std::nullopt},
    // past U+10FFFF
    {"\xF4\x90\x80\x80", std::nullopt},
    {"\xF5\x80\x80\x80", std::nullopt},
    {"\xF7\xBF\xBF\xBF", std::nullopt},
    // no lead byte
    {"\x80", std::nullopt},
    {"\xBF", std::nullopt},
    {"\xF8\x88\x80\x80\x80", std::nullopt},
    {"\xFF", std::nullopt},
    // cut short, or a continuation byte missing
    {"\xC2", std::nullopt},
    {"\xE2\x82", std::nullopt},
    {"\xF0\x9F\x98", std::nullopt},
    {"\xC2\x41", std::nullopt},
    {"\xE2\x28\xA1", std::nullopt},
    {"\xF0\x9F\x98\x41", std::nullopt},
};

TEST(Utf8, DecodeValidateEncode) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    const std::optional<Utf8Char> d = corvenna::utf8_decode(c.bytes);
    EXPECT_EQ(corvenna::is_valid_utf8(c.bytes), c.code_point.has_value());
    if (!c.code_point) {
      EXPECT_EQ(d, std::nullopt);
      // Behind a run of ASCII long enough for the eight-byte step, and at an offset.
      EXPECT_FALSE(corvenna::is_valid_utf8("abcdefghij" + std::string(c.bytes)));
      EXPECT_EQ(corvenna::utf8_decode("x" + std::string(c.bytes), 1), std::nullopt);
      continue;
    }
    EXPECT_EQ(d, (Utf8Char{*c.code_point, c.bytes.size()}));
    EXPECT_TRUE(corvenna::is_valid_utf8("abcdefghij" + std::string(c.bytes) + "klmnopqrs"));
    EXPECT_EQ(corvenna::utf8_decode("x" + std::string(c.bytes), 1),
              (Utf8Char{*c.code_point, c.bytes.size()}));
    std::string out;
    corvenna::append_utf8(out, *c.code_point);
    EXPECT_EQ(out, c.bytes);
  }
  EXPECT_EQ(corvenna::utf8_decode(""), std::nullopt);
  EXPECT_EQ(corvenna::utf8_decode("ab", 2), std::nullopt);
  EXPECT_TRUE(corvenna::is_valid_utf8(""));
}

}  // namespace
