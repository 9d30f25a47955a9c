// The UTF-8 codec: which byte sequences decode to what, validation, and encoding back.
#include "pelloq/util/utf8.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace pelloq::util::utf8 {
namespace {

struct Case {
  std::string_view bytes;
  char32_t code_point;  // of the first character
  unsigned length;      // 1 with U+FFFD: not a well-formed sequence
  bool valid;           // the whole text
};

TEST(Utf8, DecodeAndValidate) {
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"a"sv, U'a', 1, true},
      {"\0"sv, 0, 1, true},
      {"\x7f"sv, 0x7F, 1, true},
      {"\xc2\x80"sv, 0x80, 2, true},
      {"\xdf\xbf"sv, 0x7FF, 2, true},
      {"\xe0\xa0\x80"sv, 0x800, 3, true},
      {"\xed\x9f\xbf"sv, 0xD7FF, 3, true},
      {"\xee\x80\x80"sv, 0xE000, 3, true},
      {"\xef\xbf\xbd"sv, 0xFFFD, 3, true},  // U+FFFD itself is three bytes
      {"\xf0\x90\x80\x80"sv, 0x10000, 4, true},
      {"\xf4\x8f\xbf\xbf"sv, 0x10FFFF, 4, true},
      // Not well-formed: each reads as one byte of U+FFFD.
      {"\x80"sv, kReplacement, 1, false},      // a lone continuation byte
      {"\xc0\xaf"sv, kReplacement, 1, false},  // overlong two-byte form
      {"\xc1\xbf"sv, kReplacement, 1, false},
      {"\xe0\x80\xaf"sv, kReplacement, 1, false},      // overlong three-byte form
      {"\xf0\x8f\xbf\xbf"sv, kReplacement, 1, false},  // overlong four-byte form
      {"\xed\xa0\x80"sv, kReplacement, 1, false},      // a surrogate
      {"\xed\xbf\xbf"sv, kReplacement, 1, false},
      {"\xf4\x90\x80\x80"sv, kReplacement, 1, false},  // above U+10FFFF
      {"\xf5\x80\x80\x80"sv, kReplacement, 1, false},
      {"\xff"sv, kReplacement, 1, false},
      {"\xe2\x82"sv, kReplacement, 1, false},      // cut short at the end of the text
      {"\xe2\x28\xa1"sv, kReplacement, 1, false},  // a non-continuation byte inside
      {"\xc2"sv, kReplacement, 1, false},
  };
  for (const Case& c : cases) {
    const std::string hex = ::testing::PrintToString(std::string(c.bytes));
    EXPECT_EQ(decode(c.bytes, 0), (Decoded{c.code_point, c.length})) << hex;
    EXPECT_EQ(is_valid(c.bytes), c.valid) << hex;
    EXPECT_EQ(sequence_length(c.bytes), c.valid ? c.length : 0u) << hex;
    if (c.valid) {
      std::string encoded;
      append(encoded, c.code_point);
      EXPECT_EQ(encoded, c.bytes) << hex;
    }
  }
}

TEST(Utf8, WalksOverMixedText) {
  // Decoding never stops early nor reads past the end; a bad byte costs one byte.
  const std::string_view text = "a\xc3\xa9\xff\xe2\x82\xac\xf0\x9f\x98";
  std::u32string got;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode(text, i);
    got.push_back(d.code_point);
    i += d.length;
  }
  EXPECT_EQ(got, U"a\u00e9\ufffd\u20ac\ufffd\ufffd\ufffd");
  EXPECT_FALSE(is_valid(text));
  EXPECT_TRUE(is_valid(text.substr(0, 3)));
  EXPECT_TRUE(is_valid(""));
  EXPECT_TRUE(is_continuation('\x80'));
  EXPECT_FALSE(is_continuation('\xc3'));
  EXPECT_FALSE(is_continuation('a'));
}

}  // namespace
}  // namespace pelloq::util::utf8
