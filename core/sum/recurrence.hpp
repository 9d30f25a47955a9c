// corvenna/sum: homogeneous linear recurrences of order 1 and 2 with constant rational
// coefficients, and the small node helpers that the recurrence solver and the products share.
//
//   // a(n+1) − 2·a(n) = 0, a(0) = 3
//   auto r = solve_linear_recurrence_homogeneous(pool, n, {{mpq_class(-2), mpq_class(1)}}, {three});
//   // r->second is 3·2^n, simplified
//
// Coefficient i multiplies a(n + i); the order is the number of coefficients minus one. The
// closed form is built from the roots of the characteristic polynomial, normalised by the last
// (highest-shift) coefficient, which must be non-zero.
#pragma once

#include <expected>
#include <span>
#include <utility>

#include <gmpxx.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/sum/error.hpp"

namespace corvenna::sum {

using kernel::ExprId;
using kernel::ExprPool;

// ---- node helpers ---------------------------------------------------------------------------

// The Integer node of the numerator when the denominator is 1, else the canonical Rational node.
[[nodiscard]] ExprId rational_to_node(ExprPool& pool, const mpq_class& r);
// a·b^(−1), unsimplified.
[[nodiscard]] ExprId quotient_node(ExprPool& pool, ExprId a, ExprId b);
// The value of the default simplification of e, its steps dropped.
[[nodiscard]] ExprId simplified_value(ExprPool& pool, ExprId e);
// √D as √(N·M)/M for D = N/M in lowest terms (M > 0), unsimplified; D ≥ 0.
[[nodiscard]] ExprId sqrt_of_rational(ExprPool& pool, const mpq_class& d);

// ---- the solver -----------------------------------------------------------------------------

// The pair (n, closed form) of c0·a(n) + c1·a(n+1) [+ c2·a(n+2)] = 0 taking the initial values
// a(0) [, a(1)].
// Errors, checked in this order: fewer than two coefficients, UnsupportedOrder 0; order 1 with
// other than one initial value, InitialCount; c1 = 0, UnsupportedOrder 1; more than three
// coefficients, UnsupportedOrder (the order); order 2 with other than two initial values,
// InitialCount; c2 = 0, a negative discriminant, or a double root at 0, UnsupportedOrder 2.
// A double root r ≠ 0 gives (a(0) + (a(1)/r − a(0))·n)·r^n.
[[nodiscard]] std::expected<std::pair<ExprId, ExprId>, LinearRecurrenceError>
solve_linear_recurrence_homogeneous(ExprPool& pool, ExprId n, std::span<const mpq_class> coeffs,
                                    std::span<const ExprId> initials);

}  // namespace corvenna::sum
