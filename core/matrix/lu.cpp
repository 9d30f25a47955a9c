// corvenna/matrix: the LU decomposition with partial pivoting.
#include "core/matrix/linear_algebra.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/base/cancel.hpp"

namespace corvenna::matrix {

std::expected<LuResult, LinearAlgebraError> Matrix::lu(ExprPool& pool) const {
  const Matrix& mat = *this;
  const std::size_t m = mat.rows, n = mat.cols;
  std::vector<std::size_t> perm(m);
  for (std::size_t i = 0; i < m; ++i) perm[i] = i;
  if (m == 0) return LuResult{Matrix(), Matrix({}, 0, n), {}};
  const std::size_t steps = std::min(m, n);
  // FLINT's exact LU (fmpz_mat_fflu) is fraction-free on the first non-zero pivot: other factors.
  if (auto g = rational_grid(mat, pool)) {
    QRows& a = *g;
    QRows l(m, std::vector<mpq_class>(m, 0)), u(m, std::vector<mpq_class>(n, 0));
    for (std::size_t i = 0; i < m; ++i) l[i][i] = 1;
    for (std::size_t k = 0; k < steps; ++k) {
      std::size_t p = k;
      for (std::size_t i = k + 1; i < m; ++i)
        if (abs(a[i][k]) > abs(a[p][k])) p = i;
      if (a[p][k] == 0) {
        for (std::size_t j = k; j < n; ++j) u[k][j] = a[k][j];
        continue;
      }
      if (p != k) {
        std::swap(a[p], a[k]);
        std::swap(perm[p], perm[k]);
        for (std::size_t j = 0; j < k; ++j) std::swap(l[p][j], l[k][j]);
      }
      for (std::size_t j = k; j < n; ++j) u[k][j] = a[k][j];
      for (std::size_t i = k + 1; i < m; ++i) {
        cancel::check();  // a row of big rationals can take milliseconds
        const mpq_class f = a[i][k] / a[k][k];
        l[i][k] = f;
        for (std::size_t j = k; j < n; ++j) a[i][j] -= f * a[k][j];
      }
    }
    return LuResult{grid_to_matrix(l, m, pool), grid_to_matrix(u, n, pool), std::move(perm)};
  }
  std::vector<std::vector<ExprId>> a = mat.to_rows();
  Matrix l = Matrix::identity(m, pool), u = Matrix::zeros(m, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t k = 0; k < steps; ++k) {
    // The first entry from row k down that is proved non-zero; each entry is tested once. One
    // left undecided is eliminated by that pivot all the same, and refuses only when the column
    // has no pivot.
    std::size_t p = k;
    std::optional<ExprId> undecided;
    for (; p < m; ++p) {
      const Zeroness z = decide_zero(pool, a[p][k]);
      if (z == Zeroness::NonZero) break;
      if (z == Zeroness::Undecided && !undecided) undecided = a[p][k];
    }
    if (p == m) {
      if (undecided) return std::unexpected(undecided_entry(pool, *undecided));
      for (std::size_t j = k; j < n; ++j) u.data[k * n + j] = a[k][j];
      continue;
    }
    if (p != k) {
      std::swap(a[p], a[k]);
      std::swap(perm[p], perm[k]);
      for (std::size_t j = 0; j < k; ++j) std::swap(l.data[p * m + j], l.data[k * m + j]);
    }
    const ExprId inv = simp(pool, pool.pow(a[k][k], minus_one));
    for (std::size_t j = k; j < n; ++j) u.data[k * n + j] = a[k][j];
    for (std::size_t i = k + 1; i < m; ++i) {
      const ExprId f = simp(pool, pool.mul({a[i][k], inv}));
      l.data[i * m + k] = f;
      for (std::size_t j = k; j < n; ++j) {
        const ExprId t = simp(pool, pool.mul({minus_one, simp(pool, pool.mul({f, a[k][j]}))}));
        a[i][j] = simp(pool, pool.add({a[i][j], t}));
      }
    }
  }
  return LuResult{std::move(l), std::move(u), std::move(perm)};
}

}  // namespace corvenna::matrix
