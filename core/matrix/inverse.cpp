// corvenna/matrix: the matrix inverse.
#include "core/matrix/linear_algebra.hpp"

#include <utility>

#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_vec.h>

#include "core/flint/mat.hpp"
#include "core/matrix/exact.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

namespace {

// Below this size the integer inverse of the row-scaled matrix costs less than FLINT's rational
// inverse with its rational matrices (by a fifth at 5 and 15 rows); at 19 rows it costs more.
constexpr std::size_t kSmallInverse = 16;

// The inverse of a small grid of Integer and Rational leaves, from the integer matrix N with each
// row scaled by the lcm d_i of its denominators: M = D⁻¹·N, so M⁻¹ = N⁻¹·D, each entry reduced
// once. Nothing when an entry is another node; an empty matrix when M is singular.
std::optional<std::optional<Matrix>> small_leaf_inverse(const Matrix& m, ExprPool& pool) {
  const std::size_t n = m.rows;
  const auto sn = static_cast<slong>(n);
  flint::FlintMat num(n, n), inv(n, n);
  fmpz* den = _fmpz_vec_init(sn);
  std::optional<std::optional<Matrix>> out;
  if (detail::fill_scaled_leaves(num.raw(), den, m, pool)) {
    fmpz_t d;
    fmpz_init(d);
    if (fmpz_mat_inv(inv.raw(), d, num.raw()) == 0) {
      out.emplace();
    } else {
      // Each entry a Rational node (an integer one too), reduced by the pool.
      std::vector<ExprId> entries;
      entries.reserve(n * n);
      fmpz_t e;
      fmpz_init(e);
      for (slong i = 0; i < sn; ++i)
        for (slong j = 0; j < sn; ++j) {
          fmpz_mul(e, fmpz_mat_entry(inv.raw(), i, j), den + j);
          entries.push_back(detail::rational_node(pool, e, d));
        }
      fmpz_clear(e);
      out.emplace(Matrix(std::move(entries), n, n));
    }
    fmpz_clear(d);
  }
  _fmpz_vec_clear(den, sn);
  return out;
}

}  // namespace

std::expected<Matrix, InverseError> linalg_inverse(const Matrix& m, ExprPool& pool) {
  if (!m.is_square()) return std::unexpected(MatrixError::not_square());
  const std::size_t n = m.rows;
  if (n == 0) return Matrix();
  if (n < kSmallInverse) {
    if (auto r = small_leaf_inverse(m, pool)) {
      if (!*r) return std::unexpected(MatrixError::singular_matrix());
      return std::move(**r);
    }
  }
  if (field::QMat a(n, n); detail::fill_constants(a, m, pool)) {
    // The inverse is unique, so FLINT's gives the same values as Gauss-Jordan on [M | I]; each
    // becomes a Rational node, as grid_to_matrix makes them.
    auto b = detail::stoppable_inverse(a.m);
    if (!b) return std::unexpected(MatrixError::singular_matrix());
    std::vector<ExprId> out;
    out.reserve(n * n);
    // FLINT's values are in lowest terms: read in place, not reduced again.
    for (const auto& row : *b)
      for (const mpq_class& v : row)
        out.push_back(pool.rational_in_lowest_terms(v.get_num_mpz_t(), v.get_den_mpz_t()));
    return Matrix(std::move(out), n, n);
  }
  auto det = m.det(pool);
  if (!det) return std::unexpected(det.error());
  const ExprId d = simplify::simplify_expanded(*det, pool).value;
  // The determinant is decided, never guessed: one that the simplifier leaves unreduced
  // (−√2·−√2 − 2, sin²x + cos²x − 1) is proved 0, one proved neither way refuses.
  if (is_exact_zero(pool, *det)) return std::unexpected(MatrixError::singular_matrix());
  switch (decide_zero(pool, d)) {
    case Zeroness::Zero: return std::unexpected(MatrixError::singular_matrix());
    case Zeroness::Undecided: return std::unexpected(undecided_entry(pool, d));
    case Zeroness::NonZero: break;
  }
  const ExprId inv = simp(pool, pool.pow(d, pool.integer_i32(-1)));
  std::vector<ExprId> out(n * n);
  for (std::size_t row = 0; row < n; ++row) {
    for (std::size_t i = 0; i < n; ++i) {
      ExprId c = pool.integer_i32(1);
      if (n > 1) {
        auto cd = m.minor(i, row).det(pool);
        if (!cd) return std::unexpected(cd.error());
        c = simplify::simplify_expanded(*cd, pool).value;
      }
      const ExprId s = pool.integer_i32((row + i) % 2 == 0 ? 1 : -1);
      out[row * n + i] = simp(pool, pool.mul({s, c, inv}));
    }
  }
  return Matrix(std::move(out), n, n);
}

std::expected<Matrix, InverseError> Matrix::inverse(ExprPool& pool) const {
  return linalg_inverse(*this, pool);
}

}  // namespace corvenna::matrix
