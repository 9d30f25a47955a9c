// corvenna/matrix: Gauss–Jordan elimination, the rank and the row and column spaces.
#include "core/matrix/linear_algebra.hpp"

#include <numeric>
#include <optional>
#include <utility>

#include <flint/fmpq_mat.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_vec.h>

#include "core/flint/mat.hpp"
#include "core/matrix/exact.hpp"

namespace corvenna::matrix {

std::expected<detail::SymbolicRref, LinearAlgebraError> detail::symbolic_rref(const Matrix& mat,
                                                                             ExprPool& pool) {
  const std::size_t m = mat.rows, n = mat.cols;
  SymbolicRref out{mat.to_rows(), {}, std::vector<std::size_t>(m)};
  auto& a = out.rows;
  for (std::size_t i = 0; i < m; ++i) out.origin[i] = i;
  const ExprId minus_one = pool.integer_i32(-1);
  std::size_t r = 0;
  for (std::size_t c = 0; c < n && r < m; ++c) {
    // The first entry proved non-zero; one left undecided is eliminated by it like any other,
    // and refuses only when no entry of the column is proved non-zero.
    std::size_t i = r;
    ExprId s{};
    std::optional<ExprId> undecided;
    for (; i < m; ++i) {
      s = simp(pool, a[i][c]);
      const Zeroness z = decide_zero(pool, s);
      if (z == Zeroness::NonZero) break;
      if (z == Zeroness::Undecided && !undecided) undecided = s;
    }
    if (i == m) {
      if (undecided) return std::unexpected(undecided_entry(pool, *undecided));
      continue;
    }
    if (i != r) {
      std::swap(a[i], a[r]);
      std::swap(out.origin[i], out.origin[r]);
    }
    const ExprId inv = simp(pool, pool.pow(s, minus_one));
    for (auto& e : a[r]) e = simp(pool, pool.mul({inv, e}));
    for (std::size_t k = 0; k < m; ++k) {
      if (k == r) continue;
      const ExprId f = simp(pool, a[k][c]);
      // Subtracting f times the pivot row is right whatever f is: only a multiplier that is 0
      // on its face is skipped, and no test runs here.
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

// A grid of rational constants as an integer matrix, each row scaled by the lcm of its
// denominators, which changes neither the rank nor which entries each elimination step leaves
// zero. Leaves are read directly, compound constants valued first; nothing when an entry is not a
// rational constant.
std::optional<flint::FlintMat> scaled_integers(const Matrix& m, const ExprPool& pool) {
  flint::FlintMat num(m.rows, m.cols);
  if (m.rows == 0) return num;
  fmpz* den = _fmpz_vec_init(static_cast<slong>(m.rows));
  const bool leaves = detail::fill_scaled_leaves(num.raw(), den, m, pool);
  _fmpz_vec_clear(den, static_cast<slong>(m.rows));
  if (leaves) return num;
  field::QMat a(m.rows, m.cols);
  if (!detail::fill_constants(a, m, pool)) return std::nullopt;
  fmpq_mat_get_fmpz_mat_rowwise(num.raw(), nullptr, a.m);
  return num;
}

// FLINT's fraction-free elimination takes in each column the first non-zero row from the current
// one and exchanges it in, as Gauss–Jordan does, and its rows below the pivots are non-zero
// multiples of Gauss–Jordan's: the same pivots, with perm carrying each row's input index. A
// pivot row is zero left of its pivot after the one before.
RankProfile rank_rational(const flint::FlintMat& num) {
  const detail::FfluProfile f = detail::stoppable_fflu_profile(num.raw());
  RankProfile out{f.pivot_columns, std::vector<bool>(num.rows(), false)};
  for (std::size_t i = 0; i < f.rank; ++i)
    out.pivot_rows[static_cast<std::size_t>(f.perm[i])] = true;
  return out;
}

std::expected<RankProfile, LinearAlgebraError> rank_symbolic(const Matrix& mat, ExprPool& pool) {
  auto r = detail::symbolic_rref(mat, pool);
  if (!r) return std::unexpected(std::move(r.error()));
  RankProfile out{std::move(r->pivot_columns), std::vector<bool>(mat.rows, false)};
  for (std::size_t k = 0; k < out.pivot_columns.size(); ++k) out.pivot_rows[r->origin[k]] = true;
  return out;
}

}  // namespace

std::expected<RankProfile, LinearAlgebraError> linalg_rank(const Matrix& m, ExprPool& pool) {
  if (auto num = scaled_integers(m, pool)) return rank_rational(*num);
  return rank_symbolic(m, pool);
}

std::expected<std::size_t, LinearAlgebraError> Matrix::rank(ExprPool& pool) const {
  if (auto num = scaled_integers(*this, pool)) return detail::stoppable_rank(num->raw());
  auto p = rank_symbolic(*this, pool);
  if (!p) return std::unexpected(std::move(p.error()));
  return p->pivot_columns.size();
}

std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::row_space(ExprPool& pool) const {
  auto p = linalg_rank(*this, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t i = 0; i < rows; ++i)
    if (p->pivot_rows[i]) out.emplace_back(row(i), 1, cols);
  return out;
}

std::expected<std::vector<Matrix>, LinearAlgebraError> Matrix::column_space(ExprPool& pool) const {
  auto p = linalg_rank(*this, pool);
  if (!p) return std::unexpected(p.error());
  std::vector<Matrix> out;
  for (std::size_t c : p->pivot_columns) out.emplace_back(column(c), rows, 1);
  return out;
}

}  // namespace corvenna::matrix
