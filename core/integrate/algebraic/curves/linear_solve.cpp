#include "core/integrate/algebraic/curves/linear_solve.hpp"

#include <algorithm>
#include <utility>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::algebraic {

std::optional<std::vector<mpq_class>> solve_linear_system_q(std::vector<std::vector<mpq_class>> rows,
                                                            std::vector<mpq_class> rhs,
                                                            std::uint64_t n) {
  if (rhs.size() != rows.size()) fatal("solve_linear_system_q: malformed system");
  for (const auto& row : rows) {
    if (row.size() < n) fatal("solve_linear_system_q: malformed system");
  }
  const std::size_t m = rows.size();
  std::vector<std::optional<std::size_t>> pivot_row(n);
  std::size_t r = 0;
  mpq_class f;
  for (std::uint64_t j = 0; j < n && r < m; ++j) {
    std::size_t i = r;
    while (i < m && sgn(rows[i][j]) == 0) ++i;
    if (i == m) continue;
    std::swap(rows[i], rows[r]);
    std::swap(rhs[i], rhs[r]);
    const mpq_class pivot = rows[r][j];
    for (auto& v : rows[r]) v /= pivot;
    rhs[r] /= pivot;
    for (std::size_t s = 0; s < m; ++s) {
      if (s == r || sgn(rows[s][j]) == 0) continue;
      f = rows[s][j];
      const std::size_t len = std::min(rows[s].size(), rows[r].size());
      for (std::size_t k = 0; k < len; ++k) {
        if (sgn(rows[r][k]) != 0) rows[s][k] -= f * rows[r][k];
      }
      rhs[s] -= f * rhs[r];
    }
    pivot_row[j] = r;
    ++r;
  }
  for (std::size_t i = 0; i < m; ++i) {
    const bool zero_row =
        std::all_of(rows[i].begin(), rows[i].end(), [](const mpq_class& v) { return sgn(v) == 0; });
    if (zero_row && sgn(rhs[i]) != 0) return std::nullopt;
  }
  std::vector<mpq_class> solution(n);
  for (std::uint64_t j = 0; j < n; ++j) {
    if (pivot_row[j]) solution[j] = rhs[*pivot_row[j]];
  }
  return solution;
}

}  // namespace corvenna::integrate::algebraic
