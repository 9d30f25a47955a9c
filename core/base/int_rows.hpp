// corvenna/base: IntRows, the one row-list type of a dense integer matrix.
//
// It sits this low so that the lattice reductions and the matrix normal forms share it without
// one library linking the other.
#pragma once

#include <vector>

#include <gmpxx.h>

namespace corvenna {

// A dense matrix over Z as its rows, each of the same length: what the reductions and the
// Smith steps work on.
using IntRows = std::vector<std::vector<mpz_class>>;

}  // namespace corvenna
