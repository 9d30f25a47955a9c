// The dispatcher's branches over extensions of Q(x): a polynomial in one logarithm, one square
// root, an n-th root and a sum of two square roots of polynomials. Each splits y′ + k·η′·y = c
// along a basis of its extension into equations over Q(x), or solves it in the algebraic function
// field directly (Bronstein, Symbolic Integration I, §6.1 over the base field).
#include <algorithm>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/detail/exp_case_detail.hpp"
#include "core/integrate/risch/exp_case.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/kernel/display.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;

namespace {

using detail::finish_exp_term;
using detail::sum_of_terms;
using detail::undecided_rde;
using kernel::to_plain;
using poly::qpoly_to_expr;

// Relies on the zero polynomial being stored with no coefficients; the denominator plays no part,
// so 0/q counts as zero whatever q is.
bool is_zero_frac(const QPoly& num) { return num.empty(); }

// The quotient is interned as num·den⁻¹ and left unsimplified; den must not be zero, since nothing
// here tests it.
ExprId over(ExprId num, ExprId den, ExprPool& pool) {
  return pool.mul({num, pool.pow(den, pool.integer_i32(-1))});
}

// Radicands once each, first occurrence first (equal after trimming).
template <typename T, typename Radicand>
void drop_repeated(std::vector<T>& list, Radicand radicand) {
  // An entry is compared before it is moved, so its radicand is still intact when it is read. A
  // repeated entry goes as a whole: of two SqrtRadicals over one radicand, only the first one's
  // node survives and later stands for the root.
  std::vector<T> kept;
  for (T& entry : list) {
    bool seen = false;
    for (const T& k : kept) seen = seen || radicand(k) == radicand(entry);
    if (!seen) kept.push_back(std::move(entry));
  }
  list = std::move(kept);
}

// A NonElementary error is a claim of proof, so it belongs only behind a NoSolution verdict; an
// equation left open goes through undecided_rde instead.
ExpBranchResult no_solution(std::string text) {
  return std::unexpected(IntegrationError::non_elementary(std::move(text)));
}

// Whether p is the square of a polynomial over Q (x² + 2x + 1): then √p is rational, A + B·√p
// does not split into two independent parts, and no equation over Q(x)(√p) proves anything.
bool is_square_poly(const QPoly& p) {
  // The leading coefficient of a square is itself a rational square, so 2x² is turned away here
  // without factoring.
  if (!field::rational_sqrt(p.leading())) return false;
  const auto factors = qpoly_squarefree_factor(p);
  // All multiplicities must be even: (x + 1)² passes, x·(x + 1)² fails on the factor x. A
  // factorization that could not be done also answers true, which steers the caller to "undecided"
  // rather than to an unproved refusal.
  return !factors || std::all_of(factors->begin(), factors->end(), [](const SquarefreeFactor& f) {
    return f.multiplicity % 2 == 0;
  });
}

// The integrand of a term, as the refusals show it.
std::string term_text(ExprId c, std::int64_t k, const ExprPool& pool) {
  return fmt::format("{} · exp(η)^{}", to_plain(c, pool), k);
}

}  // namespace

// ---- a polynomial in one logarithm
// ----------------------------------------------------------------

ExpBranchResult risch_exp_poly_in_log(ExprId dependent, ExprId free, ExprId e, ExprId c,
                                      std::int64_t k, const QPoly& eta_prime, ExprId x,
                                      ExprPool& pool, std::vector<RewriteStep>& steps) {
  // Here, as in the other branches, nullopt means the coefficient has another shape and lets the
  // dispatcher try its next branch; a value or an error ends the dispatch.
  std::vector<TowerGenerator> gens;
  collect_tower_generators(dependent, x, pool, gens);
  const TowerGenerator* log = nullptr;
  std::size_t logs = 0;
  for (const TowerGenerator& g : gens) {
    // With an exponential in the coefficient, the a_j would not all lie in Q(x), which the
    // equations below need.
    if (g.kind == GeneratorKind::Exp) return std::nullopt;
    ++logs;
    log = &g;
  }
  if (logs != 1) return std::nullopt;
  const ExprId L = log->node;
  const ExprId u = log->arg;
  auto coeffs = generator_coefficients(dependent, L, pool);
  if (!coeffs) return std::nullopt;
  auto du = calculus::diff(pool, u, x);
  if (!du) return std::nullopt;
  const ExprId u_prime = simplify::simplify(du->value, pool).value;
  // For L = log(x² + 1) this is 2x/(x² + 1). It has to be read as a fraction over Q(x), because it
  // multiplies every b_j carried down to a lower equation.
  const ExprId log_derivative =
      simplify::simplify(over(u_prime, u, pool), pool).value;  // u′/u, the derivative of L
  auto dl = poly::fraction_from_expr(log_derivative, x, pool);
  if (!dl) return std::nullopt;

  // With y = Σ b_j·L^j: b_j′ + k·η′·b_j = a_j − (j + 1)·(u′/u)·b_(j+1), from the top down.
  const QPoly f = qpoly_scale(eta_prime, mpq_class(k));
  // Entry j is the coefficient of L^j. The list is changed in place: by the time a[j] is read it
  // already holds the contribution of b_(j+1).
  std::vector<ExprId>& a = *coeffs;
  const std::size_t n = a.size() - 1;
  std::vector<QRdeSolution> b(n + 1);
  // The test decrements j, so the body sees n, …, 0 without the unsigned index wrapping. Example
  // with k = 1, η′ = 1 and c = log(x) + 1/x: a_1 = 1 gives b_1 = 1, the fold −1/x turns a_0 = 1/x
  // into 0, b_0 is 0, and the answer is log(x)·exp(η).
  for (std::size_t j = n + 1; j-- > 0;) {
    auto aj = poly::ratfn_from_expr(simplify::simplify(a[j], pool).value, x, pool);
    if (!aj)
      return std::unexpected(IntegrationError::not_implemented(fmt::format(
          "poly-in-log RDE: coefficient of θ^{} is not rational in {}", j, to_plain(x, pool))));
    QRdeDecision bj = decide_rational_rde_poly(f, aj->num, aj->den);
    if (bj.verdict == RdeVerdict::NoSolution)
      return no_solution(
          fmt::format("poly-in-log RDE: no rational solution at degree {} for ∫ {} · exp(η)^{} dx",
                      j, to_plain(c, pool), k));
    // Kept apart from NoSolution: the solver stopped without an answer, which says nothing about
    // the integral.
    if (!bj.solved())
      return std::unexpected(
          undecided_rde(fmt::format("poly-in-log RDE at degree {}", j), term_text(c, k, pool)));
    b[j] = std::move(bj.solution);
    // There is no lower equation to feed, and j − 1 would wrap around.
    if (j == 0) continue;
    // P/Q is j·(u′/u)·b_j, subtracted from the right side one degree below. For u = x, j = 2 and
    // b_2 = x, P = 2x and Q = x, so a_1 changes by −2.
    const QPoly P = qpoly_scale(qpoly_mul(dl->first, b[j].first), mpq_class(static_cast<long>(j)));
    const QPoly Q = qpoly_mul(dl->second, b[j].second);
    const ExprId fold = pool.mul(
        {pool.integer_i32(-1), over(qpoly_to_expr(P, x, pool), qpoly_to_expr(Q, x, pool), pool)});
    a[j - 1] = pool.add({a[j - 1], fold});
  }

  kernel::IdVec terms;
  for (std::size_t j = 0; j <= n; ++j) {
    const QPoly& num = b[j].first;
    if (num.empty()) continue;
    const QPoly& den = b[j].second;
    // A denominator of exactly 1 is left out, so that a polynomial coefficient is not written with
    // a factor 1⁻¹.
    const ExprId coeff = den == field::qpoly_one()
                             ? qpoly_to_expr(num, x, pool)
                             : over(qpoly_to_expr(num, x, pool), qpoly_to_expr(den, x, pool), pool);
    if (j == 0)
      terms.push_back(coeff);
    else if (j == 1)
      terms.push_back(pool.mul({coeff, L}));
    else
      terms.push_back(pool.mul({coeff, pool.pow(L, pool.integer_i64(static_cast<long>(j)))}));
  }
  // The equations were solved for the part of c that depends on x, so the constant factor free and
  // the power e = θ^k are handed over only now.
  return finish_exp_term("risch_exp_poly_in_log", sum_of_terms(terms, pool), free, e, c, pool,
                         steps);
}

// ---- one square root of a polynomial
// ---------------------------------------------------------------

ExpBranchResult risch_exp_sqrt_poly(ExprId dependent, ExprId free, ExprId e, ExprId c,
                                    std::int64_t k, const QPoly& eta_prime, ExprId x,
                                    ExprPool& pool, std::vector<RewriteStep>& steps) {
  std::vector<SqrtRadical> radicals;
  collect_sqrt_poly_radicals(dependent, x, pool, radicals);
  drop_repeated(radicals, [](const SqrtRadical& r) -> const QPoly& { return r.first; });
  // Two nodes over one radicand count as one radical after the repeats are dropped; two different
  // radicands are left to risch_exp_compositum_poly.
  if (radicals.size() != 1) return std::nullopt;
  const QPoly& p = radicals.front().first;
  const ExprId r = radicals.front().second;
  // Writes the coefficient as a + b·√p with a and b in Q(x). Differentiation keeps the two parts
  // apart, so each gets an equation of its own.
  auto split = quad_elem_from_expr(dependent, r, p, x, pool);
  if (!split) return std::nullopt;

  // Both equations report through this. For a p that is not a square, 1 and √p are independent
  // over Q(x), so one part without a solution is enough to refuse the whole term.
  const auto fail = [&](RdeVerdict v) -> ExpBranchResult {
    const std::string radicand = to_plain(qpoly_to_expr(p, x, pool), pool);
    if (v == RdeVerdict::NoSolution && !is_square_poly(p))
      return no_solution(
          fmt::format("the Risch DE over ℚ(x)(√({})) for ∫ {} · exp(η)^{} dx has no rational solution",
                      radicand, to_plain(c, pool), k));
    return std::unexpected(undecided_rde(fmt::format("the Risch DE over ℚ(x)(√({}))", radicand),
                                         term_text(c, k, pool)));
  };
  const QPoly f = qpoly_scale(eta_prime, mpq_class(k));
  const QRdeDecision d0 = decide_rational_rde_poly(f, split->a.num, split->a.den);
  if (!d0.solved()) return fail(d0.verdict);
  // (y₁·√p)′ = (y₁′ + p′/(2p)·y₁)·√p.
  const QPoly two_p = qpoly_scale(p, mpq_class(2));
  // The factor f + p′/(2p) is passed as the single fraction (2p·f + p′)/(2p). For p = x and f = 1
  // it is (2x + 1)/(2x); with b = (2x + 1)/(2x) the solution is y₁ = 1, which gives √x·exp(η).
  const QRdeDecision d1 =
      decide_rational_rde(field::qpoly_add(qpoly_mul(two_p, f), field::qpoly_derivative(p)), two_p,
                          split->b.num, split->b.den);
  if (!d1.solved()) return fail(d1.verdict);
  const QRdeSolution* y0 = &d0.solution;
  const QRdeSolution* y1 = &d1.solution;

  kernel::IdVec terms;
  if (!is_zero_frac(y0->first))
    terms.push_back(poly::ratfn_to_expr(y0->first, y0->second, x, pool));
  // r is the root node found in the coefficient, so the answer spells the root as the integrand
  // does.
  if (!is_zero_frac(y1->first))
    terms.push_back(pool.mul({poly::ratfn_to_expr(y1->first, y1->second, x, pool), r}));
  return finish_exp_term("risch_exp_sqrt_poly", sum_of_terms(terms, pool), free, e, c, pool, steps);
}

// ---- an n-th root of a polynomial, n ≥ 3
// -----------------------------------------------------------

ExpBranchResult risch_exp_radical_poly(ExprId dependent, ExprId free, ExprId e, ExprId c,
                                       std::int64_t k, const QPoly& eta_prime, ExprId x,
                                       ExprPool& pool, std::vector<RewriteStep>& steps) {
  auto gen = collect_radical_generators(dependent, x, pool);
  if (!gen) return std::nullopt;
  const std::uint64_t n = gen->first;
  const QPoly& p = gen->second;
  // Past the dense limit the field y^n = p would carry that many coefficients per element.
  if (n < 3 || n > kMaxDenseDegree || p.degree() <= 0) return std::nullopt;
  const QPoly dp = field::qpoly_derivative(p);
  // A non-constant p without repeated factors makes yⁿ − p irreducible over Q(x), so 1, y, …,
  // y^(n−1) are independent and the coordinates can be solved one by one. With p = x² and n = 4
  // that fails, since y⁴ − x² = (y² − x)(y² + x).
  if (field::qpoly_gcd(p, dp).degree() > 0) return std::nullopt;
  auto field = alg_field_for_radical(n, p);
  if (!field) return std::nullopt;
  auto g = alg_field_from_expr(dependent, n, p, *field, x, pool);
  if (!g) return std::nullopt;

  const ExprId P = qpoly_to_expr(p, x, pool);
  const QPoly f = qpoly_scale(eta_prime, mpq_class(k));
  const QPoly n_p = qpoly_scale(p, mpq_class(static_cast<long>(n)));
  // Numerator part shared by all powers i ≥ 1: f + (i/n)·p′/p = (n·p·f + i·p′)/(n·p). For n = 3, p
  // = x, f = 1 and i = 1 this is (3x + 1)/(3x).
  const QPoly n_p_f = qpoly_mul(n_p, f);
  kernel::IdVec terms;
  for (std::size_t i = 0; i < g->size() && i < n; ++i) {
    const RatFn& gi = (*g)[i];
    // The zero function solves the equation of a zero coordinate, so that power of y adds nothing
    // to the answer.
    if (is_zero_frac(gi.num)) continue;
    // (v·y^i)′ = (v′ + (i/n)·(p′/p)·v)·y^i.
    const QRdeDecision v =
        i == 0 ? decide_rational_rde_poly(f, gi.num, gi.den)
               : decide_rational_rde(
                     field::qpoly_add(n_p_f, qpoly_scale(dp, mpq_class(static_cast<long>(i)))), n_p,
                     gi.num, gi.den);
    // No test for a square is needed as in the square root branch: the gcd check above has already
    // made the powers of y independent, so one coordinate without a solution refuses the term.
    if (v.verdict == RdeVerdict::NoSolution)
      return no_solution(fmt::format(
          "the Risch DE over ℚ(x)({}^(1/{})) for ∫ {} · exp(η)^{} dx has no rational solution",
          to_plain(P, pool), n, to_plain(c, pool), k));
    if (!v.solved())
      return std::unexpected(undecided_rde(
          fmt::format("the Risch DE over ℚ(x)({}^(1/{}))", to_plain(P, pool), n),
          term_text(c, k, pool)));
    const ExprId vi = poly::ratfn_to_expr(v.solution.first, v.solution.second, x, pool);
    // y^i is written as a rational power of the radicand: P^(2/3) for n = 3 and i = 2.
    terms.push_back(i == 0 ? vi
                           : pool.mul({vi, pool.pow(P, pool.rational_i64(static_cast<long>(i),
                                                                         static_cast<long>(n)))}));
  }
  return finish_exp_term("risch_exp_radical_poly", sum_of_terms(terms, pool), free, e, c, pool,
                         steps);
}

// ---- a sum of two square roots of polynomials
// ------------------------------------------------------

ExpBranchResult risch_exp_compositum_poly(ExprId dependent, ExprId free, ExprId e, ExprId c,
                                          std::int64_t k, const QPoly& eta_prime, ExprId x,
                                          ExprPool& pool, std::vector<RewriteStep>& steps) {
  std::vector<QPoly> radicands;
  collect_sqrt_radicands(dependent, x, pool, radicands);
  // After this p and q differ, which the field below depends on: its constant term (p − q)² is
  // then not zero, so θ can be inverted and (p − q)/θ = √p − √q makes sense.
  drop_repeated(radicands, [](const QPoly& r) -> const QPoly& { return r; });
  if (radicands.size() != 2) return std::nullopt;
  const QPoly& p = radicands[0];
  const QPoly& q = radicands[1];
  // θ = √p + √q: θ⁴ − 2(p + q)·θ² + (p − q)² = 0.
  const QPoly diff = field::qpoly_sub(p, q);
  // The coefficients run from the constant term up to θ⁴. For p = x and q = x + 1 they are 1, 0,
  // −4x − 2, 0, 1.
  const AlgField field = AlgField::make({qpoly_mul(diff, diff),
                                         {},
                                         qpoly_scale(field::qpoly_add(p, q), mpq_class(-2)),
                                         {},
                                         field::qpoly_one()});
  const auto image = [](const std::array<RatFn, 4>& a) { return AlgElem(a.begin(), a.end()); };
  // Each root is expressed in powers of θ through √p = (θ + (p − q)/θ)/2; exchanging p and q gives
  // the other root.
  const AlgElem sqrt_p = image(sqrt_in_compositum(p, q));
  const AlgElem sqrt_q = image(sqrt_in_compositum(q, p));
  auto g = alg_field_from_expr_compositum(dependent, x, pool, p, q, sqrt_p, sqrt_q, field);
  if (!g) return std::nullopt;
  // The derivative of a power of θ generally mixes several powers, so the coordinates cannot be
  // solved separately as in the single-radical branches, and the whole element goes to the solver
  // at once.
  auto u =
      solve_alg_rde_ratfn_coeff(field, RatFn::from_qpoly(qpoly_scale(eta_prime, mpq_class(k))), *g);
  // The solver tries a bounded family of denominators and degrees: its "none" proves nothing.
  if (!u)
    return std::unexpected(
        undecided_rde("the coupled Risch DE over ℚ(x)(√p+√q)", term_text(c, k, pool)));

  // The expression θ stands for. It must stay the sum the field was built from, because the
  // coordinates of u are read as coefficients of its powers.
  const ExprId s = pool.add({pool.func("sqrt", {qpoly_to_expr(p, x, pool)}),
                             pool.func("sqrt", {qpoly_to_expr(q, x, pool)})});
  kernel::IdVec terms;
  // The answer stays a polynomial in √p + √q: coordinate i is multiplied by s^i and is not split
  // back into separate roots.
  for (std::size_t i = 0; i < u->size(); ++i) {
    const RatFn& ui = (*u)[i];
    if (is_zero_frac(ui.num)) continue;
    const ExprId vi = poly::ratfn_to_expr(ui.num, ui.den, x, pool);
    terms.push_back(i == 0 ? vi
                           : pool.mul({vi, pool.pow(s, pool.integer_i64(static_cast<long>(i)))}));
  }
  return finish_exp_term("risch_exp_compositum_poly", sum_of_terms(terms, pool), free, e, c, pool,
                         steps);
}

}  // namespace corvenna::integrate::risch
