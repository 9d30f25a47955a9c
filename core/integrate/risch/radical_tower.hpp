// corvenna/integrate/risch: the two radical strategies of the tower integrator, for integrands
// holding one radical y = b^(1/n) whose radicand b lies in Q(x)(t), t one exp or log of a
// polynomial in x.
//
// risch_radical_over_transcendental writes f = Σ a_i·y^i and seeks Σ z_i·y^i: one Risch equation
// z′ + (i/n)(b′/b)·z = a_i in Q(x)(t) per component i ≥ 1, the driver for a_0. A residue criterion
// on the logarithmic part (Bronstein, Symbolic Integration I, §5.12 and eq. 16 of ch. 5 carried
// to the extension) can prove the integral non-elementary first. try_exp_times_radical_over_tower
// takes f = exp(η)·g with g in the extension and solves z′ + η′·z = g there.
//
//   StrategyOutcome r = risch_radical_over_transcendental(exp(x)*(1 + exp(x))^(-1/2), x, pool);
//   // 2·(1 + exp(x))^(1/2), one step "risch_radical_over_transcendental"
//
// Every answer passes tower_check_antiderivative before it is returned; a shape outside the
// strategy, an equation without solution and a failed check are "not applicable".
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/integrate/risch/radical_subst.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "core/integrate/risch/tower_field.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Finding the radical ------------------------------------------------------------------------

// The one distinct radical (n, b) of e over a tower; absent for none or several. A radical is
// Pow(b, p/q) with q ≥ 2, or a one-argument sqrt (n = 2) or cbrt (n = 3) of b, where b depends on
// x and holds an exp or log generator; the walk enters Add and Mul arguments and the bases of
// other powers, no exponent, no other call and no radicand. b^(1/2) and b^(3/2) are one radical,
// b^(1/2) and b^(1/3) two.
[[nodiscard]] std::optional<RadicalOccurrence> single_radical_over_tower(ExprId e, ExprId x,
                                                                         const ExprPool& pool);

// ---- Radical over a transcendental tower --------------------------------------------------------

[[nodiscard]] StrategyOutcome risch_radical_over_transcendental(
    ExprId f, ExprId x, ExprPool& pool, const Driver& driver = default_driver());
// True when the residue criterion proves that Σ a_j·y^j (yⁿ = b over t) has no elementary
// antiderivative; false when it holds or reaches no verdict.
[[nodiscard]] bool radical_tower_log_part(std::span<const TExpr> a, const TExpr& b, ExprId t,
                                          std::uint64_t n, ExprId x, ExprPool& pool);

// ---- Exponential times a radical over a tower ---------------------------------------------------

// The Driver is not called; the tower integrator hands every special strategy one.
[[nodiscard]] StrategyOutcome try_exp_times_radical_over_tower(
    ExprId f, ExprId x, ExprPool& pool, const Driver& driver = default_driver());

}  // namespace corvenna::integrate::risch
