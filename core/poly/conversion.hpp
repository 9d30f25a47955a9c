// corvenna/poly: pool expressions in one variable as sparse coefficient maps.
//
// The first step of every univariate conversion: an expression built from the variable, numbers,
// Add, Mul and Pow with a constant non-negative integer exponent becomes a map from exponent to
// non-zero coefficient. Over the integers (expr_to_int_coeff_map, the basis of UniPoly::from_expr)
// a rational or float coefficient is refused; over the rationals (expr_to_rat_coeff_map) only a
// float is. The maps are sparse, so x^1000000 is one entry; the dense FlintPoly is built only at
// the end by coeff_map_to_flint_poly.
//
//   auto m = expr_to_int_coeff_map(e, x, pool);   // (x + 1)^3 -> {0: 1, 1: 3, 2: 3, 3: 1}
//   if (!m) fmt::print("{}\n", m.error().message());
//
// Errors (ConversionError, core/poly/error.hpp), the first met in evaluation order: operands of
// Add and Mul in stored order, and for Pow the exponent checks before the base.
//  - UnexpectedSymbol: a Symbol other than the variable (only ids are compared).
//  - NonIntegerCoefficient: a Rational with denominator > 1 (integer conversion), a Float (both).
//  - NonConstantExponent, NegativeExponent, ExponentTooLarge: a Pow exponent that is not an
//    Integer node, is negative, or is above 4294967295. ExponentTooLarge also reports a product or
//    power whose exponents would pass 4294967295, and a result too large to build (its dense form
//    past flint::kMaxPolyLength coefficients, or its coefficients past flint::kMaxResultBits).
//  - UnsupportedFunction: a Func (its name), Piecewise, Predicate, Forall/Exists ("quantifier"),
//    BigO, RootSum.
//
// The walk (conversion_walk.hpp, shared with MultiPoly, the Groebner polynomial and the
// rational-constant reader) is iterative and converts a node shared by several parents once. The
// conversions only read the pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include <absl/container/btree_map.h>
#include <absl/functional/function_ref.h>
#include <gmpxx.h>

#include "core/flint/poly.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/error.hpp"

namespace corvenna::poly {

using kernel::ExprId;
using kernel::ExprPool;

// Exponent -> non-zero coefficient, ascending. The empty map is the zero polynomial.
using IntCoeffMap = absl::btree_map<std::uint32_t, mpz_class>;
using RatCoeffMap = absl::btree_map<std::uint32_t, mpq_class>;

// ---- conversions
// ---------------------------------------------------------------------------------

// `var` is the id of the variable's Symbol node. An id outside the pool stops the operation with
// "ExprPool: ExprId out of range".
[[nodiscard]] std::expected<IntCoeffMap, ConversionError> expr_to_int_coeff_map(
    ExprId expr, ExprId var, const ExprPool& pool);
[[nodiscard]] std::expected<RatCoeffMap, ConversionError> expr_to_rat_coeff_map(
    ExprId expr, ExprId var, const ExprPool& pool);

// The exact value of an Integer or Rational node, or of sums and products of them and, with
// `powers`, of powers with an Integer exponent in [0, 2^31); nothing for anything else (floats,
// symbols, functions) or for a power whose numerator and denominator would pass kMaxNumberBits
// (core/base/limits.hpp).
[[nodiscard]] std::optional<mpq_class> expr_to_rational_constant(ExprId expr, const ExprPool& pool,
                                                                 bool powers);
// The same for every expression of exprs, handed to out(i, value) in order; false at the first that
// is not such a constant. A node they share is valued once (the entries of a matrix).
[[nodiscard]] bool expr_to_rational_constants(std::span<const ExprId> exprs, const ExprPool& pool,
                                              bool powers,
                                              absl::FunctionRef<void(std::size_t, mpq_class&&)> out);

// The dense polynomial of a map (consumed). ExponentTooLarge when its largest exponent would need
// more than flint::kMaxPolyLength coefficients.
[[nodiscard]] std::expected<flint::FlintPoly, ConversionError> coeff_map_to_flint_poly(
    IntCoeffMap map);

// ---- map arithmetic (used by the conversions)
// ----------------------------------------------------

// Products and powers. ExponentTooLarge when an exponent of the result would pass 4294967295 or
// the result would be too large to build (see above). m^0 = {0: 1}, also for the empty map.
[[nodiscard]] std::expected<IntCoeffMap, ConversionError> term_map_mul_z(const IntCoeffMap& a,
                                                                         const IntCoeffMap& b);
[[nodiscard]] std::expected<IntCoeffMap, ConversionError> term_map_pow_z(const IntCoeffMap& m,
                                                                         std::uint32_t n);
[[nodiscard]] std::expected<RatCoeffMap, ConversionError> term_map_mul_q(const RatCoeffMap& a,
                                                                         const RatCoeffMap& b);
[[nodiscard]] std::expected<RatCoeffMap, ConversionError> term_map_pow_q(const RatCoeffMap& m,
                                                                         std::uint32_t n);

// m as M/L: (M, L) with M integral and L the lcm of m's denominators.
[[nodiscard]] std::pair<IntCoeffMap, mpz_class> clear_denominators(const RatCoeffMap& m);

// The two strategies behind term_map_mul_z, kept apart for tests and bench/: the term-by-term
// product, and the product of the dense forms through FLINT.
[[nodiscard]] IntCoeffMap term_map_mul_z_sparse(const IntCoeffMap& a, const IntCoeffMap& b);
[[nodiscard]] IntCoeffMap term_map_mul_z_dense(const IntCoeffMap& a, const IntCoeffMap& b);

}  // namespace corvenna::poly
