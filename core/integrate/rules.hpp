// corvenna/integrate: the table of elementary integration rules.
//
// A fixed table of textbook rules (powers of x, 1/(a·x + b), sin, cos, exp and log of x, exp of a
// linear argument, x·exp(x), constants), taken through sums and constant multiples. Results are
// raw trees that callers simplify. Everything else is NotImplemented, which callers treat as "try
// the next method".
//
//   std::vector<kernel::RewriteStep> steps;
//   auto F = integrate_by_rules(e, x, pool, steps);   // 2x + 1  ->  2·(x^2·2^-1) + 1·x
#pragma once

#include <expected>
#include <vector>

#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// An antiderivative of e in var (a Symbol), built unsimplified, without a constant of
// integration. Appends one step per rule applied to `steps`, a rule's step after those of the
// sub-integrals it used; on failure the steps of the pieces integrated before stay. The error names
// the innermost piece no rule covers.
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> integrate_by_rules(
    kernel::ExprId e, kernel::ExprId var, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps);

}  // namespace corvenna::integrate
