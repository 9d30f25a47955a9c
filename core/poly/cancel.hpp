// corvenna/poly: cancel and together, an expression as one reduced quotient.
//
//   cancel((x^2 - 1)/(x - 1), {x}, pool)   // x + 1 (no power node)
//   cancel(1/x + 1/(x + 1), {x}, pool)     // (2x + 1)·(x^2 + x)^-1
//
// Every subexpression that is not a sum, product, integer power or number (a symbol outside
// `vars`, a function, a power with a non-integer exponent, any other kind) is an opaque
// generator: an extra variable appended to the list in order of first appearance and put back
// whole. The quotient is built through RationalFunction, which reduces at every step.
//
// Errors (ConversionError): NonIntegerCoefficient for a rational or float number,
// NonConstantExponent for an integer exponent outside 64 bits, ZeroDenominator for a zero
// denominator met on the way (1/(x - x), 0^-1), ExponentTooLarge for a power past the limits,
// DegreeTooLarge for a quotient on the way with a part of two or more terms whose degree in some
// variable passes the dense limit (kMaxDenseDegree, core/base/limits.hpp).
// The walks are iterative and visit each distinct node once.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "core/poly/ratfunc.hpp"

namespace corvenna::poly {

[[nodiscard]] std::expected<ExprId, ConversionError> cancel(ExprId expr,
                                                            std::span<const ExprId> vars,
                                                            ExprPool& pool);
// The same operation under its second name.
[[nodiscard]] std::expected<ExprId, ConversionError> together(ExprId expr,
                                                              std::span<const ExprId> vars,
                                                              ExprPool& pool);

// The reduced numerator and denominator as expressions.
[[nodiscard]] std::expected<std::pair<ExprId, ExprId>, ConversionError> cancel_numer_denom(
    ExprId expr, std::span<const ExprId> vars, ExprPool& pool);

// How the fraction view reads numbers. Integers: cancel's reading, a Rational or Float is
// NonIntegerCoefficient. Exact: a Rational is its exact quotient and a Float an opaque generator,
// for the structural questions (is an equation affine in y, is a count an integer) whose answer
// must not depend on how the simplifier happens to leave the numbers they are written with.
enum class Numbers : std::uint8_t { Integers, Exact };

// Appends the generators of `expr` absent from `gens` (which starts as the caller's vars),
// depth first, left to right.
void collect_generators(ExprId expr, std::span<const ExprId> vars, const ExprPool& pool,
                        VarList& gens, Numbers numbers = Numbers::Integers);

// The expression as a quotient over the generator list (collected with the same `numbers`).
[[nodiscard]] std::expected<RationalFunction, ConversionError> cancel_to_fraction(
    ExprId expr, const VarList& gens, const ExprPool& pool, Numbers numbers = Numbers::Integers);

}  // namespace corvenna::poly
