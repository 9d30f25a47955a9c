// corvenna/matrix: Gauss–Jordan elimination, the rank and the row and column spaces.
#include "core/matrix/linear_algebra.hpp"

#include <utility>

#include <flint/fmpz_vec.h>

#include "core/flint/mat.hpp"
#include "core/matrix/exact.hpp"

namespace corvenna::matrix {

detail::SymbolicRref detail::symbolic_rref(const Matrix& mat, ExprPool& pool) {
  const std::size_t m = mat.rows, n = mat.cols;
  SymbolicRref out{mat.to_rows(), {}, std::vector<std::size_t>(m)};
  auto& a = out.rows;
  for (std::size_t i = 0; i < m; ++i) out.origin[i] = i;
  const ExprId minus_one = pool.integer_i32(-1);
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    std::size_t i = r;
    ExprId s{};
    for (; i < m; ++i) {
      s = simp(pool, a[i][c]);
      if (!is_exact_zero(pool, s)) break;
    }
    if (i == m) continue;
    if (i != r) {
      std::swap(a[i], a[r]);
      std::swap(out.origin[i], out.origin[r]);
    }
    const ExprId inv = simp(pool, pool.pow(s, minus_one));
    for (auto& e : a[r]) e = simp(pool, pool.mul({inv, e}));
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r) continue;
      const ExprId f = simp(pool, a[k][c]);
      if (is_exact_zero(pool, f)) continue;
      for (std::size_t j = 0; j < n; ++j) {
        const ExprId t = simp(pool, pool.mul({minus_one, simp(pool, pool.mul({f, a[r][j]}))}));
        a[k][j] = simp(pool, pool.add({a[k][j], t}));
      }
    }
    out.pivot_columns.push_back(c);
    ++r;
  }
  return out;
}

namespace {

RankProfile rank_rational(QRows a, std::size_t n) {
  const std::size_t m = a.size();
  RankProfile out{{}, std::vector<bool>(m, false)};
  std::vector<std::size_t> origin(m);
  for (std::size_t i = 0; i < m; ++i) origin[i] = i;
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    std::size_t i = r;
    while (i < m && a[i][c] == 0) ++i;
    if (i == m) continue;
    if (i != r) {
      std::swap(a[i], a[r]);
      std::swap(origin[i], origin[r]);
    }
    const mpq_class inv = 1 / a[r][c];
    for (auto& v : a[r]) v *= inv;
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r || a[k][c] == 0) continue;
      const mpq_class f = a[k][c];
      for (std::size_t j = 0; j < n; ++j) a[k][j] -= f * a[r][j];
    }
    out.pivot_columns.push_back(c);
    out.pivot_rows[origin[r]] = true;
    ++r;
  }
  return out;
}

RankProfile rank_symbolic(const Matrix& mat, ExprPool& pool) {
  detail::SymbolicRref r = detail::symbolic_rref(mat, pool);
  RankProfile out{std::move(r.pivot_columns), std::vector<bool>(mat.rows, false)};
  for (std::size_t k = 0; k < out.pivot_columns.size(); ++k) out.pivot_rows[r.origin[k]] = true;
  return out;
}

}  // namespace

std::expected<RankProfile, LinearAlgebraError> linalg_rank(const Matrix& m, ExprPool& pool) {
  if (auto g = rational_grid(m, pool)) return rank_rational(std::move(*g), m.cols);
  return rank_symbolic(m, pool);
}

std::expected<std::size_t, LinearAlgebraError> Matrix::rank(ExprPool& pool) const {
  if (rows == 0 || cols == 0) {
    if (rational_grid(*this, pool)) return std::size_t{0};
  } else {
    // Scaling each row by the lcm of its denominators keeps the rank; a grid of leaves is read
    // into that integer matrix directly, compound constants are valued first.
    flint::FlintMat num(rows, cols);
    fmpz* den = _fmpz_vec_init(static_cast<slong>(rows));
    const bool leaves = detail::fill_scaled_leaves(num.raw(), den, *this, pool);
    _fmpz_vec_clear(den, static_cast<slong>(rows));
    if (leaves) return static_cast<std::size_t>(num.rank());
    if (field::QMat a(rows, cols); detail::fill_constants(a, *this, pool)) return a.rank();
  }
  return rank_symbolic(*this, pool).pivot_columns.size();
}

std::expected<std::vector<Matrix>, LinearAlgebraError> linalg_row_space(const Matrix& m,
                                                                        ExprPool& pool) {
  auto p = linalg_rank(m, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t i = 0; i < m.rows; ++i)
    if (p->pivot_rows[i]) out.emplace_back(m.row(i), 1, m.cols);
  return out;
}

std::expected<std::vector<Matrix>, LinearAlgebraError> linalg_column_space(const Matrix& m,
                                                                           ExprPool& pool) {
  auto p = linalg_rank(m, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t c : p->pivot_columns) out.emplace_back(m.column(c), m.rows, 1);
  return out;
}

std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::row_space(ExprPool& pool) const {
  return linalg_row_space(*this, pool);
}
std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::column_space(ExprPool& pool) const {
  return linalg_column_space(*this, pool);
}

}  // namespace corvenna::matrix
