// pelloq/util: the one UTF-8 codec of pelloq.
//
// Well-formed UTF-8 only: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF. A byte that does not start a well-formed sequence decodes as U+FFFD of length one,
// so a walk over any text advances and never reads past its end.
//
//   util::utf8::Decoded d = util::utf8::decode(text, i);   // {U+00E9, 2} for "\xC3\xA9"
//   util::utf8::is_valid("\xED\xA0\x80")                    // false: a surrogate
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelloq::util::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
  char32_t code_point;
  unsigned length;  // bytes taken, 1 to 4
  friend constexpr bool operator==(const Decoded&, const Decoded&) = default;
};

// A byte that continues a sequence (10xxxxxx) and so never starts a character.
[[nodiscard]] constexpr bool is_continuation(unsigned char b) noexcept {
  return (b & 0xC0) == 0x80;
}
[[nodiscard]] constexpr bool is_continuation(char b) noexcept {
  return is_continuation(static_cast<unsigned char>(b));
}

// The character starting at byte `at` (< text.size()).
[[nodiscard]] constexpr Decoded decode(std::string_view text, std::size_t at) noexcept {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  const std::size_t left = text.size() - at;
  auto cont = [&](std::size_t k) { return k < left && is_continuation(b(k)); };
  if (c0 >= 0xC2 && c0 <= 0xDF && cont(1)) return {char32_t((c0 & 0x1F) << 6 | (b(1) & 0x3F)), 2};
  if (c0 >= 0xE0 && c0 <= 0xEF && cont(1) && cont(2)) {
    const char32_t cp = (c0 & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) return {cp, 3};
  } else if (c0 >= 0xF0 && c0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    const char32_t cp =
        (c0 & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
    if (cp >= 0x10000 && cp <= 0x10FFFF) return {cp, 4};
  }
  return {kReplacement, 1};
}

// The length of the well-formed sequence at the start of the non-empty `text`, or 0.
[[nodiscard]] constexpr std::size_t sequence_length(std::string_view text) noexcept {
  if (static_cast<unsigned char>(text[0]) < 0x80) return 1;
  const Decoded d = decode(text, 0);
  return d.length == 1 ? 0 : d.length;
}

[[nodiscard]] constexpr bool is_valid(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(text, i);
    if (d.length == 1) return false;
    i += d.length;
  }
  return true;
}

// Appends the encoding of `c` (a scalar value: not a surrogate, at most U+10FFFF).
inline void append(std::string& out, char32_t c) {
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

}  // namespace pelloq::util::utf8
