// corvenna/integrate/risch: the tower integration driver, for integrands in a differential tower
// over Q(x): exponentials and logarithms of expressions in x and radicals over them.
//
// The special strategies first (the two radical strategies of radical_tower.hpp, the exponential
// of an algebraic exponent, the substitution for a radical of an exponential), then the Risch case
// of the top exponential or, without one, of a logarithm; mixed towers whose exponential case
// gives up on a sum are integrated term by term.
//
//   auto r = tower_integrate(exp(x)*(1 + exp(x))^(-1/2), x, pool);   // 2·(1 + exp(x))^(1/2)
//
// Every answer of a special strategy passes tower_check_antiderivative first.
#pragma once

#include <expected>
#include <optional>

#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

// An antiderivative of f in x (a Symbol) with its steps, or the error that ends the search.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> tower_integrate(
    kernel::ExprId f, kernel::ExprId x, kernel::ExprPool& pool,
    const Driver& driver = default_driver());

// Whether F′ matches f in doubles: at x = 0.55, 1.3, 2.1 and then 0.3719, 0.9137, 1.4231, 2.1719,
// 2.8123, 3.6411, within (|f| + 1)·1e-6. A point where either side has no value (a function the
// evaluator lacks) fails the check; a point where either is not finite is passed over, and at least
// two finite points must agree. A derivative that cannot be taken fails.
[[nodiscard]] bool tower_check_antiderivative(kernel::ExprId F, kernel::ExprId f, kernel::ExprId x,
                                              kernel::ExprPool& pool);
// The value of e at x = p in doubles (see eval_f64_at, radical_subst.hpp).
[[nodiscard]] std::optional<double> tower_eval_f64_at(kernel::ExprId e, kernel::ExprId x, double p,
                                                      const kernel::ExprPool& pool);

}  // namespace corvenna::integrate::risch
