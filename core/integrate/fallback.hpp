// corvenna/integrate: the last stage of the elementary path: the rule table, then rational
// integration, then u-substitution verified by differentiating the answer back.
//
//   auto r = integrate_with_substitution(2*x*cos(x^2), x, pool, 0);   // sin(x^2), "u_substitution"
//
// A substitution rewrites the integrand in the symbol "__usub_u", integrates that one level deeper
// (at most three levels) and keeps the answer only when its derivative is the integrand,
// symbolically or at enough sample points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// ∫ f dx by the rule table, rational integration or u-substitution, simplified. Every failure but
// the rule table's own non-NotImplemented errors is NotImplemented with the rule table's message.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate_with_substitution(
    kernel::ExprId f, kernel::ExprId x, kernel::ExprPool& pool, std::uint32_t depth);

// Appends, in pre-order, the power bases and function arguments of e that depend on x and are not
// x, skipping those in `taken` (and adding the new ones to it).
void collect_substitution_candidates(kernel::ExprId e, kernel::ExprId x,
                                     const kernel::ExprPool& pool,
                                     std::vector<kernel::ExprId>& candidates,
                                     absl::flat_hash_set<kernel::ExprId>& taken);

// The number of nodes of the tree of e, a shared sub-tree counted once per occurrence (saturating
// at the largest size_t).
[[nodiscard]] std::size_t expr_tree_size(kernel::ExprId e, const kernel::ExprPool& pool);

// 1/e, unsimplified: factorwise for a product, B^((−1)·k) for B^k, else e^(−1).
[[nodiscard]] kernel::ExprId reciprocal_of(kernel::ExprId e, kernel::ExprPool& pool);

}  // namespace corvenna::integrate
