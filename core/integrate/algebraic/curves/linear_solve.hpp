// corvenna/integrate/algebraic/curves: one exact solution of a rational linear system.
//
// Gauss–Jordan elimination in column order with the first non-zero entry as pivot; free unknowns
// are 0, so the answer is the particular solution of the reduced row echelon form.
//
//   // x + y = 3, x − y = 1 → (2, 1)
//   auto s = solve_linear_system_q({{1, 1}, {1, -1}}, {3, 1}, 2);
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

namespace corvenna::integrate::algebraic {

// Absent when the system is inconsistent. Every row must hold at least n entries (those past the
// n-th are ignored) and rhs one entry per row; otherwise the call stops
// ("solve_linear_system_q: malformed system").
[[nodiscard]] std::optional<std::vector<mpq_class>> solve_linear_system_q(
    std::vector<std::vector<mpq_class>> rows, std::vector<mpq_class> rhs, std::uint64_t n);

}  // namespace corvenna::integrate::algebraic
