// corvenna/integrate/risch: ∫ R·exp(η) dx for an exponent η algebraic over Q(x).
//
// When η is built on one radical y = P(x)^(1/n) (exp(√x), exp(x^(3/2) + 1)) and the cofactor R
// lies in the same field K = Q(x)[y]/(yⁿ − P), an antiderivative of the form u·exp(η), u ∈ K,
// exists exactly when u′ + η′·u = R has a solution in K (Bronstein, Symbolic Integration I,
// §6.1, the Risch equation met by the exponential case, here over an algebraic base field).
// The equation is solved by solve_alg_rde; the answer is written back through P's own powers,
// simplified and checked numerically before it is returned.
//
//   StrategyOutcome r = risch_exp_of_algebraic(exp_sqrt_x, x, pool);
//   // a DerivedResult: (2√x − 2)·exp(√x), one step "risch_exp_of_algebraic"
//
// Not applicable is the common answer (no or several such exps, a cofactor outside K, a failed
// numeric check); NotImplemented once the equation is posed and the bounded ansatz of
// solve_alg_rde finds no solution, which proves nothing.
#pragma once

#include <optional>
#include <vector>

#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- the strategy -----------------------------------------------------------------------------

// ∫ f dx for f = R·exp(η) with η and R in one radical field over Q(x). Not applicable unless f
// holds exactly one qualifying exp node (collect_algebraic_exp_nodes) whose exponent and cofactor
// convert into the field, and the closed form passes exp_algebraic_check_antiderivative. On
// success the result carries one step "risch_exp_of_algebraic" (f → value). An equation without
// a solution found gives IntegrationError::NotImplemented naming f.
// The Driver is not called; the tower integrator hands every special strategy one.
[[nodiscard]] StrategyOutcome risch_exp_of_algebraic(ExprId f, ExprId x, ExprPool& pool,
                                                     const Driver& driver = default_driver());

// ---- queries ----------------------------------------------------------------------------------

// Appends to `out`, in walk order and once each, the one-argument exp nodes of e whose argument
// passes is_algebraic_exponent. Walks Add and Mul children and a Pow's base and exponent; never
// enters a Func's arguments (an exp's included).
void collect_algebraic_exp_nodes(ExprId e, ExprId x, const ExprPool& pool,
                                 std::vector<ExprId>& out);

// ---- the numeric check ------------------------------------------------------------------------

// Whether F′ agrees with f at x = 0.55, 1.3, 2.1, 3.4: a point where both evaluate to finite
// doubles counts when |F′ − f| ≤ (|f| + 1)·1e-6 and fails the check otherwise; at least two
// points must count. A derivative that cannot be taken fails the check.
[[nodiscard]] bool exp_algebraic_check_antiderivative(ExprId F, ExprId f, ExprId x, ExprPool& pool);

// e in doubles at x = value: numbers, x, Add, Mul, Pow and the one-argument exp, log, sqrt and
// cbrt. Absent when any node is something else (another symbol, a Float, another function).
// Values are not range-checked: log of a negative number is NaN.
[[nodiscard]] std::optional<double> exp_algebraic_eval_f64(ExprId e, ExprId x, double value,
                                                           const ExprPool& pool);

}  // namespace corvenna::integrate::risch
