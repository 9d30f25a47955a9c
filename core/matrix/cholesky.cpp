// corvenna/matrix: the Cholesky factorisation.
#include "core/matrix/linear_algebra.hpp"

#include <optional>

#include "core/base/cancel.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {

namespace {

// A constant pivot of rationals and square roots that is not positive ends the factorisation
// (NotSpd), and so does any pivot proved 0; another pivot proved non-zero is taken as it is (its
// root is written as sqrt), and one whose zero is not decided refuses.
std::optional<LinearAlgebraError> refuses_pivot(ExprPool& pool, ExprId t) {
  if (const auto sign = exact_real_sign(pool, t)) {
    if (*sign <= 0) return LinearAlgebraError::not_spd();
    return std::nullopt;
  }
  if (is_exact_nonzero(pool, t)) return LinearAlgebraError::not_spd();  // an imaginary part
  const auto zero = entry_is_zero(pool, t);
  if (!zero) return zero.error();
  if (*zero) return LinearAlgebraError::not_spd();
  return std::nullopt;
}

std::expected<Matrix, LinearAlgebraError> cholesky_symbolic(const Matrix& a, ExprPool& pool) {
  const std::size_t n = a.rows;
  Matrix l = Matrix::zeros(n, n, pool);
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      ExprId sum = pool.integer_i32(0);
      for (std::size_t k = 0; k < j; ++k)
        sum = simp(pool, pool.add({sum, pool.mul({l.data[i * n + k], l.data[j * n + k]})}));
      const ExprId t = simp(pool, pool.add({a.at(i, j), pool.mul({minus_one, sum})}));
      if (j == i)
        if (auto refused = refuses_pivot(pool, t)) return std::unexpected(std::move(*refused));
      l.data[i * n + j] = j < i ? simp(pool, pool.mul({t, pool.pow(l.data[j * n + j], minus_one)}))
                                : simp(pool, pool.func("sqrt", {t}));
    }
  }
  return l;
}

// L·Lᵀ is symmetric, so a matrix that is not cannot be factored (false); an entry pair whose
// difference is not decided refuses.
std::expected<bool, LinearAlgebraError> is_symmetric(const Matrix& a, ExprPool& pool) {
  const ExprId minus_one = pool.integer_i32(-1);
  for (std::size_t i = 0; i < a.rows; ++i)
    for (std::size_t j = i + 1; j < a.cols; ++j) {
      const ExprId u = a.at(i, j), w = a.at(j, i);
      if (u == w) continue;
      if (const auto qu = expr_to_rational(pool, u)) {
        if (const auto qw = expr_to_rational(pool, w)) {
          if (*qu != *qw) return false;
          continue;
        }
      }
      const ExprId diff = pool.add({u, pool.mul({minus_one, w})});
      if (is_exact_zero(pool, diff) || is_exact_zero(pool, simp(pool, diff))) continue;
      const auto zero = entry_is_zero(pool, simplify::simplify_expanded(diff, pool).value);
      if (!zero) return std::unexpected(zero.error());
      if (!*zero) return false;
    }
  return true;
}

}  // namespace

// NotSpd for a matrix that is not (provably) symmetric or has a pivot that is not positive (decided
// exactly for constant pivots); a rational matrix whose positive pivots are not all rational
// squares is factored symbolically (√p as sqrt).
std::expected<Matrix, LinearAlgebraError> Matrix::cholesky(ExprPool& pool) const {
  const Matrix& a = *this;
  if (!a.is_square()) return std::unexpected(LinearAlgebraError::not_square());
  const std::size_t n = a.rows;
  const auto symmetric = is_symmetric(a, pool);
  if (!symmetric) return std::unexpected(symmetric.error());
  if (!*symmetric) return std::unexpected(LinearAlgebraError::not_spd());
  auto g = rational_grid(a, pool);
  if (!g) return cholesky_symbolic(a, pool);
  // The pivots of A = L·Lᵀ are those of A = L′·D·L′ᵀ, which stay rational even where their roots
  // are not; positivity is decided on them exactly.
  QRows ld(n, std::vector<mpq_class>(n, 0));  // L′ below the diagonal, D on it
  bool all_squares = true;
  for (std::size_t j = 0; j < n; ++j) {
    mpq_class p = (*g)[j][j];
    for (std::size_t k = 0; k < j; ++k) p -= ld[j][k] * ld[j][k] * ld[k][k];
    if (p <= 0) return std::unexpected(LinearAlgebraError::not_spd());
    ld[j][j] = p;
    if (!integer_sqrt_exact(p.get_num()) || !integer_sqrt_exact(p.get_den())) all_squares = false;
    for (std::size_t i = j + 1; i < n; ++i) {
      cancel::check();  // a row of big rationals can take milliseconds
      mpq_class s = (*g)[i][j];
      for (std::size_t k = 0; k < j; ++k) s -= ld[i][k] * ld[j][k] * ld[k][k];
      ld[i][j] = s / p;
    }
  }
  if (!all_squares) return cholesky_symbolic(a, pool);
  QRows l(n, std::vector<mpq_class>(n, 0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j <= i; ++j) {
      cancel::check();
      mpq_class sum = 0;
      for (std::size_t k = 0; k < j; ++k) sum += l[i][k] * l[j][k];
      if (j < i) {
        l[i][j] = ((*g)[i][j] - sum) / l[j][j];
      } else {
        const mpq_class p = (*g)[i][i] - sum;
        l[i][i] = mpq_class(*integer_sqrt_exact(p.get_num()), *integer_sqrt_exact(p.get_den()));
        l[i][i].canonicalize();
      }
    }
  }
  return grid_to_matrix(l, n, pool);
}

}  // namespace corvenna::matrix
