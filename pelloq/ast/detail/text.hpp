// Text rules of the language: its whitespace and the printer's quoted text form. Decoding is
// util/utf8.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pelloq/util/utf8.hpp"

namespace pelloq::ast::detail {

// The language's whitespace: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool is_whitespace(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the quoted text form writes `c` as \u{...}: a character that is not printable
// (control, format, surrogate, private use, unassigned, separator other than U+0020) or a
// combining mark. Table in unicode_tables.cpp.
[[nodiscard]] bool needs_unicode_escape(char32_t c) noexcept;

// Appends the quoted text form of `text`: a double quote, the text with \" \\ \t \r \n \0 and
// \u{hex} escapes, a double quote.
void append_quoted(std::string& out, std::string_view text);

}  // namespace pelloq::ast::detail
