// corvenna/integrate: definite integrals by the fundamental theorem of calculus.
//
//   auto r = integrate_definite(x, x, zero, one, pool);   // 1/2
//
// The antiderivative is evaluated at both bounds (the upper first): finite bounds are substituted,
// infinite ones (∞ and (−1)·∞) are limits. With numeric bounds the interval is searched for the
// points where the integrand has a pole or the antiderivative is undefined (zeros of the
// polynomial bases of negative powers and of logarithms): at a bound the antiderivative's
// one-sided limit is its value, a pole inside the interval is refused.
#pragma once

#include <expected>

#include "core/integrate/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// ∫ f dx from lower to upper, simplified, with the antiderivative's steps, then
// "fundamental_theorem_of_calculus", then those of the final simplification.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate_definite(
    kernel::ExprId f, kernel::ExprId x, kernel::ExprId lower, kernel::ExprId upper,
    kernel::ExprPool& pool);

// F at the bound b: substituted for a finite bound, the limit for an infinite one; an infinite or
// failing limit is NotImplemented naming it.
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> evaluate_antiderivative_at_bound(
    kernel::ExprId F, kernel::ExprId x, kernel::ExprId b, kernel::ExprPool& pool);

// Whether e holds the infinity symbol or a power 0^(−k) (through sums, products, function
// arguments and powers).
[[nodiscard]] bool contains_infinity(kernel::ExprId e, kernel::ExprPool& pool);

}  // namespace corvenna::integrate
