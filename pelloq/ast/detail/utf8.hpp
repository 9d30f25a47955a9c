// UTF-8 helpers of the reader, the span display and the printer's quoted text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelloq::ast::detail {

struct Decoded {
  char32_t code_point;
  unsigned length;  // bytes taken, 1 to 4
};

// The character starting at byte `at` (< text.size()). A byte that does not start a valid
// sequence reads as one character of one byte (U+FFFD), so every walk over any text advances.
[[nodiscard]] inline Decoded decode_utf8(std::string_view text, std::size_t at) noexcept {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  std::size_t left = text.size() - at;
  auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    char32_t cp = (c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  } else if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    char32_t cp = (c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {U'\uFFFD', 1};
}

// The language's whitespace: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000.
[[nodiscard]] constexpr bool is_whitespace(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Whether the quoted text form writes `c` as \u{...}: a character that is not printable
// (control, format, surrogate, private use, unassigned, separator other than U+0020) or a
// combining mark. Table in unicode_tables.cpp.
[[nodiscard]] bool needs_unicode_escape(char32_t c) noexcept;

// Appends the quoted text form of `text`: a double quote, the text with \" \\ \t \r \n \0 and
// \u{hex} escapes, a double quote.
void append_quoted(std::string& out, std::string_view text);

}  // namespace pelloq::ast::detail

namespace pelloq::ast::detail {

// Whether `text` is well-formed UTF-8.
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_utf8(text, i);
    if (d.code_point == U'\uFFFD' && d.length == 1) return false;
    i += d.length;
  }
  return true;
}

}  // namespace pelloq::ast::detail
