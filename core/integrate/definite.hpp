// corvenna/integrate: definite integrals by the fundamental theorem of calculus.
//
//   auto r = integrate_definite(x, x, zero, one, pool);   // 1/2
//
// The antiderivative is evaluated at both bounds (the upper first): finite bounds are substituted,
// also into the log arguments of its RootSums, infinite ones (∞ and (−1)·∞) are limits. The
// fundamental theorem needs the antiderivative continuous on the interval, so the interval is
// searched for every point where the integrand or the antiderivative is singular: zeros of the
// bases of negative powers, of the arguments of logarithms and of cos/sin under tan, sec, cot and
// csc. They are placed exactly for rational functions and for rational functions of one
// exponential exp(c·x), and by bisection in ball arithmetic otherwise (finite intervals only). A
// singular point inside the interval is refused, and so is everything not decided: a symbolic bound
// with a base that can vanish, a parameter in such a base, a function whose continuity is not
// known, a RootSum of another shape than Σ α·log(x + c(α)). At a bound where the antiderivative is
// undefined its one-sided limit is its value; a value that is not finite (∞, or a division by
// zero) is a divergence, refused with "is not finite (the improper integral may diverge)".
#pragma once

#include <expected>

#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// ∫ f dx from lower to upper, simplified, with the antiderivative's steps, then
// "fundamental_theorem_of_calculus", then those of the final simplification.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate_definite(
    kernel::ExprId f, kernel::ExprId x, kernel::ExprId lower, kernel::ExprId upper,
    kernel::ExprPool& pool);

// Whether e holds the infinity symbol or a division by zero: a power B^k with k < 0 and B zero or a
// positive power of zero (through sums, products, function arguments and powers).
[[nodiscard]] bool contains_infinity(kernel::ExprId e, kernel::ExprPool& pool);

}  // namespace corvenna::integrate
