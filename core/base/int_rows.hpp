// corvenna/base: IntRows, low enough for the lattice reductions and the integer normal forms to
// share it without one library linking the other.
#pragma once

#include <vector>

#include <gmpxx.h>

namespace corvenna {

// A dense matrix over Z as its rows, each of the same length.
using IntRows = std::vector<std::vector<mpz_class>>;

}  // namespace corvenna
