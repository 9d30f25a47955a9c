/*
 * Validation walks a text from character to character with utf8_decode, and encoding picks the
 * shortest form for a code point, the only form that decoder accepts.
 */
#include "core/base/utf8.hpp"

#include <cstring>

namespace corvenna {

bool is_valid_utf8(std::string_view s) noexcept {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Names and number texts are nearly always ASCII: step over eight such bytes at a time.
    if (n - i >= 8) {
      std::uint64_t w;
      // Copied because s.data() + i may be unaligned for a 64-bit read; the mask tests every
      // byte's top bit, so byte order is irrelevant.
      std::memcpy(&w, s.data() + i, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const std::optional<Utf8Char> c = utf8_decode(s, i);
    if (!c) return false;
    i += c->length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+03BB: 0x3BB >> 6 is 0x0E, giving CE; the low six bits, 0x3B, give BB.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace corvenna
