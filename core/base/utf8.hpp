// corvenna/base: the UTF-8 codec of the CAS.
//
// Names, texts and files are UTF-8 throughout; this is the one place that reads and writes it.
// Decoding is strict (RFC 3629): a sequence is refused when its lead byte is a continuation byte
// or 0xF8..0xFF, when it is cut short or a continuation byte is missing, when it is an overlong
// form (C0 80 for U+0000), when it encodes a surrogate U+D800..U+DFFF, or when its value passes
// U+10FFFF. What a caller does with a refused sequence (an error, U+FFFD, "not a name") is its own
// choice.
//
//   if (auto c = utf8_decode(name)) use(c->code_point);   // the first character
//   bool ok = is_valid_utf8(text);
//   append_utf8(out, U'λ');
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna {

// One decoded character: its code point and how many bytes it took (1 to 4).
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
  bool operator==(const Utf8Char&) const = default;
};

// The character whose sequence starts at s[i]; nothing when the sequence there is ill-formed (see
// above) or i is at or past the end.
[[nodiscard]] inline std::optional<Utf8Char> utf8_decode(std::string_view s,
                                                         std::size_t i = 0) noexcept {
  if (i >= s.size()) return std::nullopt;
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t c = byte(i);
  if (c < 0x80) return Utf8Char{c, 1};
  std::size_t len;
  char32_t cp;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return std::nullopt;  // a continuation byte or 0xF8..0xFF
  }
  if (s.size() - i < len) return std::nullopt;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};  // below: overlong
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Utf8Char{cp, len};
}

// Whether all of `s` is well-formed UTF-8. ASCII runs are checked eight bytes at a time.
[[nodiscard]] bool is_valid_utf8(std::string_view s) noexcept;

// Appends the UTF-8 sequence of `cp`. Precondition: cp is a Unicode scalar value (at most
// U+10FFFF and not a surrogate).
void append_utf8(std::string& out, char32_t cp);

}  // namespace corvenna
