#include "core/integrate/risch/simple_radical.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/integrate/error.hpp"
#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/rules.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/display.hpp"
#include "core/poly/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

namespace {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::RewriteStep;

// P = Aⁿ·C with C = Π c_j^(m_j), m_j < n: y = A·C^(1/n). A squarefree P is A = 1, C = P, M =
// [(P, 1)], for which every D_k below is 1 and the equations are the plain b′ + kP′/(nP)·b = a_k.
struct RadicandSplit {
  QPoly a;
  QPoly c;
  std::vector<SquarefreeFactor> m;
  std::string_view step;
};

// Π c_j^⌊k·m_j/n⌋ over the factors with k·m_j ≥ n: the part of y^k that is rational.
std::optional<QPoly> rational_part_of_power(const RadicandSplit& s, std::uint64_t k,
                                            std::uint64_t n) {
  QPoly d = poly::qpoly_one();
  for (const SquarefreeFactor& f : s.m) {
    std::uint64_t km = 0;
    if (__builtin_mul_overflow(k, f.multiplicity, &km)) return std::nullopt;
    if (km < n) continue;
    std::optional<QPoly> pw = poly::qpoly_pow(f.factor, km / n);
    if (!pw) return std::nullopt;
    d = poly::qpoly_mul(d, *pw);
  }
  return d;
}

StrategyOutcome integrate_in_field(ExprId integrand, ExprId x, ExprPool& pool, std::uint64_t n,
                                   const QPoly& p, const RadicandSplit& s) {
  const std::optional<AlgField> field = alg_field_for_radical(n, p);
  if (!field) return StrategyOutcome::not_applicable();
  const std::optional<AlgElem> e = alg_field_from_expr(integrand, n, p, *field, x, pool);
  if (!e) return StrategyOutcome::not_applicable();

  const QPoly c_prime = poly::qpoly_derivative(s.c);
  const ExprId p_expr = poly::qpoly_to_expr(p, x, pool);
  std::vector<RewriteStep> steps;
  kernel::IdVec terms;
  for (std::uint64_t k = 0; k < n && k < e->size(); ++k) {
    const RatFn& ak = (*e)[k];
    if (ak.is_zero()) continue;
    if (k == 0) {
      std::expected<ExprId, IntegrationError> r =
          integrate_by_rules(poly::ratfn_to_expr(ak.num, ak.den, x, pool), x, pool, steps);
      if (!r) return StrategyOutcome(std::move(r.error()));
      terms.push_back(*r);
      continue;
    }
    const std::optional<QPoly> dk = rational_part_of_power(s, k, n);
    const std::optional<QPoly> ak_pow = poly::qpoly_pow(s.a, k);
    if (!dk || !ak_pow) return StrategyOutcome::not_applicable();
    const QPoly rat = poly::qpoly_mul(*ak_pow, *dk);  // y^k = A^k·D_k·v_k
    // v_k′/v_k = (k·C′·D_k − n·C·D_k′)/(n·C·D_k), so (b·v_k)′ = a_k·y^k reads b′ + (v_k′/v_k)·b =
    // a_k·A^k·D_k.
    const mpq_class kq(static_cast<unsigned long>(k)), nq(static_cast<unsigned long>(n));
    const QPoly f_num =
        poly::qpoly_sub(poly::qpoly_scale(poly::qpoly_mul(c_prime, *dk), kq),
                        poly::qpoly_scale(poly::qpoly_mul(s.c, poly::qpoly_derivative(*dk)), nq));
    const QPoly f_den = poly::qpoly_scale(poly::qpoly_mul(s.c, *dk), nq);
    const auto b = solve_rational_rde(f_num, f_den, poly::qpoly_mul(ak.num, rat), ak.den);
    if (!b)
      return StrategyOutcome(IntegrationError::non_elementary(
          fmt::format("∫ {} dx: the Risch differential equation over ℚ(x) for a simple-radical "
                      "component has no rational solution",
                      kernel::ExprDisplay::display(pool, integrand))));
    if (b->first.empty()) continue;
    // k < n ≤ kMaxDenseDegree: both fit 32 bits.
    const ExprId r = pool.rational_i32(static_cast<std::int32_t>(k), static_cast<std::int32_t>(n));
    terms.push_back(
        pool.mul({poly::ratfn_to_expr(b->first, poly::qpoly_mul(b->second, rat), x, pool),
                  pool.pow(p_expr, r)}));
  }

  const ExprId w = terms.empty()       ? pool.integer_i32(0)
                   : terms.size() == 1 ? terms[0]
                                       : pool.add(std::move(terms));
  kernel::DerivedResult simplified = simplify::simplify(w, pool);
  for (RewriteStep& st : simplified.steps) steps.push_back(std::move(st));
  steps.push_back(RewriteStep{s.step, integrand, simplified.value, {}});
  return StrategyOutcome(kernel::DerivedResult{simplified.value, std::move(steps)});
}

}  // namespace

StrategyOutcome simple_radical_risch(ExprId integrand, ExprId x, ExprPool& pool) {
  const auto radical = collect_radical_generators(integrand, x, pool);
  if (!radical) return StrategyOutcome::not_applicable();
  const std::uint64_t n = radical->first;
  // Past the dense limit the field yⁿ = P alone would hold n + 1 coefficients per element.
  if (n < 3 || n > kMaxDenseDegree) return StrategyOutcome::not_applicable();
  const QPoly p = poly::qpoly_trim(radical->second);
  if (poly::qpoly_degree(p) < 1) return StrategyOutcome::not_applicable();

  const QPoly g = poly::qpoly_gcd(p, poly::qpoly_derivative(p));
  if (poly::qpoly_degree(g) < 1)
    return integrate_in_field(integrand, x, pool, n, p,
                              {poly::qpoly_one(), p, {{p, 1}}, "simple_radical_risch"});

  if (p.back() != 1) return StrategyOutcome::not_applicable();
  const auto factors = qpoly_squarefree_factor(p);
  if (!factors) return StrategyOutcome::not_applicable();
  QPoly a = poly::qpoly_one(), c = poly::qpoly_one();
  for (const SquarefreeFactor& f : *factors) {
    if (f.multiplicity >= n) {
      std::optional<QPoly> pw = poly::qpoly_pow(f.factor, f.multiplicity / n);
      if (!pw) return StrategyOutcome::not_applicable();
      a = poly::qpoly_mul(a, *pw);
    }
    if (f.multiplicity % n != 0) {
      std::optional<QPoly> pw = poly::qpoly_pow(f.factor, f.multiplicity % n);
      if (!pw) return StrategyOutcome::not_applicable();
      c = poly::qpoly_mul(c, *pw);
    }
  }
  auto m = qpoly_squarefree_factor(c);
  if (!m) return StrategyOutcome::not_applicable();
  return integrate_in_field(
      integrand, x, pool, n, p,
      {std::move(a), std::move(c), std::move(*m), "simple_radical_risch_general"});
}

}  // namespace corvenna::integrate::risch
