// corvenna/poly: RationalFunction, a reduced quotient of two MultiPoly over one variable list.
//
//   auto r = RationalFunction::make(n, d);   // (2x0) / (4x0x1)
//   r->fmt();                                // "(1) / (2x1)"
//
// Reduced form, kept by make(): the denominator is not zero; the two integer contents share no
// factor; the parts share no factor of positive degree whenever FLINT's multivariate gcd (or, for
// polynomials in variable 0 alone, the univariate gcd) finds one; the denominator's leading
// coefficient (its last term in map order) is positive. The denominator is not made primitive.
//
// Every operation ends in make() except neg and powi, which keep the form by construction. Errors
// are ConversionError: ZeroDenominator, and ExponentTooLarge for a product or power past the
// limits of MultiPoly. The parts of both operands must be over one list; a mixed list stops the
// operation as MultiPoly's operators do.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

struct RationalFunction {
  MultiPoly numer;
  MultiPoly denom;

  // The reducing constructor.
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> make(MultiPoly n,
                                                                             MultiPoly d);
  // Both expressions converted over `vars` (the numerator's error first), then make().
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> from_expr(
      ExprId numer, ExprId denom, const VarList& vars, const ExprPool& pool);
  // c / 1, no reduction needed.
  static RationalFunction constant(std::int64_t c, const VarList& vars);

  [[nodiscard]] static std::expected<RationalFunction, ConversionError> add(RationalFunction a,
                                                                            RationalFunction b);
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> sub(RationalFunction a,
                                                                            RationalFunction b);
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> mul(RationalFunction a,
                                                                            RationalFunction b);
  // ZeroDenominator when b is zero.
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> div(RationalFunction a,
                                                                            RationalFunction b);
  static RationalFunction neg(RationalFunction a);
  // base^n for any 64-bit n by repeated squaring of the reduced parts; n = 0 gives 1 (also 0^0),
  // a negative power of zero ZeroDenominator.
  [[nodiscard]] static std::expected<RationalFunction, ConversionError> powi(RationalFunction base,
                                                                             std::int64_t n,
                                                                             const VarList& vars);

  [[nodiscard]] bool is_zero() const noexcept { return numer.is_zero(); }
  [[nodiscard]] const VarList& vars() const noexcept { return numer.vars; }

  // The numerator alone when the denominator is exactly 1, else "(n) / (d)".
  [[nodiscard]] std::string fmt() const;
  [[nodiscard]] std::string display_named(const ExprPool& pool) const;
};

}  // namespace corvenna::poly
