#include "core/pattern/wildcard.hpp"

#include <optional>

namespace corvenna::pattern {

namespace {

// The first code point of UTF-8 text; nothing when the text is empty or does not start with a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF are refused).
std::optional<std::uint32_t> first_code_point(std::string_view s) noexcept {
  if (s.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
  const std::uint32_t b0 = byte(0);
  if (b0 < 0x80) return b0;
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint32_t b = byte(i);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

}  // namespace

bool is_wildcard_name(std::string_view name) noexcept {
  const std::optional<std::uint32_t> cp = first_code_point(name);
  return cp.has_value() && detail::is_unicode_lowercase(*cp);
}

}  // namespace corvenna::pattern
