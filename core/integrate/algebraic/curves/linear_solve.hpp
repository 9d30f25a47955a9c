// corvenna/integrate/algebraic/curves: one exact solution of a rational linear system.
//
// The curves' systems go to the one exact solver: Gauss–Jordan elimination in column order, free
// unknowns 0, so the answer is the particular solution of the reduced row echelon form. Every row
// must hold at least n entries (those past the n-th are ignored) and rhs one entry per row;
// otherwise the call stops.
//
//   // x + y = 3, x − y = 1 → (2, 1)
//   auto s = solve_linear_system_q({{1, 1}, {1, -1}}, {3, 1}, 2);
#pragma once

#include "core/field/linear.hpp"

namespace corvenna::integrate::algebraic {

using field::solve_linear_system_q;

}  // namespace corvenna::integrate::algebraic
