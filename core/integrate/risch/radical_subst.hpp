// corvenna/integrate/risch: integrands holding one radical B^(p/n) of a B affine in one
// exponential θ = exp(a·x), integrated through a fresh symbol u with uⁿ = B.
//
// Then θ = (uⁿ − b₀)/s and dx = n·u^(n−1)/(a·(uⁿ − b₀))·du, so the integrand becomes a function of
// u alone (rational for the usual shapes), which the whole driver integrates; u = B^(1/n) is put
// back and the answer is kept only when its derivative matches the integrand in doubles.
//
//   StrategyOutcome r = risch_radical_over_exp_subst(f, x, pool);   // f = (exp(x) + 1)^(-1/2)
//
// Every failed condition, an error of the inner integration and a failed check are "not
// applicable": the tower integrator goes on with its next method.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/subs.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Types -------------------------------------------------------------------------------------

// A root of index n ≥ 2 of the base B.
struct RadicalOccurrence {
  std::uint64_t n;
  ExprId base;

  friend bool operator==(const RadicalOccurrence&, const RadicalOccurrence&) = default;
};

// The integrand rewritten in u: R(u) du stands for f(x) dx once uⁿ = B.
struct RadicalOverExpTransform {
  std::uint64_t n;
  ExprId base;       // B
  ExprId u;          // the Symbol "__u_radsubst"
  ExprId integrand;  // R, free of x, with no exp or log of u
};

// ---- The strategy ------------------------------------------------------------------------------

// The antiderivative with the one step "risch_radical_over_exp_subst" (f → F), or not applicable;
// never an error.
[[nodiscard]] StrategyOutcome risch_radical_over_exp_subst(ExprId f, ExprId x, ExprPool& pool,
                                                          const Driver& driver = default_driver());

// Its first half: f must hold exactly one radical pair (n, B) with n ≤ kMaxDenseDegree, exactly one
// tower generator exp(a·x) with rational a ≠ 0, and B = b₀ + s·θ with rational b₀ and s ≠ 0 (read
// from B at θ = 0, 1, 2). Absent when any of that fails or the rewritten integrand still holds θ, x
// or a generator in u.
[[nodiscard]] std::optional<RadicalOverExpTransform> radical_over_exp_transform(ExprId f, ExprId x,
                                                                                ExprPool& pool);

// ---- Pieces ------------------------------------------------------------------------------------

// Appends the radicals of e in walk order: Pow(b, p/q) with a Rational exponent node, q > 1 and b
// depending on x gives (q, b); one-argument sqrt/cbrt of a dependent argument gives (2, arg) /
// (3, arg). Nothing below a radical is looked at; only Pow bases (not exponents) and Add/Mul
// arguments are walked into, and no other function.
void radical_occurrences(ExprId e, ExprId x, const ExprPool& pool,
                         std::vector<RadicalOccurrence>& out);

// Adds to `map` each power B^(p/q) of e with q dividing n, as u^((n/q)·p), and each sqrt(B) (n = 2)
// or cbrt(B) (n = 3), as u.
void radical_power_map(ExprId e, ExprId base, std::uint64_t n, ExprId u, ExprPool& pool,
                       kernel::SubsMap& map);

// Whether F′ matches f at x = 0.35, 0.7, 1.3, 2.1 within (|f| + 1)·1e-6, points where either value
// is missing or not finite skipped; at least two points must be compared. A derivative that
// cannot be taken fails.
[[nodiscard]] bool radsubst_check_antiderivative(ExprId F, ExprId f, ExprId x, ExprPool& pool);

// e (a product) as one reduced quotient in u, simplified; absent when numerator or denominator is
// no polynomial in u.
[[nodiscard]] std::optional<ExprId> reduce_rational_in(ExprId e, ExprId u, ExprPool& pool);

// The value of e at x = t in IEEE doubles: numbers (rounded toward zero), x, Add, Mul, Pow and the
// one-argument exp, log, sqrt, cbrt; absent for anything else (floats, other symbols, other
// functions). NaN and infinities propagate.
[[nodiscard]] std::optional<double> eval_f64_at(ExprId e, ExprId x, double t, const ExprPool& pool);

}  // namespace corvenna::integrate::risch
