// corvenna/integrate/algebraic: the weighted square-root driver.
#include "core/integrate/algebraic/genus_zero.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/find_order.hpp"
#include "core/integrate/algebraic/residues.hpp"
#include "core/integrate/algebraic/sqrt_closed_forms.hpp"
#include "core/integrate/algebraic/trager_log.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::RatFn;

namespace {

std::unexpected<IntegrationError> refuse(std::string_view text) {
  return std::unexpected(IntegrationError::not_implemented(std::string(text)));
}
std::unexpected<IntegrationError> non_elementary(std::string_view text) {
  return std::unexpected(IntegrationError::non_elementary(std::string(text)));
}

// P free of var: G·∫B by the rule table, then the step "alg_sqrt_const".
std::expected<ExprId, IntegrationError> integrate_sqrt_const(
    ExprId B, ExprId G, ExprId var, ExprPool& pool, std::vector<kernel::RewriteStep>& steps,
    const Driver& driver) {
  std::expected<ExprId, IntegrationError> v = driver.by_rules(B, var, pool, steps);
  if (!v) return v;
  const ExprId answer = pool.mul({G, *v});
  steps.push_back(kernel::RewriteStep{"alg_sqrt_const", B, answer, {}});
  return answer;
}

// The closed form for a radicand of degree 0, 1 or 2.
std::expected<ExprId, IntegrationError> by_degree(std::uint64_t d, ExprId B, ExprId P, ExprId G,
                                                  ExprId var, ExprPool& pool,
                                                  std::vector<kernel::RewriteStep>& steps,
                                                  const Driver& driver) {
  if (d == 0) return integrate_sqrt_const(B, G, var, pool, steps, driver);
  if (d == 1) return genus_zero_linear_radicand(B, P, G, var, pool, steps);
  return genus_zero_quadratic_radicand(B, P, G, var, pool, steps);
}

// y·G with y = num/den.
ExprId algebraic_answer(const QPoly& num, const QPoly& den, ExprId G, ExprId var, ExprPool& pool) {
  ExprId y = poly::qpoly_to_expr(num, var, pool);
  const bool den_is_one = den.size() == 1 && den.coeff(0) == 1;
  if (!den_is_one)
    y = pool.mul({y, pool.pow(poly::qpoly_to_expr(den, var, pool), pool.integer_i64(-1))});
  return pool.mul({y, G});
}

// y with y′ + P′/(2P)·y = B, so that (y·√P)′ = B·√P. The solver is complete: NoSolution means
// that no algebraic primitive y·√P exists, even where y has a pole at a repeated factor of P that
// B does not show; Undecided (a size limit) means nothing.
risch::RdeDecision<RatFn> algebraic_part(const QPoly& p, const QPoly& dp, const RatFn& b) {
  const QPoly two_p = field::qpoly_scale(p, mpq_class(2));
  risch::QRdeDecision y = risch::decide_rational_rde(dp, two_p, b.num, b.den);
  if (!y.solved()) return {y.verdict, {}};
  return {risch::RdeVerdict::Solved,
          RatFn::make(std::move(y.solution.first), std::move(y.solution.second))};
}

}  // namespace

std::expected<ExprId, IntegrationError> integrate_weighted_sqrt(
    ExprId B, ExprId P, ExprId G, ExprId var, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps, const Driver& driver) {
  if (std::optional<std::uint32_t> d = expr_degree_in_var(P, var, pool); d && *d <= 2)
    return by_degree(*d, B, P, G, var, pool, steps, driver);
  if (std::optional<std::vector<mpz_class>> c = expr_to_integer_coeffs(P, var, pool)) {
    const std::uint64_t d = c->empty() ? 0 : c->size() - 1;
    if (d <= 2) return by_degree(d, B, P, G, var, pool, steps, driver);
  }

  std::optional<QPoly> p = poly::qpoly_from_expr(P, var, pool);
  if (!p) return refuse("radicand P is not a polynomial in the variable");
  std::optional<RatFn> b = poly::ratfn_from_expr(B, var, pool);
  if (!b) return refuse("weight B is not a rational function");
  if (p->degree() < 3) return refuse("expected deg P ≥ 3 here");

  const QPoly dp = field::qpoly_derivative(*p);
  const QPoly repeated = field::qpoly_gcd(*p, dp);
  const risch::RdeDecision<RatFn> y = algebraic_part(*p, dp, *b);
  if (y.solved()) {
    const ExprId F = algebraic_answer(y.solution.num, y.solution.den, G, var, pool);
    steps.push_back(kernel::RewriteStep{"alg_integral_part_sqrt", B, F, {}});
    return F;
  }
  if (y.verdict != risch::RdeVerdict::NoSolution)
    return refuse("the equation for an algebraic part y·√P was not decided");

  if (repeated.degree() >= 1) return refuse("non-squarefree radicand at deg ≥ 3");

  const AlgIntegrand integrand{RatFn::from_i64(0), *b};
  // An absent sum means some place of the divisor is not covered: no proof may rest on it.
  if (std::optional<mpq_class> sum = total_residue_sum(2, *p, integrand); !sum || *sum != 0)
    return refuse("residue divisor incomplete (missing places not yet supported)");

  std::vector<ResidueComponent> components = residue_components(2, *p, integrand);
  if (!components.empty()) {
    const bool rational = std::all_of(components.begin(), components.end(),
                                      [](const ResidueComponent& c) { return c.degree == 1; });
    const TorsionVerdict v = rational ? trager_criterion_rational_poles(*p, integrand, components)
                                      : trager_criterion_quadratic_poles(*p, integrand, components);
    if (v == TorsionVerdict::NonTorsion)
      return non_elementary(
          "Trager ℚ-basis criterion: a residue component is non-torsion ⇒ no elementary "
          "logarithmic part");
    return refuse(
        "genus ≥ 2 logarithmic part with algebraic residues: not decided (torsion log not yet "
        "emittable, or out of the handled scope — non-Galois tower / base degree ≥ 3)");
  }

  std::vector<ResidueDivisorEntry> entries = residue_divisor_entries(2, *p, integrand);
  if (entries.empty())
    return non_elementary(
        "∫ B·√P over a genus ≥ 1 curve with no logarithmic part and no algebraic primitive: "
        "non-elementary");
  if (find_order(*p, entries) == TorsionVerdict::NonTorsion)
    return non_elementary("residue divisor is non-torsion (FIND-ORDER): no elementary log part");
  return refuse(
      "genus ≥ 2 logarithmic part: torsion/undecided, log argument not yet constructible (Coates)");
}

}  // namespace corvenna::integrate::algebraic
