// corvenna/matrix: the Smith normal form over the integers, with both unimodular transforms.
//
// Extended-gcd steps clear the first row and column, the rest is done recursively, and one pass
// makes each diagonal entry divide the next:
//
//   auto [s, u, v] = smith_normal_form_int({{2, 0}, {0, 3}});   // s = diag(1, 6), u·a·v = s
#pragma once

#include <tuple>

#include <gmpxx.h>

#include "core/base/int_rows.hpp"

namespace corvenna::matrix {

// (S, U, V) with U·A·V = S, det U = ±1, det V = ±1, S diagonal with non-negative entries each
// dividing the next, zeros last. Rows must all be as long as row 0.
[[nodiscard]] std::tuple<IntRows, IntRows, IntRows> smith_normal_form_int(IntRows a);

}  // namespace corvenna::matrix
