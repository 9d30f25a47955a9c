// corvenna/integrate/risch: the exponential case of the Risch integrator.
//
// An integrand over the tower whose top generator is θ = exp(η) is read as a rest free of powers
// of θ plus terms c·θ^k, k ≠ 0. The rest goes to the rule table; each term is integrated as y·θ^k
// where y′ + k·η′·y = c (Bronstein, Symbolic Integration I, §6.1 and §5.7). How that equation is
// solved depends on η′:
//   - a polynomial in x: `risch_exp_rde` tries the coefficient fields of c from the simplest up
//     (Q[x], Q(x), Q(√d), a number field of the constants, polynomials in one logarithm, one
//     square root, an n-th root and a sum of two square roots of polynomials, a nested radical);
//     the first field that holds c decides, and no solution there proves the term non-elementary
//     where the solver is complete for that field (not over the bounded ansatz of the
//     algebraic function fields, nor over a square radicand);
//   - a rational function of x: over Q(x) directly, a proof only when exp(η) is transcendental;
//   - otherwise η′ must be an inner exponential u = exp(ξ) with u′ = u (a tower of exponentials),
//     and y is sought as a Laurent polynomial in u by descent from the top power.
//
//   std::vector<RewriteStep> steps;
//   auto r = integrate_exp_tower(x_times_exp_x2, {GeneratorKind::Exp, x2, exp_x2}, x, pool, steps);
//   // *r: exp(x^2)/2, steps: "risch_exp_rde", the simplifier's, then "risch_exp"
//
// Answers are built unsimplified per term; the whole sum is simplified once at the end. Errors are
// NotImplemented (a shape this code does not read, or an equation that was not decided) or
// NonElementary (a Risch equation was posed in the field of its coefficient and proved to have no
// solution); errors of the rule table and the driver pass through unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::RewriteStep;

// ---- Types --------------------------------------------------------------------------------------

// The integral of a term, or why there is none.
using ExpTermResult = std::expected<ExprId, IntegrationError>;
// A branch of the dispatcher: absent when the coefficient is not in the branch's field (the next
// branch is tried), otherwise final.
using ExpBranchResult = std::optional<ExpTermResult>;

// c·θ^power with power ≠ 0.
struct ExpTerm {
  ExprId coefficient;
  std::int64_t power;
};

// An expression as rest + Σ coefficient·θ^power; rest is the Integer 0 when every term was read.
struct ExpSplit {
  ExprId rest;
  std::vector<ExpTerm> terms;  // in the order of the expression's terms, equal powers not merged
};

// ---- Reading the integrand ----------------------------------------------------------------------

// One term as coefficient·θ^power: θ itself, Pow(θ, n) with an Integer n fitting 64 bits, or a
// product whose factors θ and Pow(θ, n) add up to a non-zero power (the other factors form the
// coefficient). Absent otherwise, also when the powers overflow 64 bits.
[[nodiscard]] std::optional<ExpTerm> exp_power_term(ExprId term, ExprId theta, ExprPool& pool);

// The terms of an Add (or the expression as one term) split into ExpTerms and a rest; the rest's
// terms, if several, form a new Add.
[[nodiscard]] ExpSplit split_exp_terms(ExprId e, ExprId theta, ExprPool& pool);

// ---- The dispatcher and its branches ------------------------------------------------------------

// ∫ c·θ^k dx for a polynomial η′ (`eta_prime`, with `eta_prime_expr` its expression for messages).
// Appends one step on success and none on failure. The branches are tried in a fixed order; the
// first whose field holds the part of c that depends on x decides.
[[nodiscard]] ExpTermResult risch_exp_rde(ExprId c, std::int64_t k, const field::QPoly& eta_prime,
                                          ExprId eta_prime_expr, ExprId eta, ExprId theta, ExprId x,
                                          ExprPool& pool, std::vector<RewriteStep>& steps);

// The branches over extensions of Q(x). Each takes c split as free·dependent, the power factor
// e = θ^k as written by exp_power, and answers as the dispatcher does:
// mul_by_coeff(free, times_power(y, e)) with one step from c.
//
// c a polynomial in one log(u) over Q(x), solved from the top degree down
// ("risch_exp_poly_in_log").
[[nodiscard]] ExpBranchResult risch_exp_poly_in_log(ExprId dependent, ExprId free, ExprId e,
                                                    ExprId c, std::int64_t k,
                                                    const field::QPoly& eta_prime, ExprId x,
                                                    ExprPool& pool,
                                                    std::vector<RewriteStep>& steps);
// c = A + B·√p, one polynomial radicand p ("risch_exp_sqrt_poly").
[[nodiscard]] ExpBranchResult risch_exp_sqrt_poly(ExprId dependent, ExprId free, ExprId e, ExprId c,
                                                  std::int64_t k, const field::QPoly& eta_prime,
                                                  ExprId x, ExprPool& pool,
                                                  std::vector<RewriteStep>& steps);
// c in Q(x)(p^(1/n)), n ≥ 3, p squarefree ("risch_exp_radical_poly"); n is capped by
// kMaxDenseDegree like every y^n = P field.
[[nodiscard]] ExpBranchResult risch_exp_radical_poly(ExprId dependent, ExprId free, ExprId e,
                                                     ExprId c, std::int64_t k,
                                                     const field::QPoly& eta_prime, ExprId x,
                                                     ExprPool& pool,
                                                     std::vector<RewriteStep>& steps);
// c in Q(x)(√p + √q), two distinct polynomial radicands ("risch_exp_compositum_poly").
[[nodiscard]] ExpBranchResult risch_exp_compositum_poly(ExprId dependent, ExprId free, ExprId e,
                                                        ExprId c, std::int64_t k,
                                                        const field::QPoly& eta_prime, ExprId x,
                                                        ExprPool& pool,
                                                        std::vector<RewriteStep>& steps);

// ---- The exponential case -----------------------------------------------------------------------

// ∫ integrand dx over the tower topped by `generator` (kind Exp). The step list grows by the rest's
// rule steps, one step per term, the simplifier's steps for the sum and a summary step
// ("risch_exp", "risch_exp_rational_eta" or "risch_exp_transcendental_eta"); on failure it keeps
// what was appended before the failure.
[[nodiscard]] ExpTermResult integrate_exp_tower(ExprId integrand, const TowerGenerator& generator,
                                                ExprId x, ExprPool& pool,
                                                std::vector<RewriteStep>& steps,
                                                const Driver& driver = default_driver());

}  // namespace corvenna::integrate::risch
