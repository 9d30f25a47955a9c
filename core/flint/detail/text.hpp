// corvenna/flint: taking over the texts FLINT allocates.
#pragma once

#include <string>
#include <string_view>

namespace corvenna::flint::detail {

// Copies a text FLINT allocated and releases FLINT's buffer with flint_free. No text gives
// `if_null`; a text that is not valid UTF-8 gives "<utf8-err>".
std::string take_flint_text(char* text, std::string_view if_null);

}  // namespace corvenna::flint::detail
