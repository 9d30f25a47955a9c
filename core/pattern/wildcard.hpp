// corvenna/pattern: which pattern symbols are wildcards.
//
// A wildcard is a Symbol whose name is non-empty and begins with a lowercase character: an ASCII
// letter a–z, or a character with the Unicode Lowercase property (the first above ASCII is
// U+00AA, "ª"). The name is read as UTF-8; a name whose first character is not valid UTF-8 is no
// wildcard.
#pragma once

#include <cstdint>
#include <string_view>

namespace corvenna::pattern {

// Whether `name` is the name of a wildcard.
[[nodiscard]] bool is_wildcard_name(std::string_view name) noexcept;

// is_wildcard_name gated by the caller's wildcards flag: false whenever the flag is off.
[[nodiscard]] inline bool is_active_wildcard(std::string_view name, bool wildcards) noexcept {
  return wildcards && is_wildcard_name(name);
}

namespace detail {
// Whether the code point has the Unicode Lowercase property.
[[nodiscard]] bool is_unicode_lowercase(std::uint32_t cp) noexcept;
}  // namespace detail

}  // namespace corvenna::pattern
