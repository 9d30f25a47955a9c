// corvenna/poly: UniPoly, a univariate integer polynomial in a named variable.
//
// The common currency between expressions and the FLINT-based algorithms: an expression becomes
// a UniPoly through from_expr (integer coefficients) or from_expr_over_q (rational coefficients,
// cleared to integers), is worked on by FLINT, and goes back into the pool through to_expr. A
// UniPoly is a FlintPoly plus the id of its variable's Symbol node; the pool is not held.
//
//   auto p = UniPoly::from_expr(e, x, pool);          // e = x^3 + 2x
//   if (p) ExprId d = p->derivative().to_expr(pool);  // 3x^2 + 2
//
// Variables: every result carries the variable of its (first) operand. add, sub, mul, their
// consuming forms and lcm require both operands in the same variable and stop the operation with
// "UniPoly arithmetic requires both operands to share the same variable" otherwise; gcd,
// pseudo_divrem and eq answer "does not apply" (nothing, false) instead.
//
// Ownership: move-only like FlintPoly; clone() deep-copies.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/flint/error.hpp"
#include "core/flint/poly.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/error.hpp"

namespace corvenna::poly {

using kernel::ExprId;
using kernel::ExprPool;

class UniPoly {
 public:
  // The answer of pseudo_divrem: lc(b)^d · a = quotient · b + remainder for some d.
  struct DivRem;

  flint::FlintPoly poly;
  ExprId var;

  UniPoly(flint::FlintPoly p, ExprId v) noexcept : poly(std::move(p)), var(v) {}

  // ---- construction ----------------------------------------------------------------------------

  // The expression as a polynomial with integer coefficients in `var` (the id of a Symbol node).
  // ConversionError for anything else: another free symbol, a rational or float coefficient, a
  // negative, non-constant or too large exponent, a function (core/poly/conversion.hpp).
  [[nodiscard]] static std::expected<UniPoly, ConversionError> from_expr(ExprId expr, ExprId var,
                                                                         const ExprPool& pool);
  // As from_expr, but rational coefficients are allowed and cleared: the result is L times the
  // rational polynomial, L the lcm of the coefficients' denominators (x/2 + 1/3 gives 3x + 2).
  // The content is kept (2x + 4 stays 2x + 4). A float coefficient is still NonIntegerCoefficient.
  [[nodiscard]] static std::expected<UniPoly, ConversionError> from_expr_over_q(
      ExprId expr, ExprId var, const ExprPool& pool);

  static UniPoly zero(ExprId var) { return UniPoly(flint::FlintPoly(), var); }
  // The constant c; c = 0 gives the zero polynomial.
  static UniPoly constant(ExprId var, std::int64_t c);

  [[nodiscard]] UniPoly clone() const { return UniPoly(poly.clone(), var); }

  // ---- queries ---------------------------------------------------------------------------------

  // Ascending coefficients as signed 64-bit values, without a range check.
  [[nodiscard]] std::vector<std::int64_t> coefficients() const { return poly.to_i64_vec(); }
  // The same, or nothing when some coefficient does not fit in a signed 64-bit integer.
  [[nodiscard]] std::optional<std::vector<std::int64_t>> try_coefficients_i64() const;
  // -1 for the zero polynomial.
  [[nodiscard]] std::int64_t degree() const noexcept { return poly.degree(); }
  [[nodiscard]] bool is_zero() const noexcept { return poly.is_zero(); }
  // Same variable and same polynomial.
  [[nodiscard]] bool eq(const UniPoly& other) const noexcept {
    return var == other.var && poly.eq(other.poly);
  }
  friend bool operator==(const UniPoly& a, const UniPoly& b) noexcept { return a.eq(b); }

  // ---- operations ------------------------------------------------------------------------------

  [[nodiscard]] UniPoly add(const UniPoly& b) const;
  [[nodiscard]] UniPoly sub(const UniPoly& b) const;
  [[nodiscard]] UniPoly mul(const UniPoly& b) const;
  [[nodiscard]] UniPoly add_consume(UniPoly&& b) &&;
  [[nodiscard]] UniPoly sub_consume(UniPoly&& b) &&;
  [[nodiscard]] UniPoly mul_consume(UniPoly&& b) &&;

  // p^n (p^0 = 1, also for p = 0). ResultTooLarge when the power is too large to build
  // (flint::FlintPoly::pow).
  [[nodiscard]] std::expected<UniPoly, flint::FlintError> pow(std::uint32_t n) const;
  // The gcd over the integers; nothing when the variables differ.
  [[nodiscard]] std::optional<UniPoly> gcd(const UniPoly& b) const;
  // a·b / gcd(a, b). With a zero operand the answer is 0 (also lcm(0, 0), where the quotient by
  // the zero gcd is not formed).
  [[nodiscard]] UniPoly lcm(const UniPoly& b) const;
  // Nothing when the variables differ; DivisionByZero when b is zero; else the pseudo-quotient
  // and pseudo-remainder, both in a's variable.
  [[nodiscard]] std::optional<std::expected<DivRem, flint::FlintError>> pseudo_divrem(
      const UniPoly& b) const;
  // The square-free part, found by dividing out gcd(q, q') while it has positive degree: an
  // integer content goes only together with a repeated factor (12x^2 − 12 stays, 2x^2 gives x).
  // Zero and constants are returned as they are.
  [[nodiscard]] UniPoly squarefree_part() const;
  [[nodiscard]] UniPoly derivative() const { return UniPoly(poly.derivative(), var); }

  // ---- conversion back
  // ---------------------------------------------------------------------------

  // The polynomial as an expression in its variable: one term per non-zero coefficient c_i in
  // ascending powers: the Integer c_0; x itself for i = 1 and Pow(x, Integer i) above, alone when
  // c_i = 1, else Mul(c_i, x^i) through ExprPool::mul. Integer 0 for no term, the term itself for
  // one, else the Add of the terms sorted by id.
  [[nodiscard]] ExprId to_expr(ExprPool& pool) const;

  // ---- text ------------------------------------------------------------------------------------

  // The FlintPoly's text, written in "x" whatever the variable.
  [[nodiscard]] std::string to_string() const { return poly.to_string(); }
  // "UniPoly(var=ExprId(n), " + display text + ")".
  [[nodiscard]] std::string debug_string() const;
};

struct UniPoly::DivRem {
  UniPoly quotient;
  UniPoly remainder;
};

}  // namespace corvenna::poly
