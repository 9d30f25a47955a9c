#include "core/integrate/risch/simple_radical.hpp"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;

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
  QPoly d = field::qpoly_one();
  for (const SquarefreeFactor& f : s.m) {
    std::uint64_t km = 0;
    if (__builtin_mul_overflow(k, f.multiplicity, &km)) return std::nullopt;
    if (km < n) continue;
    std::optional<QPoly> pw = field::qpoly_pow(f.factor, km / n);
    if (!pw) return std::nullopt;
    d = field::qpoly_mul(d, *pw);
  }
  return d;
}

// Whether a_k·y^k·dx, y = P^(1/n), has residue zero at every place of the curve yⁿ = P over
// the algebraic closure. Only then does a failed equation prove ∫ a_k·y^k non-elementary: an
// elementary integral g + Σ c_i·log(u_i) of a form without residues has every u_i constant, so
// g alone would be a rational solution. A form with a residue anywhere may need the logarithms
// that the equation does not see, and is left undecided. `false` also where the test cannot tell.
bool residue_free(const RatFn& ak, std::uint64_t k, std::uint64_t n, const QPoly& p) {
  const QPoly num = ak.num, den0 = ak.den;
  if (num.empty()) return true;
  if (den0.empty()) return false;
  const QPoly z = field::qpoly_gcd(num, den0);
  const QPoly an = field::qpoly_quo(num, z), ad = field::qpoly_quo(den0, z);
  const auto factors = qpoly_squarefree_factor(p);
  if (!factors) return false;
  // The radical must generate a field over the closure: P no d-th power for a divisor d > 1 of n.
  std::uint64_t common = n;
  for (const SquarefreeFactor& f : *factors) common = std::gcd(common, f.multiplicity);
  if (common != 1) return false;

  // Finite places: a pole of a_k off the roots of P is unramified with a residue y(α)^k·… that
  // need not vanish. Over a root α of multiplicity m (ramification e = n/gcd(n, m), x − α = t^e)
  // the form has order ≥ −r·e + k·m/gcd(n, m) + e − 1 for a pole of a_k of order ≤ r there, and
  // no residue when that is ≥ 0.
  QPoly rest = ad;
  for (const SquarefreeFactor& f : *factors) {
    std::uint64_t r = 0;
    for (;;) {
      cancel::tick();
      const QPoly g = field::qpoly_gcd(rest, f.factor);
      if (g.degree() < 1) break;
      rest = field::qpoly_quo(rest, g);
      if (++r > kMaxDenseDegree) return false;
    }
    const std::uint64_t g = std::gcd(n, f.multiplicity);
    const std::uint64_t e = n / g;
    // −r·e + k·m/g + e − 1 ≥ 0, all terms below 2^14·2^14·…: fits comfortably in 128 bits.
    const __int128 order = -static_cast<__int128>(r) * e +
                           static_cast<__int128>(k) * f.multiplicity / g + e - 1;
    if (order < 0) return false;
  }
  if (rest.degree() >= 1) return false;

  // Places at infinity: with s = 1/x the form is −lc^(k/n)·s^(−δ−dk/n−2)·G(s)·ds, δ = deg a_k,
  // d = deg P, G = rev(a_k)·(rev(P)/lc)^(k/n) a power series with G(0) ≠ 0, whose exponents step
  // by integers. A residue needs the exponent −1: dk/n an integer and the coefficient of s^j in
  // G, j = δ + dk/n + 1 ≥ 0, non-zero.
  const std::int64_t d = p.degree();
  if ((static_cast<std::uint64_t>(d) * k) % n != 0) return true;
  const std::int64_t delta = an.degree() - ad.degree();
  const std::int64_t j = delta + static_cast<std::int64_t>(static_cast<std::uint64_t>(d) * k / n) + 1;
  if (j < 0) return true;
  if (static_cast<std::uint64_t>(j) > kMaxDenseDegree) return false;
  const std::size_t len = static_cast<std::size_t>(j) + 1;
  const auto reversed = [](const QPoly& q) {
    std::vector<mpq_class> v = q.to_vector();
    std::reverse(v.begin(), v.end());
    return v;
  };
  // H = (rev(P)/lc)^α, α = k/n, from Q·H′ = α·Q′·H and H(0) = 1.
  std::vector<mpq_class> q = reversed(field::qpoly_scale(p, 1 / p.leading()));
  q.resize(std::max(q.size(), len + 1), mpq_class(0));
  const mpq_class alpha(static_cast<unsigned long>(k), static_cast<unsigned long>(n));
  std::vector<mpq_class> h(len, mpq_class(0));
  h[0] = 1;
  for (std::size_t m = 0; m + 1 < len; ++m) {
    mpq_class acc = 0;
    for (std::size_t i = 0; i <= m; ++i) acc += alpha * mpq_class(static_cast<unsigned long>(i + 1)) * q[i + 1] * h[m - i];
    for (std::size_t i = 1; i <= m; ++i)
      acc -= q[i] * mpq_class(static_cast<unsigned long>(m - i + 1)) * h[m - i + 1];
    h[m + 1] = acc / mpq_class(static_cast<unsigned long>(m + 1));
  }
  // rev(a_k) = rev(num)/rev(den) as a series: its first len coefficients.
  std::vector<mpq_class> rn = reversed(an), rd = reversed(ad);
  rn.resize(std::max(rn.size(), len), mpq_class(0));
  rd.resize(std::max(rd.size(), len), mpq_class(0));
  std::vector<mpq_class> a(len, mpq_class(0));
  for (std::size_t m = 0; m < len; ++m) {
    mpq_class acc = rn[m];
    for (std::size_t i = 1; i <= m; ++i) acc -= rd[i] * a[m - i];
    a[m] = acc / rd[0];
  }
  mpq_class coeff = 0;
  for (std::size_t i = 0; i < len; ++i) coeff += a[i] * h[len - 1 - i];
  return coeff == 0;
}

// p(x) = q(x^d): q, or absent when p has a term whose exponent d does not divide.
std::optional<QPoly> compressed(const QPoly& p, std::uint64_t d) {
  std::vector<mpq_class> q;
  const std::vector<mpq_class> c = p.to_vector();
  for (std::size_t i = 0; i < c.size(); ++i) {
    if (c[i] == 0) continue;
    if (i % d != 0) return std::nullopt;
    q.resize(i / d + 1, mpq_class(0));
    q[i / d] = c[i];
  }
  return QPoly(q);
}

// f = x^(d−1)·g(x^d) with P = Q(x^d) and g in Q(u)(Q(u)^(1/n)): ∫ f dx = (1/d)·G(x^d) for G = ∫ g,
// which the driver may integrate where the equations in x have no rational solution (x⁻¹·(x³ +
// 1)^(1/3) becomes u⁻¹·(u + 1)^(1/3), whose curve has genus 0). Absent when no d ≥ 2 fits or the
// smaller integral is not found.
std::optional<kernel::DerivedResult> by_power_substitution(const AlgElem& e, std::uint64_t n,
                                                           const QPoly& p, ExprId x,
                                                           ExprPool& pool, const Driver& driver) {
  std::uint64_t g = 0;
  for (std::size_t i = 1; i < p.size(); ++i)
    if (p.coeff(i) != 0) g = std::gcd(g, static_cast<std::uint64_t>(i));
  for (std::uint64_t d = g; d >= 2; --d) {
    if (g % d != 0) continue;
    const std::optional<QPoly> q = compressed(p, d);
    if (!q) continue;
    // x^(1−d) as a rational function.
    const QPoly x_pow = QPoly::monomial(1, static_cast<std::int64_t>(d) - 1);
    kernel::IdVec terms;
    bool fits = true;
    for (std::size_t k = 0; k < n && k < e.size() && fits; ++k) {
      if (e[k].is_zero()) continue;
      const RatFn c = RatFn::make(e[k].num, field::qpoly_mul(e[k].den, x_pow));
      const std::optional<QPoly> cn = compressed(c.num, d);
      const std::optional<QPoly> cd = compressed(c.den, d);
      if (!cn || !cd) {
        fits = false;
        break;
      }
      const ExprId coeff = poly::ratfn_to_expr(*cn, *cd, x, pool);
      terms.push_back(k == 0 ? coeff
                             : pool.mul({coeff, pool.pow(poly::qpoly_to_expr(*q, x, pool),
                                                         pool.rational_i32(
                                                             static_cast<std::int32_t>(k),
                                                             static_cast<std::int32_t>(n)))}));
    }
    if (!fits) continue;
    const ExprId smaller = terms.empty()       ? pool.integer_i32(0)
                           : terms.size() == 1 ? terms[0]
                                               : pool.add(std::move(terms));
    auto G = driver.integrate(smaller, x, pool);
    if (!G) return std::nullopt;
    kernel::SubsMap back;
    back.emplace(x, pool.pow(x, pool.integer(mpz_class(static_cast<unsigned long>(d)))));
    const ExprId F = pool.mul({pool.rational_i32(1, static_cast<std::int32_t>(d)),
                               kernel::substitute(G->value, back, pool)});
    return kernel::DerivedResult{F, std::move(G->steps)};
  }
  return std::nullopt;
}

StrategyOutcome integrate_in_field(ExprId integrand, ExprId x, ExprPool& pool, std::uint64_t n,
                                   const QPoly& p, const RadicandSplit& s, const Driver& driver) {
  const std::optional<AlgField> field = alg_field_for_radical(n, p);
  if (!field) return StrategyOutcome::not_applicable();
  const std::optional<AlgElem> e = alg_field_from_expr(integrand, n, p, *field, x, pool);
  if (!e) return StrategyOutcome::not_applicable();

  const QPoly c_prime = field::qpoly_derivative(s.c);
  const ExprId p_expr = poly::qpoly_to_expr(p, x, pool);
  std::vector<RewriteStep> steps;
  kernel::IdVec terms;
  std::optional<std::uint64_t> undecided;
  for (std::uint64_t k = 0; k < n && k < e->size(); ++k) {
    const RatFn& ak = (*e)[k];
    if (ak.is_zero()) continue;
    if (k == 0) {
      std::expected<ExprId, IntegrationError> r =
          driver.by_rules(poly::ratfn_to_expr(ak.num, ak.den, x, pool), x, pool, steps);
      if (!r) return StrategyOutcome(std::move(r.error()));
      terms.push_back(*r);
      continue;
    }
    const std::optional<QPoly> dk = rational_part_of_power(s, k, n);
    const std::optional<QPoly> ak_pow = field::qpoly_pow(s.a, k);
    if (!dk || !ak_pow) return StrategyOutcome::not_applicable();
    const QPoly rat = field::qpoly_mul(*ak_pow, *dk);  // y^k = A^k·D_k·v_k
    // v_k′/v_k = (k·C′·D_k − n·C·D_k′)/(n·C·D_k), so (b·v_k)′ = a_k·y^k reads b′ + (v_k′/v_k)·b =
    // a_k·A^k·D_k.
    const mpq_class kq(static_cast<unsigned long>(k)), nq(static_cast<unsigned long>(n));
    const QPoly f_num = field::qpoly_sub(
        field::qpoly_scale(field::qpoly_mul(c_prime, *dk), kq),
        field::qpoly_scale(field::qpoly_mul(s.c, field::qpoly_derivative(*dk)), nq));
    const QPoly f_den = field::qpoly_scale(field::qpoly_mul(s.c, *dk), nq);
    const QRdeDecision decision =
        decide_rational_rde(f_num, f_den, field::qpoly_mul(ak.num, rat), ak.den);
    if (!decision.solved()) {
      // Each component integrates on its own when the whole does, so one proof settles it.
      if (decision.verdict == RdeVerdict::NoSolution && residue_free(ak, k, n, p))
        return StrategyOutcome(IntegrationError::non_elementary(
            fmt::format("∫ {} dx: the Risch differential equation over ℚ(x) for a simple-radical "
                        "component has no rational solution",
                        kernel::ExprDisplay::display(pool, integrand))));
      undecided = k;
      continue;
    }
    const QRdeSolution* b = &decision.solution;
    if (b->first.empty()) continue;
    // k < n ≤ kMaxDenseDegree: both fit 32 bits.
    const ExprId r = pool.rational_i32(static_cast<std::int32_t>(k), static_cast<std::int32_t>(n));
    terms.push_back(
        pool.mul({poly::ratfn_to_expr(b->first, field::qpoly_mul(b->second, rat), x, pool),
                  pool.pow(p_expr, r)}));
  }

  if (undecided) {
    if (std::optional<kernel::DerivedResult> sub =
            by_power_substitution(*e, n, p, x, pool, driver)) {
      kernel::DerivedResult simplified = simplify::simplify(sub->value, pool);
      for (RewriteStep& st : simplified.steps) sub->steps.push_back(std::move(st));
      sub->steps.push_back(RewriteStep{s.step, integrand, simplified.value, {}});
      return StrategyOutcome(kernel::DerivedResult{simplified.value, std::move(sub->steps)});
    }
    return StrategyOutcome(IntegrationError::not_implemented(fmt::format(
        "∫ {} dx: the component of y^{} (y = {}^(1/{})) has no integral of the form b·y^{} with b "
        "rational, and its logarithmic part is not sought",
        kernel::ExprDisplay::display(pool, integrand), *undecided,
        kernel::ExprDisplay::display(pool, p_expr), n, *undecided)));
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

StrategyOutcome simple_radical_risch(ExprId integrand, ExprId x, ExprPool& pool,
                                     const Driver& driver) {
  const auto radical = collect_radical_generators(integrand, x, pool);
  if (!radical) return StrategyOutcome::not_applicable();
  const std::uint64_t n = radical->first;
  // Past the dense limit the field yⁿ = P alone would hold n + 1 coefficients per element.
  if (n < 3 || n > kMaxDenseDegree) return StrategyOutcome::not_applicable();
  const QPoly p = radical->second;
  if (p.degree() < 1) return StrategyOutcome::not_applicable();

  const QPoly g = field::qpoly_gcd(p, field::qpoly_derivative(p));
  if (g.degree() < 1)
    return integrate_in_field(integrand, x, pool, n, p,
                              {field::qpoly_one(), p, {{p, 1}}, "simple_radical_risch"}, driver);

  if (p.leading() != 1) return StrategyOutcome::not_applicable();
  const auto factors = qpoly_squarefree_factor(p);
  if (!factors) return StrategyOutcome::not_applicable();
  QPoly a = field::qpoly_one(), c = field::qpoly_one();
  for (const SquarefreeFactor& f : *factors) {
    if (f.multiplicity >= n) {
      std::optional<QPoly> pw = field::qpoly_pow(f.factor, f.multiplicity / n);
      if (!pw) return StrategyOutcome::not_applicable();
      a = field::qpoly_mul(a, *pw);
    }
    if (f.multiplicity % n != 0) {
      std::optional<QPoly> pw = field::qpoly_pow(f.factor, f.multiplicity % n);
      if (!pw) return StrategyOutcome::not_applicable();
      c = field::qpoly_mul(c, *pw);
    }
  }
  auto m = qpoly_squarefree_factor(c);
  if (!m) return StrategyOutcome::not_applicable();
  return integrate_in_field(
      integrand, x, pool, n, p,
      {std::move(a), std::move(c), std::move(*m), "simple_radical_risch_general"}, driver);
}

}  // namespace corvenna::integrate::risch
