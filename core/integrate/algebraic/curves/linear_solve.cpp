#include "core/integrate/algebraic/curves/linear_solve.hpp"

#include <utility>

#include "core/base/fatal.hpp"
#include "core/integrate/risch/tower_field.hpp"

namespace corvenna::integrate::algebraic {

std::optional<std::vector<mpq_class>> solve_linear_system_q(
    std::vector<std::vector<mpq_class>> rows, std::vector<mpq_class> rhs, std::uint64_t n) {
  if (rhs.size() != rows.size()) fatal("solve_linear_system_q: malformed system");
  for (auto& row : rows) {
    if (row.size() < n) fatal("solve_linear_system_q: malformed system");
    row.resize(n);
  }
  // The Risch equations' solver is the same elimination: column order, first non-zero pivot.
  return risch::solve_rational_linear_system({std::move(rows), std::move(rhs)}, n);
}

}  // namespace corvenna::integrate::algebraic
