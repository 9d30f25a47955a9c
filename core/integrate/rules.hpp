// corvenna/integrate: the table-driven elementary integrator.
//
// A small table: polynomials, c/x, exp, sin and cos of a·x + b with rational a ≠ 0 and b, sums and
// constant multiples of these. Everything else is NotImplemented, which callers treat as "try the
// next method".
//
//   std::vector<kernel::RewriteStep> steps;
//   auto F = integrate_by_rules(e, x, pool, steps);   // 3·cos(2x) + x  ->  (3/2)·sin(2x) + x²/2
#pragma once

#include <expected>
#include <vector>

#include "core/integrate/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// An antiderivative of e in var (a Symbol), built unsimplified, without a constant of
// integration. Appends one step per rule applied to `steps` (on failure, those of the terms
// integrated before the failing one stay). NotImplemented names the first term no rule covers.
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> integrate_by_rules(
    kernel::ExprId e, kernel::ExprId var, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps);

}  // namespace corvenna::integrate
