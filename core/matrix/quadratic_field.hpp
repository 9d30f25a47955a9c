// corvenna/matrix: exact arithmetic in a quadratic field K = Q(√D), D a rational non-square.
//
// The eigenvalues of a rational matrix are rational or roots of an irreducible quadratic, so the
// eigenspaces of an irrational eigenvalue are computed here: every element is a + b·√D with
// a, b rational, and it is zero exactly when a = b = 0 (√D is irrational). No radicand is ever
// factored, so large discriminants cost nothing extra.
//
//   QuadField k(mpq_class(13), w);                // w: the expression of √13
//   auto l = k.value(pool, lambda);               // (5/2, 1/2) for 5/2 + √13/2
//   auto basis = k.nullspace(rows, n);            // exact reduced row-echelon basis
//   ExprId e = k.to_expr(basis[0][0], pool);      // one simplified expression, valued back
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix::detail {

// a + b·√D.
struct QuadNum {
  mpq_class a, b;
  [[nodiscard]] bool is_zero() const { return a == 0 && b == 0; }
  friend bool operator==(const QuadNum&, const QuadNum&) = default;
};

// Also the coefficient field of the generic exact routines (Q(i) is the case D = −1).
class QuadField {
 public:
  using Elem = QuadNum;

  // d must not be the square of a rational; root is an expression whose value is the principal
  // square root of d (it is used to write elements back as expressions).
  QuadField(mpq_class d, kernel::ExprId root) : d_(std::move(d)), root_(root) {}

  [[nodiscard]] const mpq_class& d() const { return d_; }
  [[nodiscard]] QuadNum add(const QuadNum& x, const QuadNum& y) const;
  [[nodiscard]] QuadNum sub(const QuadNum& x, const QuadNum& y) const;
  [[nodiscard]] QuadNum mul(const QuadNum& x, const QuadNum& y) const;
  // x must be non-zero.
  [[nodiscard]] QuadNum inverse(const QuadNum& x) const;
  [[nodiscard]] std::optional<QuadNum> inv(const QuadNum& x) const {
    if (x.is_zero()) return std::nullopt;
    return inverse(x);
  }
  [[nodiscard]] QuadNum neg(const QuadNum& x) const { return {-x.a, -x.b}; }
  [[nodiscard]] bool eq(const QuadNum& x, const QuadNum& y) const { return x == y; }
  [[nodiscard]] bool is_zero(const QuadNum& x) const { return x.is_zero(); }
  [[nodiscard]] QuadNum zero() const { return {0, 0}; }
  [[nodiscard]] QuadNum one() const { return {1, 0}; }
  [[nodiscard]] QuadNum from_i64(std::int64_t n) const { return {mpq_class(mpz_class(n)), 0}; }

  // The exact value of a constant expression in K: rationals, sums, products, integer powers
  // (up to 64 in size) and square roots of rationals whose root lies in K (principal branch; a
  // product of such roots is combined before it is placed). Nothing when the value is not in K or
  // the expression is not of that shape.
  [[nodiscard]] std::optional<QuadNum> value(const kernel::ExprPool& pool, kernel::ExprId e) const;

  // a + b·root as one simplified expression; when the simplifier's form does not value back to x
  // the plain sum is returned instead, so the result always has the value x.
  [[nodiscard]] kernel::ExprId to_expr(const QuadNum& x, kernel::ExprPool& pool) const;

  // A basis of {v : A·v = 0} for an r×n matrix over K, one vector per free column of the reduced
  // row-echelon form (v_f = 1 there), in increasing order of the free column.
  [[nodiscard]] std::vector<std::vector<QuadNum>> nullspace(std::vector<std::vector<QuadNum>> a,
                                                            std::size_t n) const;

 private:
  mpq_class d_;
  kernel::ExprId root_;
};

// The entries of a matrix as elements of K; nothing when one does not value in K.
[[nodiscard]] std::optional<std::vector<std::vector<QuadNum>>> matrix_in_field(
    const QuadField& k, const Matrix& m, const kernel::ExprPool& pool);
// M − λ·I over K for a square matrix whose entries all value in K; nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::vector<QuadNum>>> shifted_in_field(
    const QuadField& k, const Matrix& m, const QuadNum& lambda, const kernel::ExprPool& pool);

// The rational square root of q ≥ 0, when q is the square of a rational.
[[nodiscard]] std::optional<mpq_class> rational_sqrt(const mpq_class& q);

}  // namespace corvenna::matrix::detail
