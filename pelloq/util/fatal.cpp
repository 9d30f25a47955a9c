/*
 * Throws the text, copied into a string, as a FatalError.
 */
#include "pelloq/util/fatal.hpp"

namespace pelloq::util {

void fatal(std::string_view text) { throw FatalError(std::string(text)); }

}  // namespace pelloq::util
