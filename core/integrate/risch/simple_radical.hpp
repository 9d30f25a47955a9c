// corvenna/integrate/risch: ∫ of a rational function of x and one radical y = P(x)^(1/n), n ≥ 3.
//
// In the field yⁿ = P the integrand reads a_0 + a_1·y + … + a_{n−1}·y^{n−1}, a_k ∈ Q(x). a_0 goes
// to the rule table; every other term is integrated as b_k·y^k with b_k ∈ Q(x), which is the
// Risch equation b′ + (k·P′/(n·P))·b = a_k over Q(x) (Bronstein, Symbolic Integration I, §5.1
// for the shape of the ansatz). No logarithmic part is sought, so an equation without a rational
// solution proves the term, and hence the integral, non-elementary. A radicand with a repeated
// factor is first split as P = Aⁿ·C, y = A·C^(1/n), so that each power's equation has the
// reduced radical (C^k/D_kⁿ)^(1/n) as its unknown's cofactor.
//
//   StrategyOutcome r = simple_radical_risch(cbrt_x, x, pool);
//   // a DerivedResult: (3x/4)·x^(1/3), last step "simple_radical_risch"
//
// Square roots (n = 2) are left to the other algebraic methods. The index is bounded by
// kMaxDenseDegree: past it the field alone would be too large, and the strategy does not apply.
#pragma once

#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

// ∫ integrand dx. Not applicable unless the integrand holds exactly one radical (n, P) with
// 3 ≤ n ≤ kMaxDenseDegree and deg P ≥ 1, and reads as an element of the field yⁿ = P; a radicand
// with a repeated factor must also be monic. On success the steps are those of the rule-table
// integration of a_0 (if any), then those of the final simplification, then one step
// "simple_radical_risch" (P squarefree) or "simple_radical_risch_general" (integrand → value).
// Errors: the rule table's error for a_0, unchanged; NonElementary for the first power k whose
// equation is proved to have no rational solution (NotImplemented when it was not decided).
[[nodiscard]] StrategyOutcome simple_radical_risch(kernel::ExprId integrand, kernel::ExprId x,
                                                   kernel::ExprPool& pool,
                                                   const Driver& driver = default_driver());

}  // namespace corvenna::integrate::risch
