/*
 * Turns a stop's text into a thrown FatalError.
 */
#include "core/base/fatal.hpp"

namespace corvenna {

// The exception owns a copy, so `text` may die during unwinding.
void fatal(std::string_view text) { throw FatalError(std::string(text)); }

}  // namespace corvenna
