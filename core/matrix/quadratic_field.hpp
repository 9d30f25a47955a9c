// corvenna/matrix: the quadratic field K = Q(√D) of the eigen and QR code, D a rational non-square.
//
// The eigenvalues of a rational matrix are rational or roots of an irreducible quadratic, so the
// eigenspaces of an irrational eigenvalue are computed here: every element is a + b·√D with
// a, b rational, and it is zero exactly when a = b = 0 (√D is irrational). The arithmetic is the
// number field's; what is kept here is the link to expressions. No radicand is ever factored, so
// large discriminants cost nothing extra.
//
//   QuadField k(mpq_class(13), w);                // w: the expression of √13
//   auto l = k.value(pool, lambda);               // 5/2 + α/2 for 5/2 + √13/2
//   auto basis = k.nullspace(rows, n);            // exact reduced row-echelon basis
//   ExprId e = k.to_expr(basis[0][0], pool);      // one simplified expression, valued back
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/field/number_field.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix::detail {

// K with the square root it was built from. Its elements are those of the number field
// Q[α]/(α² − D), reduced, so a + b·√D is the polynomial a + b·α.
class QuadField {
 public:
  // d must not be the square of a rational; root is an expression whose value is the principal
  // square root of d (it is used to write elements back as expressions).
  QuadField(mpq_class d, kernel::ExprId root);

  [[nodiscard]] const mpq_class& d() const { return d_; }
  // The arithmetic of K; valid while this field lives.
  [[nodiscard]] field::NfField arith() const { return {&k_}; }
  // x⁻¹ for x ≠ 0, which always has one since D is not a square.
  [[nodiscard]] field::NfElem inverse(const field::NfElem& x) const;

  // The exact value of a constant expression in K: rationals, sums, products, integer powers
  // (up to 64 in size) and square roots of rationals whose root lies in K (principal branch; a
  // product of such roots is combined before it is placed). Nothing when the value is not in K or
  // the expression is not of that shape.
  [[nodiscard]] std::optional<field::NfElem> value(const kernel::ExprPool& pool,
                                                   kernel::ExprId e) const;

  // a + b·root as one simplified expression; when the simplifier's form does not value back to x
  // the plain sum is returned instead, so the result always has the value x.
  [[nodiscard]] kernel::ExprId to_expr(const field::NfElem& x, kernel::ExprPool& pool) const;

  // A basis of {v : A·v = 0} for an r×n matrix over K, one vector per free column of the reduced
  // row-echelon form (v_f = 1 there), in increasing order of the free column.
  [[nodiscard]] std::vector<std::vector<field::NfElem>> nullspace(
      std::vector<std::vector<field::NfElem>> a, std::size_t n) const;

 private:
  field::NumberField k_;
  mpq_class d_;
  kernel::ExprId root_;
};

// The entries of a matrix as elements of K; nothing when one does not value in K.
[[nodiscard]] std::optional<std::vector<std::vector<field::NfElem>>> matrix_in_field(
    const QuadField& k, const Matrix& m, const kernel::ExprPool& pool);
// M − λ·I over K for a square matrix whose entries all value in K; nothing otherwise.
[[nodiscard]] std::optional<std::vector<std::vector<field::NfElem>>> shifted_in_field(
    const QuadField& k, const Matrix& m, const field::NfElem& lambda, const kernel::ExprPool& pool);

}  // namespace corvenna::matrix::detail
