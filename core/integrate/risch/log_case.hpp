// corvenna/integrate/risch: the logarithmic case of the Risch integrator and the base-field
// integrals it needs.
//
// An integrand of a tower whose top generator is t = log(u) is read as Σ a_k·t^k with a_k free
// of t, and integrated from the top coefficient down: a top coefficient that is a constant
// multiple s of u′/u integrates to s·t^(n+1)/(n+1) at once; any other is integrated in the base
// field (W = ∫ a_n) and moved one degree down by parts, ∫ a_n·t^n = W·t^n − n·∫ W·(u′/u)·t^(n−1).
// Before that, when the top coefficient holds algebraic constants, a Risch equation over their
// number field decides whether the integral is non-elementary.
//
//   std::vector<kernel::RewriteStep> steps;
//   auto F = integrate_log_tower(log_x, {GeneratorKind::Log, x, log_x}, x, pool, steps);
//   // x·log(x) − x, steps ending with "risch_log_ibp"
//
// Base-field integrals try, in order, the rule table, rational integration over Q, an
// antiderivative inside K(x), the rational integral over K with its logarithms, and the whole
// integration driver; only the rule table's steps are kept. The entries append to the caller's
// step list, return IntegrationError values (NotImplemented, NonElementary, or a rule table's error
// passed through) and keep no state. The descent through the powers of t is a loop, not a
// recursion, so a high power of t never deepens the C stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

// ---- Base-field integrals -----------------------------------------------------------------------

// ∫ a dx for a coefficient below the top logarithm, simplified; the Integer 0 for a coefficient
// that simplifies to zero. Errors: the rule table's own (other than NotImplemented) and the
// driver's NonElementary unchanged; otherwise NotImplemented "integrate_base: {a} is not
// integrable in the base field".
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> log_case_base_integral(
    kernel::ExprId a, kernel::ExprId x, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver = default_driver());

// The same chain, each answer accepted only when it does not contain the node t (an integral by
// parts must stay below t). A driver answer containing t is NotImplemented "integrate_base:
// integral of {a} introduces the current log generator".
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> base_integral_avoiding_generator(
    kernel::ExprId a, kernel::ExprId t, kernel::ExprId x, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver = default_driver());

// An antiderivative of a inside K(x), K the field of a's algebraic constants (no logarithms);
// absent when a holds no supported constants, does not read into K(x) or has none.
[[nodiscard]] std::optional<kernel::ExprId> k_rational_antiderivative(kernel::ExprId a,
                                                                      kernel::ExprId x,
                                                                      kernel::ExprPool& pool);
// ∫ a dx over K with its logarithms: N/D + Σ c·log(x − r), unsimplified; absent as above or when
// the rational integrator over K gives no answer.
[[nodiscard]] std::optional<kernel::ExprId> k_rational_integral(kernel::ExprId a, kernel::ExprId x,
                                                                kernel::ExprPool& pool);

// ---- Logarithmic case ---------------------------------------------------------------------------

// ∫ integrand dx for the top generator `gen` = log(u). Errors: NotImplemented "integrate_log_tower
// called with non-Log level" and "could not decompose {integrand} as a polynomial in log({u})";
// NonElementary when the top coefficient's constants make it so; those of the base integrals and
// of differentiating u, unchanged.
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> integrate_log_tower(
    kernel::ExprId integrand, const TowerGenerator& gen, kernel::ExprId x, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver = default_driver());

// ∫ Σ coeffs[k]·t^k dx for t = log(u), coefficients free of t (unsimplified, literal Integer 0
// entries allowed). Appends the base integrals' rule steps, then per degree, lowest first, the
// simplifier's steps and "risch_log_deriv_poly" or "risch_log_ibp".
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> risch_log_deriv_poly(
    std::span<const kernel::ExprId> coeffs, kernel::ExprId t, kernel::ExprId u, kernel::ExprId x,
    kernel::ExprPool& pool, std::vector<kernel::RewriteStep>& steps,
    const Driver& driver = default_driver());

// The one atan(u) of e whose argument depends on x, when there is one and u is a non-constant
// rational function of x; absent otherwise (none, several, or another argument).
[[nodiscard]] std::optional<kernel::ExprId> single_atan_generator(kernel::ExprId e,
                                                                  kernel::ExprId x,
                                                                  kernel::ExprPool& pool);

// ∫ integrand dx for the primitive t = atan(u) (u rational in x), the integrand a polynomial in t
// with coefficients rational in x: the descent of the logarithmic case with t′ = u′/(1 + u²).
// Errors: NotImplemented when t is no atan call or the integrand is not of that form; those of
// the base integrals, unchanged.
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> integrate_atan_primitive(
    kernel::ExprId integrand, kernel::ExprId t, kernel::ExprId x, kernel::ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver = default_driver());

// The constant s with a = s·u′/u, or absent (u not differentiable, u′ = 0, or no such constant).
[[nodiscard]] std::optional<kernel::ExprId> log_derivative_multiple(kernel::ExprId a,
                                                                    kernel::ExprId u,
                                                                    kernel::ExprId x,
                                                                    kernel::ExprPool& pool);

// d/dx e (its steps dropped), or NotImplemented "could not differentiate {e}: {error}".
[[nodiscard]] std::expected<kernel::ExprId, IntegrationError> diff_or_error(kernel::ExprId e,
                                                                            kernel::ExprId x,
                                                                            kernel::ExprPool& pool);

// The highest index below len whose entry is not the Integer 0 node; 0 when all are.
[[nodiscard]] std::size_t last_nonzero_coefficient(std::span<const kernel::ExprId> coeffs,
                                                   std::size_t len, const kernel::ExprPool& pool);

// t for n = 1, else Pow(t, n).
[[nodiscard]] kernel::ExprId generator_power(kernel::ExprId t, std::uint64_t n,
                                             kernel::ExprPool& pool);

}  // namespace corvenna::integrate::risch
