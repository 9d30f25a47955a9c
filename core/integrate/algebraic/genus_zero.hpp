// corvenna/integrate/algebraic: ∫ B(x)·√P(x) dx, the square-root part of A + B·√P.
//
// Radicands of degree 0, 1 and 2 are answered by closed forms (sqrt_closed_forms.hpp). For degree
// three or more the only answer is algebraic, y(x)·√P with y rational, found by a Risch
// differential equation; without one the integral is refused, proved non-elementary by the
// residue divisor (the Trager ℚ-basis criterion, FIND-ORDER) or left as not handled. No
// logarithmic part is ever returned.
//
//   std::vector<kernel::RewriteStep> steps;
//   auto F = integrate_weighted_sqrt(B, P, G, x, pool, steps);
//   // P = x³ + 1, B = (5x³ + 2)/(2x³ + 2): x·G, step "alg_integral_part_sqrt"
#pragma once

#include <expected>
#include <vector>

#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// B ≠ 0 the weight, P the radicand, G the integrand's own √P node (the factor of every answer).
// Appends the steps of the answer to `steps`, nothing on an error.
[[nodiscard]] std::expected<ExprId, IntegrationError> integrate_weighted_sqrt(
    ExprId B, ExprId P, ExprId G, ExprId var, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver = default_driver());

}  // namespace corvenna::integrate::algebraic
