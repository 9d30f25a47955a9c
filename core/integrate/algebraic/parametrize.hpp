// corvenna/integrate/algebraic: genus-zero integrands by a rational substitution.
//
// Two strategies remove the one radical of an integrand, integrate the radical-free integrand in a
// fresh variable with integrate::integrate, substitute back and keep the answer only after a
// numeric check of its derivative:
//   - algebraic_genus0_parametrize: ((a₁x + a₀)/(b₁x + b₀))^(1/n), parametrised by s with
//     sⁿ equal to the radicand (the Symbol "$param_s$");
//   - algebraic_genus0_euler: √(c₂x² + c₁x + c₀) by the first Euler substitution √P = t − r·x when
//     c₂ = r², else the second √P = x·t + q when c₀ = q² (the Symbol "$euler_t$").
//
//   auto r = algebraic_genus0_parametrize(sqrt_x, x, pool);   // r.result()->value: (2/3)·x^(3/2)
//
// Neither answers an error: anything outside their shape, a failed rewrite, integration or check
// is not applicable, so the caller goes on to its next method.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// An n-th root of `radicand`; equal when both index and radicand id are.
struct RadicalOccurrence {
  std::uint64_t index = 0;
  ExprId radicand;
  friend bool operator==(const RadicalOccurrence&, const RadicalOccurrence&) = default;
};

// ---- Strategies ---------------------------------------------------------------------------------

[[nodiscard]] StrategyOutcome algebraic_genus0_parametrize(ExprId integrand, ExprId x,
                                                           ExprPool& pool, const Driver& driver);
[[nodiscard]] StrategyOutcome algebraic_genus0_euler(ExprId integrand, ExprId x, ExprPool& pool,
                                                     const Driver& driver);
// The same with the driver's own Driver, for callers above the driver; overloads rather than a
// default argument, so that they convert to a three-argument function pointer.
[[nodiscard]] inline StrategyOutcome algebraic_genus0_parametrize(ExprId integrand, ExprId x,
                                                                  ExprPool& pool) {
  return algebraic_genus0_parametrize(integrand, x, pool, default_driver());
}
[[nodiscard]] inline StrategyOutcome algebraic_genus0_euler(ExprId integrand, ExprId x,
                                                            ExprPool& pool) {
  return algebraic_genus0_euler(integrand, x, pool, default_driver());
}

// ---- Pieces -------------------------------------------------------------------------------------

// Whether F′ agrees with f at the points of {0.3, 0.8, 1.6, 2.7, 3.9, 5.1} where the domain
// expression g is above 1e-6: every such point must agree and at least two must exist.
[[nodiscard]] bool genus0_check_antiderivative(ExprId antiderivative, ExprId integrand,
                                               ExprId domain, ExprId x, ExprPool& pool);
// Appends the radicals met through Add and Mul terms and Pow bases: Pows with a Rational exponent
// of denominator q > 1 give (q, base), sqrt and cbrt give (2, arg) and (3, arg), when they hold x.
// Other functions are not looked into.
void collect_radicals(ExprId e, ExprId x, const ExprPool& pool,
                      std::vector<RadicalOccurrence>& out);
// The one distinct radical of e; nothing for none or several.
[[nodiscard]] std::optional<RadicalOccurrence> find_single_radical(ExprId e, ExprId x,
                                                                   const ExprPool& pool);
// Whether e reads as a rational function equal to num/den.
[[nodiscard]] bool matches_radicand(ExprId e, const field::QPoly& num, const field::QPoly& den,
                                    ExprId x, const ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
