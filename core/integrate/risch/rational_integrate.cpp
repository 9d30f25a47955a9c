// corvenna/integrate/risch: integration of rational functions over Q (see the header).
#include "core/integrate/risch/rational_integrate.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/field/kpoly.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/multipoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/flint/long_calls.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;
using field::qpoly_one;
using field::RatFn;
using namespace poly;  // the QPoly routines and the expression conversions

namespace {

// The lcm of 1 and every coefficient denominator of the given polynomials.
mpz_class denominator_lcm(std::initializer_list<const QPoly*> ps) {
  mpz_class l = 1;
  mpz_class d;
  for (const QPoly* p : ps) {  // the lcm of p's coefficient denominators is its denominator
    fmpz_get_mpz(d.get_mpz_t(), fmpq_poly_denref(p->get()));
    mpz_lcm(l.get_mpz_t(), l.get_mpz_t(), d.get_mpz_t());
  }
  return l;
}

mpq_class from_u64(std::uint64_t m) { return mpq_class(static_cast<unsigned long>(m)); }

ExprId log_of(ExprId u, ExprPool& pool) { return pool.func("log", {u}); }

// The integer polynomial res_x(L·(a − z·a′), L2·f) in z (L, L2 clearing the denominators), by
// FLINT's resultant in x over Z[x, z] built from the coefficients; absent when FLINT gives up or
// the resultant is constant in z.
std::optional<UniPoly> log_resultant(const QPoly& a, const QPoly& f, const QPoly& fp, ExprId z,
                                     ExprPool& pool) {
  const mpq_class l(denominator_lcm({&a, &fp})), l2(denominator_lcm({&f}));
  // x^i·z^j has the exponent vector (i, j) without its trailing zeros.
  auto add_terms = [](MultiTerms& out, const QPoly& p, const mpq_class& s, std::uint32_t j) {
    const std::vector<mpq_class> cs = qpoly_scale(p, s).to_vector();
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (sgn(cs[i]) == 0) continue;
      std::vector<std::uint32_t> e{static_cast<std::uint32_t>(i), j};
      while (!e.empty() && e.back() == 0) e.pop_back();
      out.emplace(std::move(e), cs[i].get_num());
    }
  };
  MultiTerms p, q;
  add_terms(p, a, l, 0);
  add_terms(p, fp, -l, 1);
  add_terms(q, f, l2, 0);
  std::optional<MultiTerms> r = flint::mpoly_resultant(p, q, 2, 0);
  if (!r) return std::nullopt;
  MultiTerms in_z;  // x's entry is 0 in every term
  std::vector<mpz_class> coeffs;
  for (const auto& [e, c] : *r) {
    const std::uint32_t j = e.size() > 1 ? e[1] : 0;
    if (coeffs.size() <= j) coeffs.resize(j + 1);
    coeffs[j] = c;
    in_z.emplace(j == 0 ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{j}, c);
  }
  // Sums print in node order and the answer's RootSum reuses the powers of z: the resultant's
  // nodes are interned here, where they always were, so that the answer prints as before.
  (void)MultiPoly(VarList{z}, std::move(in_z)).to_expr(pool);
  UniPoly u(flint::FlintPoly::from_integer_coeffs(coeffs), z);
  if (u.degree() < 1) return std::nullopt;
  return u;
}

// The term c·log(G) for G = monic gcd(a − c·a′, f) when G is not constant.
std::optional<ExprId> residue_log_term(const mpq_class& c, const QPoly& a, const QPoly& f,
                                       const QPoly& fp, ExprId var, ExprPool& pool,
                                       std::int64_t* degree_out = nullptr) {
  const QPoly g = qpoly_monic(qpoly_gcd(qpoly_sub(a, qpoly_scale(fp, c)), f));
  const std::int64_t dg = g.degree();
  if (degree_out != nullptr) *degree_out = dg;
  if (dg < 1) return std::nullopt;
  return scale_expr_by_rational(c, log_of(qpoly_to_expr(g, var, pool), pool), pool);
}

// ∫(α·x + β)/(x² + p·x + q) for an irreducible monic quadratic f.
void quadratic_log_part(const QPoly& aj, const QPoly& f, ExprId var, ExprPool& pool,
                        std::vector<ExprId>& terms) {
  const mpq_class alpha = aj.coeff(1), beta = aj.coeff(0);
  const mpq_class p = f.coeff(1), q = f.coeff(0);
  if (sgn(alpha) != 0)
    terms.push_back(
        scale_expr_by_rational(alpha / 2, log_of(qpoly_to_expr(f, var, pool), pool), pool));
  const mpq_class mu = 2 * beta - alpha * p;
  const mpq_class delta = p * p - 4 * q;
  const ExprId lx = pool.add({pool.mul({pool.integer_i64(2), var}), rational_to_expr(p, pool)});
  if (sgn(mu) == 0) return;
  const ExprId minus_one = pool.integer_i64(-1);
  if (sgn(delta) < 0) {
    // μ/√(4q − p²) · atan((2x + p)/√(4q − p²))
    const ExprId s = pool.func("sqrt", {rational_to_expr(-delta, pool)});
    const ExprId t = pool.pow(s, minus_one);
    const ExprId at = pool.func("atan", {pool.mul({lx, t})});
    terms.push_back(pool.mul({pool.mul({rational_to_expr(mu, pool), t}), at}));
    return;
  }
  // (μ/2)/√Δ · (log(2x + p − √Δ) − log(2x + p + √Δ))
  const ExprId s = pool.func("sqrt", {rational_to_expr(delta, pool)});
  const ExprId t = pool.pow(s, minus_one);
  const ExprId u1 = pool.add({lx, pool.mul({minus_one, s})});
  const ExprId u2 = pool.add({lx, s});
  const ExprId d = pool.add({log_of(u1, pool), pool.mul({minus_one, log_of(u2, pool)})});
  terms.push_back(pool.mul({pool.mul({rational_to_expr(mu / 2, pool), t}), d}));
}

// g(x, z) as an expression: Σ c_i(z)·x^i over the non-zero coefficients, in increasing i.
std::optional<ExprId> kpoly_to_expr(const KPoly& g, ExprId z, ExprId var, ExprPool& pool) {
  std::vector<ExprId> terms;
  for (std::size_t i = 0; i < g.size(); ++i) {
    if (g[i].is_zero()) continue;
    const ExprId c = qpoly_to_expr(g[i], z, pool);
    if (i == 0)
      terms.push_back(c);
    else if (i == 1)
      terms.push_back(pool.mul({c, var}));
    else
      terms.push_back(pool.mul({c, pool.pow(var, pool.integer_i64(static_cast<std::int64_t>(i)))}));
  }
  if (terms.empty()) return std::nullopt;
  if (terms.size() == 1) return terms[0];
  return pool.add(kernel::IdVec(terms.begin(), terms.end()));
}

// ∫a_j/f for an irreducible f of degree ≥ 3: the Rothstein–Trager resultant in $root$, whose
// rational roots give logs and whose irreducible factors h of degree ≥ 2 give
// RootSum(h, $root$·log(gcd(a_j − $root$·f′, f) over Q[$root$]/(h))).
bool higher_degree_log_part(const QPoly& aj, const QPoly& f, ExprId var, ExprPool& pool,
                            std::vector<ExprId>& terms) {
  const QPoly fp = qpoly_derivative(f);
  const ExprId z = pool.symbol("$root$", kernel::Domain::Complex);
  const std::optional<UniPoly> u = log_resultant(aj, f, fp, z, pool);
  if (!u) return false;
  QPoly r;
  r = QPoly(u->poly.raw());
  const QPoly r_sf = qpoly_monic(qpoly_quo(r, qpoly_gcd(r, qpoly_derivative(r))));
  const std::optional<std::vector<QPoly>> hs = qpoly_monic_factors(r_sf, z, pool);
  if (!hs) return false;
  for (const QPoly& h : *hs) {
    const std::int64_t dh = h.degree();
    if (dh < 1) continue;
    if (dh == 1) {
      if (auto t = residue_log_term(-h.coeff(0), aj, f, fp, var, pool)) terms.push_back(*t);
      continue;
    }
    const NumberField k{h};
    const std::size_t n =
        static_cast<std::size_t>(std::max(aj.degree(), fp.degree())) + 1;
    KPoly gk(n);
    for (std::size_t i = 0; i < n; ++i) gk[i] = nf_reduce(k, NfElem{aj.coeff(i), -fp.coeff(i)});
    KPoly fk(f.size());
    for (std::size_t i = 0; i < f.size(); ++i)
      if (const mpq_class c = f.coeff(static_cast<std::int64_t>(i)); sgn(c) != 0)
        fk[i] = QPoly::constant(c);
    const std::optional<KPoly> g = kpoly_gcd(k, gk, fk);
    if (!g || kpoly_degree(*g) <= 0) return false;
    const std::optional<ExprId> ge = kpoly_to_expr(*g, z, var, pool);
    if (!ge) return false;
    const ExprId body = pool.mul({z, log_of(*ge, pool)});
    terms.push_back(pool.root_sum(qpoly_to_expr(h, z, pool), z, body));
  }
  return true;
}

// Hermite reduction of n/A^k (k ≥ 2, A squarefree): appends the terms B/A^m (m = k−1 … 1) and
// returns C with n/A^k = d/dx(Σ B/A^m) + C/A; absent when m·A′ has no inverse modulo A.
std::optional<QPoly> hermite_reduce(const QPoly& n, const QPoly& a, std::uint64_t k, ExprId var,
                                    ExprPool& pool, std::vector<ExprId>& terms) {
  const QPoly ap = qpoly_derivative(a);
  // (m·A′)⁻¹ mod A is (A′)⁻¹/m: one inversion serves every m.
  const auto [g, ap_inv, unused] = qpoly_xgcd(ap, a);
  if (g.degree() != 0) return std::nullopt;  // g is monic: 1 exactly when A′ is a unit mod A
  QPoly c = n;
  std::vector<std::pair<QPoly, std::uint64_t>> pairs;
  pairs.reserve(k - 1);
  for (std::uint64_t m = k - 1; m >= 1; --m) {
    const mpq_class mq = from_u64(m);
    const QPoly w = qpoly_scale(ap_inv, 1 / mq);
    QPoly b = qpoly_rem(qpoly_mul(qpoly_scale(c, mpq_class(-1)), w), a);
    const QPoly bp = qpoly_derivative(b);
    const QPoly lowered = qpoly_sub(qpoly_mul(bp, a), qpoly_scale(qpoly_mul(ap, b), mq));
    c = qpoly_quo(qpoly_sub(c, lowered), a);  // exact: B was chosen so that A divides it
    pairs.emplace_back(std::move(b), m);
  }
  const ExprId e = qpoly_to_expr(a, var, pool);
  for (const auto& [b, m] : pairs) {
    const ExprId power = pool.pow(e, pool.integer_i64(-static_cast<std::int64_t>(m)));
    terms.push_back(pool.mul({qpoly_to_expr(b, var, pool), power}));
  }
  return c;
}

}  // namespace

// ---- Squarefree factorisation and partial fractions -------------------------------------------

std::optional<std::vector<SquarefreeFactor>> qpoly_squarefree_factor(const QPoly& p) {
  const QPoly pm = qpoly_monic(p);
  const std::int64_t dp = pm.degree();
  if (dp < 1) return std::vector<SquarefreeFactor>{};
  const QPoly pp = qpoly_derivative(pm);
  const QPoly g = qpoly_gcd(pm, pp);
  if (g.degree() == 0) return std::vector<SquarefreeFactor>{{pm, 1}};
  // Yun: at round i, C is the product of the factors of multiplicity ≥ i and gcd(C, Y) the one
  // of multiplicity exactly i.
  QPoly c = qpoly_quo(pm, g);
  QPoly y = qpoly_sub(qpoly_quo(pp, g), qpoly_derivative(c));
  std::vector<SquarefreeFactor> out;
  const auto limit = static_cast<std::uint64_t>(dp) + 3;
  for (std::uint64_t i = 1;; ++i) {
    cancel::tick();
    if (c.degree() < 1) return out;
    if (i == limit) return std::nullopt;
    QPoly a = qpoly_gcd(c, y);
    c = qpoly_quo(c, a);
    y = qpoly_sub(qpoly_quo(y, a), qpoly_derivative(c));
    if (a.degree() >= 1) out.push_back({std::move(a), i});
  }
}

std::optional<std::vector<QPoly>> qpoly_partial_fractions(const QPoly& n,
                                                          std::span<const QPoly> moduli) {
  const std::size_t s = moduli.size();
  if (s == 0) return std::nullopt;
  if (s == 1) return std::vector<QPoly>{qpoly_rem(n, moduli[0])};
  // suffix[i] = M_i·…·M_{s−1}, so the cofactor of M_i among the moduli after it is suffix[i+1].
  std::vector<QPoly> suffix(s + 1);
  suffix[s] = qpoly_one();
  for (std::size_t i = s; i-- > 1;) suffix[i] = qpoly_mul(suffix[i + 1], moduli[i]);
  QPoly r = n;
  std::vector<QPoly> out;
  out.reserve(s);
  for (std::size_t i = 0; i + 1 < s; ++i) {
    const QPoly& q = suffix[i + 1];
    auto [g, sigma, tau] = field::qpoly_xgcd(moduli[i], q);
    if (g.degree() != 0) return std::nullopt;
    QPoly ni = qpoly_rem(qpoly_mul(r, tau), moduli[i]);
    r = qpoly_quo(qpoly_sub(r, qpoly_mul(ni, q)), moduli[i]);  // exact by the choice of N_i
    out.push_back(std::move(ni));
  }
  out.push_back(std::move(r));
  return out;
}


// ---- Logarithmic parts ------------------------------------------------------------------------

std::optional<std::vector<ExprId>> rothstein_trager_log_part(const QPoly& a, const QPoly& b,
                                                             const QPoly& bp, ExprId var,
                                                             ExprPool& pool) {
  const ExprId z = pool.symbol("$rt_param$", kernel::Domain::Complex);
  const std::optional<UniPoly> u = log_resultant(a, b, bp, z, pool);
  if (!u) return std::nullopt;
  auto fac = factor_univariate_z(*u);
  if (!fac) return std::nullopt;
  std::vector<mpq_class> roots;
  for (const auto& [factor, multiplicity] : fac->factors) {
    if (factor.degree() != 1) return std::nullopt;  // an irrational residue
    mpq_class c(-factor.poly.coeff(0).to_integer(), factor.poly.coeff(1).to_integer());
    c.canonicalize();
    if (std::find(roots.begin(), roots.end(), c) == roots.end()) roots.push_back(std::move(c));
  }
  std::vector<ExprId> terms;
  std::int64_t total = 0;
  for (const mpq_class& c : roots) {
    std::int64_t dg = 0;
    if (auto t = residue_log_term(c, a, b, bp, var, pool, &dg)) {
      terms.push_back(*t);
      total += dg;
    }
  }
  if (total != b.degree()) return std::nullopt;
  return terms;
}

std::optional<std::vector<ExprId>> rational_log_part_algebraic(const QPoly& a, const QPoly& b,
                                                               ExprId var, ExprPool& pool) {
  const std::optional<std::vector<QPoly>> fs = qpoly_monic_factors(b, var, pool);
  if (!fs || fs->empty()) return std::nullopt;
  const std::optional<std::vector<QPoly>> ns = qpoly_partial_fractions(a, *fs);
  if (!ns) return std::nullopt;
  std::vector<ExprId> terms;
  for (std::size_t j = 0; j < std::min(ns->size(), fs->size()); ++j) {
    const QPoly aj = (*ns)[j];
    const QPoly& f = (*fs)[j];
    if (aj.empty()) continue;
    switch (f.degree()) {
      case 1:
        terms.push_back(
            scale_expr_by_rational(aj.coeff(0), log_of(qpoly_to_expr(f, var, pool), pool), pool));
        break;
      case 2: quadratic_log_part(aj, f, var, pool, terms); break;
      default:
        if (!higher_degree_log_part(aj, f, var, pool, terms)) return std::nullopt;
    }
  }
  return terms;
}

// Straight to an integer polynomial: the coefficients are at hand, and a round trip through an
// expression would only intern nodes nobody reads.
std::optional<std::vector<QPoly>> qpoly_monic_factors(const QPoly& p, ExprId symbol,
                                                      ExprPool& /*pool*/) {
  const mpz_class l = denominator_lcm({&p});
  const std::vector<mpz_class> ints = qpoly_numerator(p);
  
  auto fac = factor_univariate_z(UniPoly(flint::FlintPoly::from_integer_coeffs(ints), symbol));
  if (!fac) return std::nullopt;
  std::vector<QPoly> out;
  for (const auto& [factor, multiplicity] : fac->factors) {
    QPoly q(factor.poly.raw());
    q = qpoly_monic(q);
    for (std::uint32_t i = 1; i < multiplicity; ++i) out.push_back(q);
    out.push_back(std::move(q));
  }
  return out;
}

ExprId scale_expr_by_rational(const mpq_class& c, ExprId e, ExprPool& pool) {
  if (c == 1) return e;
  return pool.mul({rational_to_expr(c, pool), e});
}

// ---- The integrator ---------------------------------------------------------------------------

std::optional<ExprId> rational_integrate(ExprId integrand, ExprId var, ExprPool& pool) {
  std::optional<RatFn> f = ratfn_from_expr(integrand, var, pool);
  if (!f) return std::nullopt;
  const QPoly& num = f->num;
  const QPoly& d = f->den;
  // A denominator that cancels away leaves a polynomial; divrem by the constant d gives it.
  auto [poly_part, rem] = qpoly_divrem(num, d);

  std::vector<ExprId> terms;
  auto assemble = [&]() -> ExprId {
    if (terms.empty()) return pool.integer_i64(0);
    if (terms.size() == 1) return terms[0];
    return pool.add(kernel::IdVec(terms.begin(), terms.end()));
  };
  const QPoly integral = qpoly_antiderivative(poly_part);
  if (!integral.empty()) terms.push_back(qpoly_to_expr(integral, var, pool));
  if (rem.empty()) return assemble();

  const std::optional<std::vector<SquarefreeFactor>> sq = qpoly_squarefree_factor(d);
  if (!sq) return std::nullopt;
  QPoly log_num, distinct;
  if (sq->empty()) {
    log_num = rem;
    distinct = d;
  } else {
    std::vector<QPoly> powers;
    powers.reserve(sq->size());
    distinct = qpoly_one();
    for (const SquarefreeFactor& f : *sq) {
      std::optional<QPoly> m = qpoly_pow(f.factor, f.multiplicity);
      if (!m) return std::nullopt;
      powers.push_back(std::move(*m));
      distinct = qpoly_mul(distinct, f.factor);
    }
    const std::optional<std::vector<QPoly>> parts = qpoly_partial_fractions(rem, powers);
    if (!parts) return std::nullopt;
    // Σ C_i/A_i over the distinct factors, gathered as log_num/distinct.
    for (std::size_t i = 0; i < std::min(parts->size(), sq->size()); ++i) {
      const SquarefreeFactor& f = (*sq)[i];
      const QPoly cofactor = qpoly_quo(distinct, f.factor);
      if (f.multiplicity == 1) {
        log_num = qpoly_add(log_num, qpoly_mul((*parts)[i], cofactor));
        continue;
      }
      std::optional<QPoly> c =
          hermite_reduce((*parts)[i], f.factor, f.multiplicity, var, pool, terms);
      if (!c) return std::nullopt;
      log_num = qpoly_add(log_num, qpoly_mul(*c, cofactor));
    }
  }

  if (!log_num.empty()) {
    const QPoly common = qpoly_gcd(log_num, distinct);
    const QPoly a = qpoly_quo(log_num, common);
    const QPoly b = qpoly_monic(qpoly_quo(distinct, common));
    if (b.degree() >= 1) {
      std::optional<std::vector<ExprId>> logs =
          rothstein_trager_log_part(a, b, qpoly_derivative(b), var, pool);
      if (!logs) logs = rational_log_part_algebraic(a, b, var, pool);
      if (!logs) return std::nullopt;
      terms.insert(terms.end(), logs->begin(), logs->end());
    }
  }
  return assemble();
}

}  // namespace corvenna::integrate::risch
