#include "core/pattern/wildcard.hpp"

#include <optional>

#include "core/base/utf8.hpp"

namespace corvenna::pattern {

bool is_wildcard_name(std::string_view name) noexcept {
  // A name whose first character is not well-formed UTF-8 is no wildcard.
  const std::optional<Utf8Char> c = utf8_decode(name);
  return c.has_value() && detail::is_unicode_lowercase(c->code_point);
}

}  // namespace corvenna::pattern
