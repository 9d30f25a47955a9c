#include "core/flint/detail/text.hpp"

#include <memory>

#include "core/base/utf8.hpp"
#include "core/flint/detail/compat.hpp"

namespace corvenna::flint::detail {

std::string take_flint_text(char* text, std::string_view if_null) {
  if (text == nullptr) return std::string(if_null);
  const std::unique_ptr<char, void (*)(void*)> owned(text, &flint_free);
  std::string copy(owned.get());
  if (!corvenna::is_valid_utf8(copy)) return "<utf8-err>";
  return copy;
}

}  // namespace corvenna::flint::detail
