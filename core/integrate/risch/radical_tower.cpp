// corvenna/integrate/risch: the radical strategies of the tower integrator.
#include "core/integrate/risch/radical_tower.hpp"
#include "core/base/stoppable_sort.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include <absl/container/btree_set.h>
#include <flint/fmpq_mpoly.h>
#include <flint/fmpq_poly.h>

#include "core/calculus/diff.hpp"
#include "core/flint/mpoly.hpp"
#include "core/integrate/risch/radical_ext.hpp"
#include "core/integrate/risch/radical_field.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/risch/tower_convert.hpp"
#include "core/integrate/risch/tower_integrate.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/multipoly.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;

namespace {

constexpr std::string_view kResidueCriterionFails =
    "radical-over-transcendental integrand fails the residue criterion (Bronstein, Symbolic "
    "Integration I, ch. 5, eq. 16): R ∤ κ(R) in K[z], so no elementary antiderivative exists";

// The datum of t over its polynomial argument u: u′/u for log, u′ for exp.
RatFn tower_datum(GeneratorKind kind, const QPoly& u) {
  const QPoly du = field::qpoly_derivative(u);
  return kind == GeneratorKind::Log ? RatFn::make(du, u) : RatFn::from_qpoly(du);
}

ExprId sum_of(kernel::IdVec terms, ExprPool& pool) {
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  cancel::sort(terms.begin(), terms.end());
  return pool.add(std::move(terms));
}

ExprId radical_power(ExprId b, std::uint64_t i, std::uint64_t n, ExprPool& pool) {
  return pool.pow(b, pool.rational(mpz_class(static_cast<unsigned long>(i)),
                                   mpz_class(static_cast<unsigned long>(n))));
}

// The generator of the radicand and what the strategies compute with over it.
struct RadicandTower {
  TowerGenerator gen;
  QPoly u;
  RatFn datum;
};

std::optional<RadicandTower> radicand_tower(ExprId b, ExprId x, const ExprPool& pool) {
  const std::vector<TowerGenerator> gens = tower_generators(b, x, pool);
  if (gens.size() != 1) return std::nullopt;
  std::optional<QPoly> u = poly::qpoly_from_expr(gens[0].arg, x, pool);
  if (!u) return std::nullopt;
  RatFn d = tower_datum(gens[0].kind, *u);
  return RadicandTower{gens[0], std::move(*u), std::move(d)};
}

template <TowerKind K>
StrategyOutcome radical_over_transcendental(ExprId f, const RadicalOccurrence& rad,
                                            const RadicandTower& tw, ExprId x, ExprPool& pool,
                                            const Driver& driver) {
  const ExprId t = tw.gen.node;
  const std::optional<TExpr> b = texpr_from_expr(rad.base, x, t, pool);
  if (!b || b->is_zero()) return StrategyOutcome::not_applicable();
  const std::optional<RadicalExtField> field = radical_ext_field(tw.datum, *b, rad.n);
  if (!field) return StrategyOutcome::not_applicable();
  const std::optional<RadElem> a = radext_from_expr<K>(f, rad.n, rad.base, *field, x, t, pool);
  if (!a) return StrategyOutcome::not_applicable();

  if (radical_tower_log_part(*a, *b, t, rad.n, x, pool))
    return IntegrationError::non_elementary(std::string(kResidueCriterionFails));

  const std::optional<TExpr> b_inv = TExpr::recip(*b);
  if (!b_inv) return StrategyOutcome::not_applicable();
  const TExpr q = TExpr::mul(TExpr::derivative<K>(tw.datum, *b), *b_inv);

  kernel::IdVec terms;
  for (std::size_t i = 0; i < a->size(); ++i) {
    const TExpr& ai = (*a)[i];
    if (ai.is_zero()) continue;
    if (i == 0) {
      auto r = driver.integrate(texpr_to_expr(ai, x, t, pool), x, pool);
      if (!r) return StrategyOutcome::not_applicable();
      terms.push_back(r->value);
      continue;
    }
    const TExpr ci = TExpr::mul(TExpr::from_ratfn(RatFn::from_rational(
                                    mpq_class(mpz_class(static_cast<unsigned long>(i)),
                                              mpz_class(static_cast<unsigned long>(rad.n))))),
                                q);
    const std::optional<TExpr> z = solve_tower_rde<K>(tw.datum, ci, ai, std::nullopt);
    if (!z) return StrategyOutcome::not_applicable();
    if (z->is_zero()) continue;
    terms.push_back(
        pool.mul({texpr_to_expr(*z, x, t, pool), radical_power(rad.base, i, rad.n, pool)}));
  }
  const ExprId F = simplify::simplify(sum_of(std::move(terms), pool), pool).value;
  if (!tower_check_antiderivative(F, f, x, pool)) return StrategyOutcome::not_applicable();
  return kernel::DerivedResult{F, kernel::one_step("risch_radical_over_transcendental", f, F)};
}

// The work once exp(η) = E and the radical (n, b) over t (datum d) are chosen.
template <TowerKind K>
StrategyOutcome exp_times_radical(const RatFn& d, ExprId t, ExprId E, const RatFn& eta_prime,
                                  ExprId f, std::uint64_t n, ExprId b, ExprId x, ExprPool& pool) {
  const ExprId e_inv = pool.pow(E, pool.integer_i64(-1));
  ExprId g;
  if (const kernel::Add* s = pool.node(f).as<kernel::Add>(); s != nullptr) {
    const kernel::IdVec args = s->args;  // the pool may grow below
    kernel::IdVec parts;
    for (ExprId term : args)
      parts.push_back(simplify::simplify(pool.mul({term, e_inv}), pool).value);
    cancel::sort(parts.begin(), parts.end());
    g = simplify::simplify(pool.add(std::move(parts)), pool).value;
  } else {
    g = simplify::simplify(pool.mul({f, e_inv}), pool).value;
  }
  if (poly::expr_contains(g, E, pool)) return StrategyOutcome::not_applicable();

  const std::optional<TExpr> bt = texpr_from_expr(b, x, t, pool);
  if (!bt || bt->is_zero()) return StrategyOutcome::not_applicable();
  const std::optional<RadicalExtField> field = radical_ext_field(d, *bt, n);
  if (!field) return StrategyOutcome::not_applicable();
  const RadicalExt ext = RadicalExt::make(d, *bt, n);
  const std::optional<RadElem> gel = radext_from_expr<K>(g, n, b, *field, x, t, pool);
  if (!gel) return StrategyOutcome::not_applicable();

  const std::optional<RadElem> z =
      radical_ext_solve_rde<K>(ext, RadElem{TExpr::from_ratfn(eta_prime)}, *gel);
  if (!z) return StrategyOutcome::not_applicable();
  kernel::IdVec terms;
  for (std::size_t i = 0; i < z->size(); ++i) {
    if ((*z)[i].is_zero()) continue;
    const ExprId zi = texpr_to_expr((*z)[i], x, t, pool);
    terms.push_back(i == 0 ? zi : pool.mul({zi, radical_power(b, i, n, pool)}));
  }
  if (terms.empty()) return StrategyOutcome::not_applicable();
  const ExprId F = simplify::simplify(pool.mul({E, sum_of(std::move(terms), pool)}), pool).value;
  if (!tower_check_antiderivative(F, f, x, pool)) return StrategyOutcome::not_applicable();
  return kernel::DerivedResult{F, kernel::one_step("risch_exp_times_radical_over_tower", f, F)};
}

// The coefficients of z⁰ … zⁿ of R are proportional to constants: every c_k′·c_m − c_k·c_m′ is
// zero. They are polynomials in x here (a coefficient that is not gives no verdict on its pairs).
bool ratios_constant(const std::vector<QPoly>& c, const std::vector<bool>& read) {
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (!read[k]) continue;
    const QPoly dk = field::qpoly_derivative(c[k]);
    for (std::size_t m = k + 1; m < c.size(); ++m) {
      if (!read[m]) continue;
      if (!field::qpoly_sub(field::qpoly_mul(dk, c[m]),
                            field::qpoly_mul(c[k], field::qpoly_derivative(c[m])))
               .empty())
        return false;
    }
  }
  return true;
}

// The polynomials in Q[Y, T, x, Z] of the residue criterion, built from the tower data, and their
// resultants; for the one FLINT call's length.
struct ResidueMpolys {
  static constexpr slong kY = 0, kT = 1, kX = 2, kZ = 3;
  fmpq_mpoly_ctx_t ctx;
  fmpq_mpoly_t e1, e2, l, r1, r;
  ResidueMpolys() {
    fmpq_mpoly_ctx_init(ctx, 4, ORD_LEX);
    for (fmpq_mpoly_struct* p : {e1, e2, l, r1, r}) fmpq_mpoly_init(p, ctx);
  }
  ~ResidueMpolys() {
    for (fmpq_mpoly_struct* p : {e1, e2, l, r1, r}) fmpq_mpoly_clear(p, ctx);
    fmpq_mpoly_ctx_clear(ctx);
  }
  ResidueMpolys(const ResidueMpolys&) = delete;
  ResidueMpolys& operator=(const ResidueMpolys&) = delete;

  // The coefficients' denominators of the t-polynomials, multiplied out: their lcm.
  static QPoly lcm_of_dens(std::span<const RatFnPoly* const> ps) {
    QPoly h = field::qpoly_one();
    for (const RatFnPoly* p : ps)
      for (const RatFn& c : *p)
        if (!c.num.empty() && c.den.size() > 1 && !(c.den == h)) h = qpoly_lcm(h, c.den);
    return h;
  }
  // Adds sign·h·p·Y^y·Z^z to m, p a polynomial in T with coefficients in Q(x) that h clears.
  void add(fmpq_mpoly_t m, const RatFnPoly& p, const QPoly& h, ulong y, ulong z, int sign) {
    fmpq_t c;
    fmpq_init(c);
    ulong e[4] = {y, 0, 0, z};
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (p[k].num.empty()) continue;
      const QPoly q = field::qpoly_mul(p[k].num, field::qpoly_quo(h, p[k].den));
      e[kT] = k;
      for (slong i = 0; i < fmpq_poly_length(q.get()); ++i) {
        fmpq_poly_get_coeff_fmpq(c, q.get(), i);
        if (fmpq_is_zero(c)) continue;
        if (sign < 0) fmpq_neg(c, c);
        e[kX] = static_cast<ulong>(i);
        fmpq_mpoly_push_term_fmpq_ui(m, c, e, ctx);
      }
    }
    fmpq_clear(c);
  }
  void finish(fmpq_mpoly_t m) {
    fmpq_mpoly_sort_terms(m, ctx);
    fmpq_mpoly_combine_like_terms(m, ctx);
  }
};

// r = res_v(p, q) up to its sign when q has degree 1 in v: Σ_k p_k·(−q₀)^k·q₁^(d−k) for
// p = Σ_{k≤d} p_k·v^k and q = q₁·v + q₀, i.e. q₁^d·p(−q₀/q₁), the Sylvester determinant without
// FLINT's general resultant (whose split into coefficients of v costs more than this). False when q
// is not of degree 1 in v.
bool resultant_by_linear(fmpq_mpoly_t r, const fmpq_mpoly_t p, const fmpq_mpoly_t q, slong v,
                         const fmpq_mpoly_ctx_t ctx) {
  if (fmpq_mpoly_degree_si(q, v, ctx) != 1) return false;
  const slong d = std::max<slong>(fmpq_mpoly_degree_si(p, v, ctx), 0);
  const slong vars[] = {v};
  std::vector<fmpq_mpoly_struct> t(static_cast<std::size_t>(2 * d + 7));
  for (fmpq_mpoly_struct& m : t) fmpq_mpoly_init(&m, ctx);
  fmpq_mpoly_struct *q1 = &t[0], *mq0 = &t[1], *pk = &t[2], *term = &t[3], *sum = &t[4];
  fmpq_mpoly_struct* pow_q0 = &t[5];             // (−q₀)^k, k ≤ d
  fmpq_mpoly_struct* pow_q1 = &t[6 + d];         // q₁^k, k ≤ d
  ulong one = 1, zero = 0;
  fmpq_mpoly_get_coeff_vars_ui(q1, q, vars, &one, 1, ctx);
  fmpq_mpoly_get_coeff_vars_ui(mq0, q, vars, &zero, 1, ctx);
  fmpq_mpoly_neg(mq0, mq0, ctx);
  fmpq_mpoly_one(pow_q0, ctx);
  fmpq_mpoly_one(pow_q1, ctx);
  for (slong k = 1; k <= d; ++k) {
    fmpq_mpoly_mul(pow_q0 + k, pow_q0 + k - 1, mq0, ctx);
    fmpq_mpoly_mul(pow_q1 + k, pow_q1 + k - 1, q1, ctx);
  }
  for (slong k = 0; k <= d; ++k) {
    const ulong e = static_cast<ulong>(k);
    fmpq_mpoly_get_coeff_vars_ui(pk, p, vars, &e, 1, ctx);
    if (fmpq_mpoly_is_zero(pk, ctx)) continue;
    fmpq_mpoly_mul(term, pk, pow_q0 + k, ctx);
    fmpq_mpoly_mul(term, term, pow_q1 + (d - k), ctx);
    fmpq_mpoly_add(sum, sum, term, ctx);
  }
  fmpq_mpoly_swap(r, sum, ctx);
  for (fmpq_mpoly_struct& m : t) fmpq_mpoly_clear(&m, ctx);
  return true;
}

// res_v(a, b) up to sign: by the linear factor's formula when a or b has degree 1 in v (the usual
// shape here: E1 is linear in Y for a square root, L linear in T for one pole), else FLINT's.
bool residue_resultant(fmpq_mpoly_t r, const fmpq_mpoly_t a, const fmpq_mpoly_t b, slong v,
                       const fmpq_mpoly_ctx_t ctx) {
  return resultant_by_linear(r, b, a, v, ctx) || resultant_by_linear(r, a, b, v, ctx) ||
         fmpq_mpoly_resultant(r, a, b, v, ctx) != 0;
}

// Whether the residue criterion holds when R is computed on the polynomials the tower data spell:
// E1 = Σ A_j·Y^j − Z·D(L) with D(L) by the tower's derivation, E2 = den(b)·Yⁿ − num(b), and L, each
// with its x-denominators cleared. The numerators read from the expressions are the same times
// factors in Q(x), so their R is this one times a factor in Q(x), which changes no ratio of its
// coefficients. False also when t is not exp(u) or log(u) with u ∈ Q[x], or FLINT gives up.
bool residue_ratios_constant(std::span<const std::pair<std::size_t, RatFnPoly>> A,
                             const RatFnPoly& L, const TExpr& b, ExprId t, std::uint64_t n,
                             ExprId x, const ExprPool& pool) {
  const kernel::Func* tf = pool.node(t).as<kernel::Func>();
  if (tf == nullptr || tf->args.size() != 1 || (tf->name != "exp" && tf->name != "log"))
    return false;
  const std::optional<QPoly> u = poly::qpoly_from_expr(tf->args[0], x, pool);
  if (!u || u->empty()) return false;
  const bool is_exp = tf->name == "exp";
  const QPoly du = field::qpoly_derivative(*u);
  const RatFnPoly DL = is_exp ? texpr_coeffs_derivative_exp(L, RatFn::from_qpoly(du))
                              : texpr_coeffs_derivative_log(L, RatFn::make(du, *u));

  ResidueMpolys m;
  std::vector<const RatFnPoly*> e1_parts{&DL};
  for (const auto& [j, num] : A) e1_parts.push_back(&num);
  const QPoly h1 = ResidueMpolys::lcm_of_dens(e1_parts);
  for (const auto& [j, num] : A) m.add(m.e1, num, h1, j, 0, 1);
  m.add(m.e1, DL, h1, 0, 1, -1);
  m.finish(m.e1);
  const RatFnPoly* e2_parts[] = {&b.num, &b.den};
  const QPoly h2 = ResidueMpolys::lcm_of_dens(e2_parts);
  m.add(m.e2, b.den, h2, n, 0, 1);
  m.add(m.e2, b.num, h2, 0, 0, -1);
  m.finish(m.e2);
  const RatFnPoly* l_parts[] = {&L};
  m.add(m.l, L, ResidueMpolys::lcm_of_dens(l_parts), 0, 0, 1);
  m.finish(m.l);
  if (!residue_resultant(m.r1, m.e1, m.e2, ResidueMpolys::kY, m.ctx)) return false;
  if (!residue_resultant(m.r, m.r1, m.l, ResidueMpolys::kT, m.ctx)) return false;

  std::vector<QPoly> c(n + 1);
  fmpq_t v;
  fmpq_init(v);
  ulong e[4];
  for (slong i = 0; i < fmpq_mpoly_length(m.r, m.ctx); ++i) {
    fmpq_mpoly_get_term_exp_ui(e, m.r, i, m.ctx);
    if (e[ResidueMpolys::kZ] > n) continue;
    fmpq_mpoly_get_term_coeff_fmpq(v, m.r, i, m.ctx);
    fmpq_poly_struct* ck = c[e[ResidueMpolys::kZ]].get();
    const auto kx = static_cast<slong>(e[ResidueMpolys::kX]);
    fmpq_t w;
    fmpq_init(w);
    fmpq_poly_get_coeff_fmpq(w, ck, kx);
    fmpq_add(w, w, v);
    fmpq_poly_set_coeff_fmpq(ck, kx, w);
    fmpq_clear(w);
  }
  fmpq_clear(v);
  return ratios_constant(c, std::vector<bool>(n + 1, true));
}

// e in x and T once t is replaced by T.
ExprId in_symbol(ExprId e, ExprId t, ExprId T, ExprPool& pool) {
  return kernel::substitute(e, kernel::SubsMap{{t, T}}, pool);
}

}  // namespace

std::optional<RadicalOccurrence> single_radical_over_tower(ExprId e, ExprId x,
                                                           const ExprPool& pool) {
  const IntegrandShape s = classify_integrand(e, x, pool);
  if (!s.one_radical()) return std::nullopt;
  return RadicalOccurrence{s.radical_n, s.radicand};
}

// ---- Radical over a transcendental tower --------------------------------------------------------

StrategyOutcome risch_radical_over_transcendental(ExprId f, ExprId x, ExprPool& pool,
                                                  const Driver& driver) {
  const std::optional<RadicalOccurrence> rad = single_radical_over_tower(f, x, pool);
  if (!rad) return StrategyOutcome::not_applicable();
  const std::optional<RadicandTower> tw = radicand_tower(rad->base, x, pool);
  if (!tw) return StrategyOutcome::not_applicable();
  return tw->gen.kind == GeneratorKind::Exp
             ? radical_over_transcendental<TowerKind::Exp>(f, *rad, *tw, x, pool, driver)
             : radical_over_transcendental<TowerKind::Log>(f, *rad, *tw, x, pool, driver);
}

bool radical_tower_log_part(std::span<const TExpr> a, const TExpr& b, ExprId t, std::uint64_t n,
                            ExprId x, ExprPool& pool) {
  const kernel::Func* tf = pool.node(t).as<kernel::Func>();
  const bool is_exp = tf != nullptr && tf->name == "exp";

  // The lcm L of the denominators, a polynomial in t.
  RatFnPoly L{RatFn::from_i64(1)};
  for (const TExpr& aj : a) {
    if (aj.is_zero()) continue;
    // Denominators are monic: lcm(1, D) = D and lcm(L, L) = L, without a gcd.
    if (L.size() == 1 || aj.den == L) {
      if (L.size() == 1) L = aj.den;
      continue;
    }
    RatFnPoly g = std::get<0>(ratfnpoly_ext_gcd(L, aj.den));
    L = ratfnpoly_divrem(ratfnpoly_mul(L, aj.den), g).first;
  }
  if (ratfnpoly_degree(L) < 1) return false;
  RatFnPoly Lt;
  for (std::size_t k = 1; k < L.size(); ++k)
    Lt.push_back(RatFn::mul(RatFn::from_i64(static_cast<std::int64_t>(k)), L[k]));
  Lt = ratfnpoly_trim(std::move(Lt));
  // L′ is a non-zero constant when L is linear, so only a longer L can have a repeated factor.
  if (ratfnpoly_degree(L) >= 2 && ratfnpoly_degree(std::get<0>(ratfnpoly_ext_gcd(L, Lt))) >= 1)
    return false;
  if (is_exp && L[0].is_zero()) return false;

  // A_j = a_j·L, the numerators over L.
  std::vector<std::pair<std::size_t, RatFnPoly>> A;
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (a[j].is_zero()) continue;
    RatFnPoly num = a[j].num;
    if (a[j].den != L) {  // over L itself the quotient is 1
      auto [quo, rem] = ratfnpoly_divrem(L, a[j].den);
      if (!ratfnpoly_trim(std::move(rem)).empty()) return false;
      num = ratfnpoly_mul(num, quo);
    }
    A.emplace_back(j, std::move(num));
  }
  if (A.empty()) return false;
  // The criterion holding on the polynomials themselves settles it: the verdict below is the same
  // up to a factor in Q(x), or none. Only a failure is decided there.
  if (residue_ratios_constant(A, L, b, t, n, x, pool)) return false;

  auto dt = calculus::diff(pool, t, x);
  if (!dt) return false;
  const ExprId t_prime = simplify::simplify(dt->value, pool).value;
  const ExprId T = pool.symbol("$p1_t$", kernel::Domain::Complex);
  const ExprId Y = pool.symbol("$p1_y$", kernel::Domain::Complex);
  const ExprId Z = pool.symbol("$p1_z$", kernel::Domain::Complex);
  const ExprId L_expr = in_symbol(ratfnpoly_to_expr(L, x, t, pool), t, T, pool);
  const ExprId b_expr = in_symbol(texpr_to_expr(b, x, t, pool), t, T, pool);
  const ExprId tp_expr = in_symbol(t_prime, t, T, pool);

  kernel::IdVec terms;
  for (const auto& [j, num] : A) {
    const ExprId Aj = in_symbol(ratfnpoly_to_expr(num, x, t, pool), t, T, pool);
    terms.push_back(
        j == 0 ? Aj : pool.mul({Aj, pool.pow(Y, pool.integer_i64(static_cast<std::int64_t>(j)))}));
  }
  const ExprId P = terms.size() == 1 ? terms[0] : sum_of(std::move(terms), pool);

  auto dLx = calculus::diff(pool, L_expr, x);
  auto dLT = calculus::diff(pool, L_expr, T);
  if (!dLx || !dLT) return false;
  const ExprId DL = sum_of({dLx->value, pool.mul({dLT->value, tp_expr})}, pool);
  const ExprId minus_one = pool.integer_i64(-1);
  const ExprId E1 = sum_of({P, pool.mul({minus_one, Z, DL})}, pool);
  const ExprId E2 = sum_of({pool.pow(Y, pool.integer(mpz_class(static_cast<unsigned long>(n)))),
                            pool.mul({minus_one, b_expr})},
                           pool);
  // R = res_T(res_Y(E1, E2), L) over Z, on the numerators, both resultants in one FLINT context;
  // a numerator that is not a polynomial over Z gives no verdict.
  const ExprId polys[] = {expr_num_den(E1, pool).first, expr_num_den(E2, pool).first,
                          expr_num_den(L_expr, pool).first};
  absl::btree_set<ExprId> symbols{x, T, Y, Z};
  for (ExprId p : polys) kernel::collect_free_symbols(pool, p, symbols);
  const poly::VarList vars(symbols.begin(), symbols.end());
  const auto at = [&vars](ExprId v) {
    return static_cast<std::size_t>(std::find(vars.begin(), vars.end(), v) - vars.begin());
  };
  const flint::FlintMpolyCtx ctx(vars.size());
  std::vector<flint::FlintMpoly> fp;
  for (ExprId p : polys) {
    auto terms = poly::multipoly_from_expr_rec(p, vars, pool);
    if (!terms) return false;
    fp.push_back(poly::MultiPoly(vars, std::move(*terms)).to_flint_mpoly(ctx));
  }
  const std::optional<flint::FlintMpoly> R1 = fp[0].resultant(fp[1], at(Y));
  if (!R1) return false;
  const std::optional<flint::FlintMpoly> R = R1->resultant(fp[2], at(T));
  if (!R) return false;

  // R | κ(R) exactly when every ratio c_m/c_k of its coefficients is constant, i.e. when each
  // c_k′·c_m − c_k·c_m′ vanishes; the coefficients (of z⁰ … zⁿ) are polynomials in x, so that is
  // decided exactly. A coefficient that holds another symbol gives no verdict on its pairs.
  const std::size_t ix = at(x), iz = at(Z);
  std::vector<QPoly> c(n + 1);
  std::vector<bool> read(n + 1, true);
  for (const auto& [e, v] : R->to_terms()) {
    const std::uint64_t kz = iz < e.size() ? e[iz] : 0;
    if (kz > n) continue;
    for (std::size_t i = 0; i < e.size(); ++i)
      if (i != ix && i != iz && e[i] != 0) read[kz] = false;
    const std::int64_t kx = ix < e.size() ? e[ix] : 0;
    QPoly& ck = c[kz];
    ck.set_coeff(kx, ck.coeff(kx) + mpq_class(v));
  }
  return !ratios_constant(c, read);
}

// ---- Exponential times a radical over a tower ---------------------------------------------------

StrategyOutcome try_exp_times_radical_over_tower(ExprId f, ExprId x, ExprPool& pool,
                                                 const Driver&) {
  const std::optional<RadicalOccurrence> rad = single_radical_over_tower(f, x, pool);
  if (!rad) return StrategyOutcome::not_applicable();
  const std::vector<TowerGenerator> gens = tower_generators(rad->base, x, pool);
  if (gens.size() != 1) return StrategyOutcome::not_applicable();
  const TowerGenerator& G = gens[0];

  std::optional<ExprId> eta;
  std::optional<QPoly> eta_poly;
  for (const TowerGenerator& g : tower_generators(f, x, pool)) {
    if (g.kind != GeneratorKind::Exp || g.node == G.node) continue;
    std::optional<QPoly> p = poly::qpoly_from_expr(g.arg, x, pool);
    if (!p) continue;
    if (eta) return StrategyOutcome::not_applicable();
    eta = g.arg;
    eta_poly = std::move(p);
  }
  if (!eta) return StrategyOutcome::not_applicable();
  const ExprId E = pool.func("exp", {*eta});
  const RatFn eta_prime = RatFn::from_qpoly(field::qpoly_derivative(*eta_poly));

  const std::optional<RadicandTower> tw = radicand_tower(rad->base, x, pool);
  if (!tw) return StrategyOutcome::not_applicable();
  return tw->gen.kind == GeneratorKind::Log
             ? exp_times_radical<TowerKind::Log>(tw->datum, tw->gen.node, E, eta_prime, f, rad->n,
                                                 rad->base, x, pool)
             : exp_times_radical<TowerKind::Exp>(tw->datum, tw->gen.node, E, eta_prime, f, rad->n,
                                                 rad->base, x, pool);
}

}  // namespace corvenna::integrate::risch
