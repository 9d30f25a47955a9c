// The Risch differential equation over Q(x) and K(x), and the Q[x] services of the radical
// branches. See rational_rde.hpp.
#include "core/integrate/risch/rational_rde.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/flint/long_calls.hpp"
#include "core/flint/poly.hpp"
#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using field::KPoly;
using field::NfElem;
using field::NfField;
using field::NumberField;
using field::QPoly;
using field::RatFn;

namespace {

std::int64_t deg_plus(std::int64_t d) { return std::max<std::int64_t>(d, 0); }

// rows·ncols within kMaxRdeSystemCells (and without overflow).
bool system_fits(std::int64_t rows, std::int64_t ncols) {
  std::uint64_t cells = 0;
  return rows > 0 && ncols > 0 &&
         !__builtin_mul_overflow(static_cast<std::uint64_t>(rows),
                                 static_cast<std::uint64_t>(ncols), &cells) &&
         cells <= kMaxRdeSystemCells;
}

// ---- The polynomial equation a·q′ + b·q = c -------------------------------------------------------

// Q as the field of solve_poly_equation.
struct QOps {
  using Elem = mpq_class;
  Elem zero() const { return {}; }
  Elem one() const { return Elem(1); }
  bool is_zero(const Elem& a) const { return sgn(a) == 0; }
  Elem add(const Elem& a, const Elem& b) const { return a + b; }
  Elem sub(const Elem& a, const Elem& b) const { return a - b; }
  Elem mul(const Elem& a, const Elem& b) const { return a * b; }
  Elem from_i64(std::int64_t n) const { return Elem(static_cast<long>(n)); }
  std::optional<Elem> inv(const Elem& a) const {
    if (is_zero(a)) return std::nullopt;
    return Elem(1 / a);
  }
  // a when it is an integer.
  std::optional<mpz_class> integer(const Elem& a) const {
    if (a.get_den() != 1) return std::nullopt;
    return a.get_num();
  }
};

// K as the field of solve_poly_equation; elements are kept reduced, so zero tests see values.
struct KOps {
  using Elem = NfElem;
  const NumberField& K;
  Elem zero() const { return {}; }
  Elem one() const { return nf_from_int(K, 1); }
  bool is_zero(const Elem& a) const { return a.is_zero(); }
  Elem add(const Elem& a, const Elem& b) const { return nf_add(K, a, b); }
  Elem sub(const Elem& a, const Elem& b) const { return nf_sub(K, a, b); }
  Elem mul(const Elem& a, const Elem& b) const { return nf_mul(K, a, b); }
  Elem from_i64(std::int64_t n) const { return nf_from_int(K, n); }
  std::optional<Elem> inv(const Elem& a) const { return nf_inv(K, a); }
  std::optional<mpz_class> integer(const Elem& a) const {
    if (a.degree() > 0) return std::nullopt;
    return QOps{}.integer(a.coeff(0));
  }
};

template <class E>
struct PolyEquationAnswer {
  RdeVerdict verdict = RdeVerdict::Undecided;
  std::vector<E> q;  // ascending, trimmed; when Solved
};

// The polynomial q with a·q′ + b·q = c (a ≠ 0; every vector trimmed), or the proof that there is
// none (Bronstein §6.3, base case). With s = max(deg b, deg a − 1) the coefficient of x^(k+s)
// holds q_k with the factor λ(k) = k·lc(a)·[deg a − 1 = s] + lc(b)·[deg b = s] and otherwise only
// q_j with j > k, so q is fixed from its top coefficient down. λ vanishes for at most one k (the
// cancellation case −lc(b)/lc(a) = k, which also raises the degree bound to k); that q_k is the
// one free unknown t, each q_j is kept as fixed + free·t, and the equations left over (the one
// whose λ vanished and those of the powers below x^s) decide t.
template <class Ops>
PolyEquationAnswer<typename Ops::Elem> solve_poly_equation(const Ops& F,
                                                           const std::vector<typename Ops::Elem>& a,
                                                           const std::vector<typename Ops::Elem>& b,
                                                           const std::vector<typename Ops::Elem>& c) {
  using E = typename Ops::Elem;
  using Answer = PolyEquationAnswer<E>;
  const auto deg = [](const std::vector<E>& p) { return static_cast<std::int64_t>(p.size()) - 1; };
  const std::int64_t da = deg(a), db = deg(b), dc = deg(c);
  if (dc < 0) return Answer{RdeVerdict::Solved, {}};
  const std::int64_t s = std::max(db, da - 1);
  std::int64_t n = std::max<std::int64_t>(0, dc - s);
  const E lambda_a = da - 1 == s ? a.back() : F.zero();
  const E lambda_b = db >= 0 && db == s ? b.back() : F.zero();
  if (!F.is_zero(lambda_a) && !F.is_zero(lambda_b)) {
    const std::optional<E> inv = F.inv(lambda_a);
    if (!inv) return Answer{};
    if (const std::optional<mpz_class> m = F.integer(F.sub(F.zero(), F.mul(lambda_b, *inv)));
        m && sgn(*m) > 0) {
      if (*m > kMaxRdeDegree) return Answer{};
      n = std::max(n, static_cast<std::int64_t>(m->get_si()));
    }
  }
  if (n > kMaxRdeDegree) return Answer{};

  struct Affine {
    E fixed, free;
  };
  std::vector<Affine> q(static_cast<std::size_t>(n) + 1);
  // c_i − Σ_{j ≥ from} (j·a_(i−j+1) + b_(i−j))·q_j: what row i leaves once q_from … q_n are known.
  const auto residual = [&](std::int64_t i, std::int64_t from) {
    Affine r{i <= dc ? c[static_cast<std::size_t>(i)] : F.zero(), F.zero()};
    for (std::int64_t j = std::max(from, i - s), top = std::min(n, i + 1); j <= top; ++j) {
      E coeff = F.zero();
      const std::int64_t ia = i - j + 1, ib = i - j;
      if (j > 0 && ia >= 0 && ia <= da) coeff = F.mul(F.from_i64(j), a[static_cast<std::size_t>(ia)]);
      if (ib >= 0 && ib <= db) coeff = F.add(coeff, b[static_cast<std::size_t>(ib)]);
      if (F.is_zero(coeff)) continue;
      const Affine& qj = q[static_cast<std::size_t>(j)];
      if (!F.is_zero(qj.fixed)) r.fixed = F.sub(r.fixed, F.mul(coeff, qj.fixed));
      if (!F.is_zero(qj.free)) r.free = F.sub(r.free, F.mul(coeff, qj.free));
    }
    return r;
  };
  std::vector<Affine> conditions;
  bool has_free = false;
  for (std::int64_t k = n; k >= 0; --k) {
    cancel::tick();
    Affine& qk = q[static_cast<std::size_t>(k)];
    const std::int64_t i = k + s;
    const E lambda = F.add(F.mul(F.from_i64(k), lambda_a), lambda_b);
    if (i >= 0 && !F.is_zero(lambda)) {
      const Affine r = residual(i, k + 1);
      const std::optional<E> inv = F.inv(lambda);
      if (!inv) return Answer{};
      qk = Affine{F.mul(r.fixed, *inv), F.mul(r.free, *inv)};
      continue;
    }
    // Only one λ(k) vanishes, and i < 0 only for k = 0 when a is a constant and b = 0.
    if (has_free) return Answer{};
    if (i >= 0) conditions.push_back(residual(i, k + 1));
    qk = Affine{F.zero(), F.one()};
    has_free = true;
  }
  for (std::int64_t i = 0; i < s; ++i) {
    cancel::tick();
    conditions.push_back(residual(i, 0));
  }
  // The free unknown is 0 unless a condition fixes it.
  E t = F.zero();
  for (const Affine& r : conditions) {
    if (F.is_zero(r.free)) continue;
    const std::optional<E> inv = F.inv(r.free);
    if (!inv) return Answer{};
    t = F.sub(F.zero(), F.mul(r.fixed, *inv));
    break;
  }
  for (const Affine& r : conditions)
    if (!F.is_zero(F.add(r.fixed, F.mul(r.free, t)))) return Answer{RdeVerdict::NoSolution, {}};
  Answer out{RdeVerdict::Solved, {}};
  out.q.reserve(q.size());
  for (const Affine& qk : q) out.q.push_back(F.add(qk.fixed, F.mul(qk.free, t)));
  while (!out.q.empty() && F.is_zero(out.q.back())) out.q.pop_back();
  return out;
}

// ---- Over Q -------------------------------------------------------------------------------------

// The distinct monic irreducible factors of p over Q (FLINT's factorisation of its numerator).
std::vector<QPoly> irreducible_factors(const QPoly& p) {
  const std::vector<mpz_class> z = field::qpoly_numerator(p);
  const flint::IntPolyFactors fac = flint::factor_int_poly(flint::FlintPoly::from_integer_coeffs(z));
  std::vector<QPoly> out;
  for (const auto& [coeffs, e] : fac.factors) {
    (void)e;
    QPoly g(flint::FlintPoly::from_integer_coeffs(coeffs).raw());
    if (g.degree() >= 1) out.push_back(qpoly_monic(g));
  }
  return out;
}

// The weak normaliser w of f = fn/fd (reduced, fd monic): the product of p^n over the irreducible
// p of multiplicity one in fd at whose roots f has the residue n, a positive integer. There a
// solution may have a pole of order n that g does not show (y = 1 − 1/x for f = 1 + 1/x, g = 1);
// f − w′/w has no such pole left. Absent when w would pass kMaxRdeDegree.
std::optional<QPoly> weak_normalizer(const QPoly& fn, const QPoly& fd) {
  const QPoly one = field::qpoly_one();
  if (fd.degree() < 1) return one;
  const QPoly dfd = qpoly_derivative(fd);
  const QPoly g = qpoly_gcd(fd, dfd);
  const QPoly star = qpoly_quo(fd, g);
  const QPoly d1 = qpoly_quo(star, qpoly_gcd(star, g));  // the factors of multiplicity one
  if (d1.degree() < 1) return one;
  // At a root of d1 the residue is fn/fd′ there: ρ = fn·(fd′)⁻¹ mod d1, fd′ being a unit mod d1.
  const auto [unit, inv, unused] = field::qpoly_xgcd(qpoly_rem(dfd, d1), d1);
  (void)unused;
  if (unit != one) return std::nullopt;
  const QPoly rho = qpoly_rem(qpoly_mul(fn, inv), d1);
  // A residue that is an integer at one root of an irreducible p is the same at every root, so
  // ρ is that constant modulo p; one constant ρ means one residue for all of d1.
  const auto power = [](const QPoly& r) -> std::optional<std::int64_t> {
    if (r.degree() > 0) return std::nullopt;
    const mpq_class v = r.coeff(0);
    if (v.get_den() != 1 || sgn(v) <= 0) return std::nullopt;
    if (v.get_num() > kMaxRdeDegree) return -1;
    return static_cast<std::int64_t>(v.get_num().get_si());
  };
  std::vector<QPoly> factors;
  if (rho.degree() <= 0)
    factors.push_back(d1);
  else
    factors = irreducible_factors(d1);
  QPoly w = one;
  std::int64_t degree = 0;
  for (const QPoly& p : factors) {
    const std::optional<std::int64_t> n = power(p == d1 ? rho : qpoly_rem(rho, p));
    if (!n) continue;
    if (*n < 0 || *n > (kMaxRdeDegree - degree) / p.degree()) return std::nullopt;
    const std::optional<QPoly> pn = field::qpoly_pow(p, static_cast<std::uint64_t>(*n));
    if (!pn) return std::nullopt;
    w = qpoly_mul(w, *pn);
    degree += *n * p.degree();
  }
  return w;
}

// q/h in lowest terms, den monic; 0 as (empty, [1]).
QRdeSolution reduce_solution(const QPoly& q, const QPoly& h) {
  auto [num, den] = RatFn::make(q, h);
  return {std::move(num), std::move(den)};
}

// y′ + f·y = g for f = f_num/f_den (f_den ≠ 0) and g = g_num/g_den (Bronstein §6.1–6.3): y = z/w
// with w the weak normaliser, z = q/h with h the normal denominator, q the polynomial solution.
QRdeDecision decide_over_q(const QPoly& f_num, const QPoly& f_den, const QPoly& g_num,
                           const QPoly& g_den) {
  if (g_num.empty()) return {RdeVerdict::Solved, {QPoly{}, field::qpoly_one()}};
  if (g_den.empty()) return {};
  const RatFn f = RatFn::make(f_num, f_den), g = RatFn::make(g_num, g_den);
  const std::optional<QPoly> w = weak_normalizer(f.num, f.den);
  if (!w) return {};
  // z = w·y: z′ + (f − w′/w)·z = w·g.
  RatFn fz = f, gz = g;
  if (w->degree() > 0) {
    fz = RatFn::sub(f, RatFn::make(qpoly_derivative(*w), *w));
    gz = RatFn::mul(g, RatFn::from_qpoly(*w));
  }
  // The denominator of z divides h = gcd(e, e′)/gcd(p, p′), e = den g, p = gcd(den f, e).
  const QPoly& dn = fz.den;
  const QPoly& en = gz.den;
  const QPoly p = qpoly_gcd(dn, en);
  const QPoly h = qpoly_quo(qpoly_gcd(en, qpoly_derivative(en)), qpoly_gcd(p, qpoly_derivative(p)));
  // z = q/h times dn·h²: (dn·h)·q′ + (fn·h − dn·h′)·q = dn·h²·g, whose left side is a polynomial
  // for every polynomial q.
  const QPoly a = qpoly_mul(dn, h);
  const QPoly b = qpoly_sub(qpoly_mul(fz.num, h), qpoly_mul(dn, qpoly_derivative(h)));
  const std::optional<QPoly> c =
      field::qpoly_exact_div(qpoly_mul(qpoly_mul(dn, qpoly_mul(h, h)), gz.num), en);
  if (!c) return {RdeVerdict::NoSolution, {}};
  PolyEquationAnswer<mpq_class> q =
      solve_poly_equation(QOps{}, a.to_vector(), b.to_vector(), c->to_vector());
  if (q.verdict != RdeVerdict::Solved) return {q.verdict, {}};
  QRdeSolution y = reduce_solution(QPoly(q.q), qpoly_mul(h, *w));
  // The answer is checked against the equation as given; a failure would be ours, not a proof.
  const RatFn yy = RatFn::make(y.first, y.second);
  if (!(RatFn::add(RatFn::derivative(yy), RatFn::mul(f, yy)) == g)) return {};
  return {RdeVerdict::Solved, std::move(y)};
}

// p[j], or zero outside p; a reference, so filling a matrix copies each coefficient once.
const NfElem& coeff_or(const KPoly& p, std::int64_t j, const NfElem& zero) {
  return j < 0 || j >= static_cast<std::int64_t>(p.size()) ? zero : p[static_cast<std::size_t>(j)];
}

// A linear system over K: rows of equal length, one right-hand entry per row.
struct RdeSystem {
  std::vector<std::vector<NfElem>> rows;
  std::vector<NfElem> rhs;
};

// The rows of A·q′ + CB·q = D for q = q_0 + … + q_N·x^N: row i is the coefficient of x^i in
// A·(x^k)′ + CB·x^k at column k, with `extra` zero columns after the last (filled by the caller);
// rhs[i] = D[i]. Absent when the system passes kMaxRdeSystemCells.
std::optional<RdeSystem> rde_system(const NfField& f, const KPoly& A, const KPoly& CB,
                                    const KPoly& D, std::int64_t N, std::int64_t rows,
                                    std::int64_t extra) {
  const std::int64_t ncols = N + 1 + extra;
  if (!system_fits(rows, ncols)) return std::nullopt;
  const NfElem zero = f.zero();
  RdeSystem sys;
  sys.rows.assign(static_cast<std::size_t>(rows),
                  std::vector<NfElem>(static_cast<std::size_t>(ncols), zero));
  sys.rhs.reserve(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = sys.rows[static_cast<std::size_t>(i)];
    for (std::int64_t k = 0; k <= N; ++k) {
      auto& cell = row[static_cast<std::size_t>(k)];
      if (k > 0) {
        const auto& a = coeff_or(A, i - k + 1, zero);
        if (!f.is_zero(a)) cell = f.mul(a, f.from_i64(k));
      }
      const auto& c = coeff_or(CB, i - k, zero);
      if (!f.is_zero(c)) cell = f.add(cell, c);
    }
    sys.rhs.push_back(coeff_or(D, i, zero));
  }
  return sys;
}

}  // namespace

QRdeDecision decide_rational_rde(const QPoly& f_num, const QPoly& f_den, const QPoly& g_num,
                                 const QPoly& g_den) {
  if (f_den.empty()) return {};
  return decide_over_q(f_num, f_den, g_num, g_den);
}

std::optional<QRdeSolution> solve_rational_rde(const QPoly& f_num, const QPoly& f_den,
                                               const QPoly& g_num, const QPoly& g_den) {
  return decide_rational_rde(f_num, f_den, g_num, g_den).take();
}

QRdeDecision decide_rational_rde_poly(const QPoly& f, const QPoly& g_num, const QPoly& g_den) {
  return decide_over_q(f, field::qpoly_one(), g_num, g_den);
}

std::optional<QRdeSolution> solve_rational_rde_poly(const QPoly& f, const QPoly& g_num,
                                                    const QPoly& g_den) {
  return decide_rational_rde_poly(f, g_num, g_den).take();
}

bool exp_is_algebraic(const QPoly& n, const QPoly& d) {
  const RatFn e = RatFn::make(n, d);
  if (e.num.degree() >= e.den.degree()) return e.num.empty();
  const QPoly dd = qpoly_derivative(e.den);
  if (qpoly_gcd(e.den, dd).degree() > 0) return false;
  // The residue at a root of the irreducible p is ρ = n·(d′)⁻¹ there: rational exactly when ρ is
  // a constant modulo p.
  const auto [unit, inv, unused] = field::qpoly_xgcd(dd, e.den);
  (void)unused;
  const QPoly rho = qpoly_rem(qpoly_mul(e.num, inv), e.den);
  if (rho.degree() <= 0) return true;
  for (const QPoly& p : irreducible_factors(e.den))
    if (qpoly_rem(rho, p).degree() > 0) return false;
  return true;
}

// ---- Over K(x) ----------------------------------------------------------------------------------

namespace {

// p with every coefficient reduced modulo m, trimmed: zero tests and kpoly_eq then see values.
KPoly reduced(const NumberField& K, const KPoly& p) {
  KPoly r;
  r.reserve(p.size());
  for (const NfElem& c : p) r.push_back(nf_reduce(K, c));
  return kpoly_trim(std::move(r));
}

// The polynomial part of a solution vector (its first n entries), reduced and trimmed.
KPoly solution_poly(const NumberField& K, std::vector<NfElem>& sol, std::size_t n) {
  KPoly q(std::make_move_iterator(sol.begin()),
          std::make_move_iterator(sol.begin() + static_cast<std::ptrdiff_t>(n)));
  return reduced(K, q);
}

// Whether K's minimal polynomial is irreducible, so that K is a field.
bool is_field(const NumberField& K) {
  const QPoly& m = K.minpoly;
  if (m.degree() < 1) return false;
  if (m.degree() == 1) return true;
  if (qpoly_gcd(m, qpoly_derivative(m)).degree() > 0) return false;
  const std::vector<QPoly> factors = irreducible_factors(m);
  return factors.size() == 1 && factors.front().degree() == m.degree();
}

// Inverse of the leading coefficient of a non-zero p.
std::optional<NfElem> lc_inv(const NumberField& K, const KPoly& p) {
  if (p.empty()) return std::nullopt;
  return nf_inv(K, p.back());
}

// The candidate denominator h = gcd(d, d′) of a monic d, with h′ and, for E = d/h, the
// coefficients A = E·h of q′ and B = E·h′ of −q in the equation for q = y·h.
struct KCandidate {
  KPoly h, hp, A, B;
};
std::optional<KCandidate> candidate_denominator_k(const NumberField& K, const KPoly& d) {
  std::optional<KPoly> h = kpoly_gcd(K, d, kpoly_derivative(K, d));
  if (!h) return std::nullopt;
  const std::optional<KPoly> e = kpoly_exact_quo(K, d, *h);
  if (!e) return std::nullopt;
  KPoly hp = kpoly_derivative(K, *h);
  KPoly A = kpoly_mul(K, *e, *h), B = kpoly_mul(K, *e, hp);
  return KCandidate{std::move(*h), std::move(hp), std::move(A), std::move(B)};
}

}  // namespace

std::optional<std::vector<NfElem>> solve_linear_system_k(const NumberField& K,
                                                         std::vector<std::vector<NfElem>> matrix,
                                                         std::vector<NfElem> rhs,
                                                         std::size_t ncols) {
  for (auto& row : matrix)
    for (NfElem& e : row) e = nf_reduce(K, std::move(e));
  for (NfElem& e : rhs) e = nf_reduce(K, std::move(e));
  return field::solve_linear_system(NfField{&K}, std::move(matrix), std::move(rhs), ncols);
}

KRdeDecision decide_rational_rde_over_k(const NumberField& K, const KPoly& f, const KPoly& g_num,
                                        const KPoly& g_den) {
  const KPoly R = reduced(K, g_num), S = reduced(K, g_den);
  if (R.empty()) return {RdeVerdict::Solved, {KPoly{}, KPoly{nf_from_int(K, 1)}}};
  if (S.empty()) return {};
  const KPoly fp = reduced(K, f);

  // g in lowest terms with a monic denominator.
  const std::optional<KPoly> G = kpoly_gcd(K, R, S);
  if (!G) return {};
  const std::optional<KPoly> gn0 = kpoly_exact_quo(K, R, *G), gd0 = kpoly_exact_quo(K, S, *G);
  if (!gn0 || !gd0) return {};
  const std::optional<NfElem> iota = lc_inv(K, *gd0);
  if (!iota) return {};
  const KPoly gd = kpoly_scale(K, *gd0, *iota), gn = kpoly_scale(K, *gn0, *iota);

  // f is a polynomial: no weak normaliser, and y's denominator divides h = gcd(gd, gd′). With
  // y = q/h times h²: h·q′ + (f·h − h′)·q = h²·g, a polynomial when there is a solution.
  const std::optional<KPoly> h = kpoly_gcd(K, gd, kpoly_derivative(K, gd));
  if (!h) return {};
  const KPoly hp = kpoly_derivative(K, *h);
  const auto c = kpoly_divrem(K, kpoly_mul(K, gn, kpoly_mul(K, *h, *h)), gd);
  if (!c) return {};
  if (!reduced(K, c->second).empty()) return {RdeVerdict::NoSolution, {}};
  const KOps ops{K};
  PolyEquationAnswer<NfElem> sol = solve_poly_equation(
      ops, reduced(K, *h), reduced(K, kpoly_sub(K, kpoly_mul(K, fp, *h), hp)), reduced(K, c->first));
  if (sol.verdict != RdeVerdict::Solved) return {sol.verdict, {}};
  const KPoly q = reduced(K, sol.q);

  const KPoly lhs = kpoly_mul(
      K,
      kpoly_add(K, kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, q), *h), kpoly_mul(K, q, hp)),
                kpoly_mul(K, kpoly_mul(K, fp, q), *h)),
      gd);
  if (!kpoly_eq(reduced(K, lhs), reduced(K, kpoly_mul(K, gn, kpoly_mul(K, *h, *h))))) return {};

  if (q.empty()) return {RdeVerdict::Solved, {KPoly{}, KPoly{nf_from_int(K, 1)}}};
  const std::optional<KPoly> z = kpoly_gcd(K, q, *h);
  if (!z) return {};
  std::optional<KPoly> num = kpoly_exact_quo(K, q, *z), den0 = kpoly_exact_quo(K, *h, *z);
  if (!num || !den0) return {};
  std::optional<KPoly> den = kpoly_monic(K, *den0);
  if (!den) return {};
  return {RdeVerdict::Solved, {std::move(*num), std::move(*den)}};
}

std::optional<KRdeSolution> solve_rational_rde_over_k(const NumberField& K, const KPoly& f,
                                                      const KPoly& g_num, const KPoly& g_den) {
  return decide_rational_rde_over_k(K, f, g_num, g_den).take();
}

RdeDecision<std::optional<NfElem>> decide_log_coeff_rde_over_k(const NumberField& K,
                                                               const KPoly& a_num,
                                                               const KPoly& a_den,
                                                               const KPoly& w_num,
                                                               const KPoly& w_den, std::uint64_t k) {
  using Decision = RdeDecision<std::optional<NfElem>>;
  const Decision undecided{};
  const KPoly an = reduced(K, a_num), ad = reduced(K, a_den);
  if (ad.empty()) return undecided;
  if (an.empty()) return Decision{RdeVerdict::Solved, NfElem{}};
  const KPoly wd = reduced(K, w_den);
  // k + 1 through a big integer: k is any unsigned 64-bit value.
  const NfElem k1 = nf_from_rational(K, mpq_class(mpz_class(k) + 1));
  const KPoly F = kpoly_scale(K, reduced(K, w_num), k1);
  if (F.empty() || wd.empty()) return Decision{RdeVerdict::Solved, std::nullopt};

  // a = m/L and (k + 1)·w = l/L over one monic denominator L.
  const std::optional<KPoly> G = kpoly_gcd(K, ad, wd);
  if (!G) return undecided;
  const std::optional<KPoly> wd_g = kpoly_exact_quo(K, wd, *G), ad_g = kpoly_exact_quo(K, ad, *G);
  if (!wd_g || !ad_g) return undecided;
  const KPoly L0 = kpoly_mul(K, ad, *wd_g);
  const std::optional<NfElem> iota = lc_inv(K, L0);
  if (!iota) return undecided;
  const KPoly L = kpoly_scale(K, L0, *iota);
  const KPoly m = kpoly_scale(K, kpoly_mul(K, an, *wd_g), *iota);
  const KPoly l = kpoly_scale(K, kpoly_mul(K, F, *ad_g), *iota);
  const std::optional<KCandidate> cand = candidate_denominator_k(K, L);
  if (!cand) return undecided;
  const auto& [h, hp, A, B] = *cand;

  // y = q/h, the equation times E·h²: A·q′ − B·q + c·D = C, c the last unknown. deg q is at most
  // deg h (the cancellation case of A·q′ − B·q) or deg(C − c·D) − deg L + 1, that is
  // deg h + max(deg m, deg l) − deg L + 1 (deg l < deg L for every logarithmic derivative).
  const KPoly C = kpoly_mul(K, m, h);
  const KPoly D = kpoly_mul(K, l, h);
  const std::int64_t top = std::max(kpoly_degree(m), kpoly_degree(l));
  const std::int64_t N =
      deg_plus(kpoly_degree(h)) + std::max<std::int64_t>(top - kpoly_degree(L), 0) + 2;
  const std::int64_t rows =
      std::max({N + std::max(kpoly_degree(A), kpoly_degree(B)), kpoly_degree(C), kpoly_degree(D)}) +
      1;
  const NfField field{&K};
  auto sys = rde_system(field, A, kpoly_sub(K, KPoly{}, B), C, N, rows, 1);
  if (!sys) return undecided;
  for (std::int64_t i = 0; i < rows; ++i)
    sys->rows[static_cast<std::size_t>(i)].back() = kpoly_coeff(D, i);
  auto sol = solve_linear_system_k(K, std::move(sys->rows), std::move(sys->rhs),
                                   static_cast<std::size_t>(N + 2));
  // The elimination also fails on a pivot without an inverse, which only a reducible minimal
  // polynomial has; over a field its failure is the inconsistency that proves there is no c.
  if (!sol) return is_field(K) ? Decision{RdeVerdict::NoSolution, {}} : undecided;
  NfElem c = std::move(sol->back());
  const KPoly q = solution_poly(K, *sol, static_cast<std::size_t>(N + 1));

  const KPoly lhs =
      kpoly_mul(K, kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, q), h), kpoly_mul(K, q, hp)), L);
  const KPoly rhs = kpoly_mul(K, kpoly_sub(K, m, kpoly_scale(K, l, c)), kpoly_mul(K, h, h));
  if (!kpoly_eq(lhs, rhs)) return undecided;
  return Decision{RdeVerdict::Solved, std::move(c)};
}

std::optional<std::optional<NfElem>> solve_log_coeff_rde_over_k(const NumberField& K,
                                                                const KPoly& a_num,
                                                                const KPoly& a_den,
                                                                const KPoly& w_num,
                                                                const KPoly& w_den,
                                                                std::uint64_t k) {
  return decide_log_coeff_rde_over_k(K, a_num, a_den, w_num, w_den, k).take();
}

// ---- Radicals over Q[x] -------------------------------------------------------------------------

namespace {

enum class RadicalMode { SqrtNodes, SqrtRadicands, AnyIndex };

// Appends expr read as a polynomial in x when that succeeds with degree ≥ 1.
void push_nonconstant_radicand(ExprId x, const ExprPool& pool, ExprId expr,
                               std::vector<QPoly>& out) {
  std::optional<QPoly> p = poly::qpoly_from_expr(expr, x, pool);
  if (p && p->degree() >= 1) out.push_back(std::move(*p));
}

// One collector for the three modes: enter decides per node whether it is a radical (appended,
// not entered), a node to walk through (Add, Mul, the base of a Pow), or a node to skip.
struct RadicalCollector {
  using Result = std::monostate;
  using Error = std::monostate;

  RadicalMode mode;
  ExprId x;
  const ExprPool& pool;
  std::vector<SqrtRadical>* sqrt_nodes = nullptr;
  std::vector<QPoly>* radicands = nullptr;
  std::vector<Radical>* radicals = nullptr;

  // The radicand as a polynomial of degree ≥ 1, or absent.
  std::optional<QPoly> radicand(ExprId e) const {
    std::optional<QPoly> p = poly::qpoly_from_expr(e, x, pool);
    if (!p || p->degree() < 1) return std::nullopt;
    return p;
  }

  // A radical of index n on `base` met at `node`; false when it is not one this mode collects
  // (the base is then walked, or for a call, skipped).
  bool take(std::uint64_t n, ExprId base, ExprId node) {
    switch (mode) {
      case RadicalMode::SqrtNodes:
        if (n != 2) return false;
        if (auto p = radicand(base)) {
          sqrt_nodes->emplace_back(std::move(*p), node);
          return true;
        }
        return false;
      case RadicalMode::SqrtRadicands:
        if (n != 2) return false;
        push_nonconstant_radicand(x, pool, base, *radicands);
        return true;
      case RadicalMode::AnyIndex:
        if (auto p = radicand(base)) {
          radicals->emplace_back(n, std::move(*p));
          return true;
        }
        return false;
    }
    return false;
  }

  // Any kind but these four is neither a radical nor walked through, whatever kinds come later.
  std::optional<Result> enter(ExprId id, const kernel::ExprNode& n) {
    if (const kernel::Pow* pw = n.as<kernel::Pow>()) {
      if (const kernel::Rational* r = pool.node(pw->exp).as<kernel::Rational>()) {
        const mpz_class& d = r->value.get_den();
        if (mpz_fits_ulong_p(d.get_mpz_t()) && d > 1 && take(d.get_ui(), pw->base, id))
          return Result{};
      }
      return std::nullopt;  // the base only: see next_child
    }
    if (const kernel::Func* f = n.as<kernel::Func>()) {
      if (f->args.size() == 1 && f->name == "sqrt") (void)take(2, f->args[0], id);
      if (f->args.size() == 1 && f->name == "cbrt" && mode == RadicalMode::AnyIndex)
        (void)take(3, f->args[0], id);
      return Result{};
    }
    if (n.kind() == kernel::NodeKind::Add || n.kind() == kernel::NodeKind::Mul) return std::nullopt;
    return Result{};
  }

  // A power is walked in its base (child 0) only.
  std::optional<std::size_t> next_child(ExprId, const kernel::ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == kernel::NodeKind::Pow) return std::nullopt;
    const std::size_t next = i + 1;
    return next < kernel::child_count(n) ? std::optional<std::size_t>(next) : std::nullopt;
  }

  Result finish(ExprId, const kernel::ExprNode&, std::span<const Result>) const { return {}; }
};

void run_collector(RadicalCollector c, ExprId expr) {
  (void)kernel::walk_post_order(c.pool, expr, c);
}

}  // namespace

void collect_sqrt_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool,
                                std::vector<SqrtRadical>& out) {
  run_collector({.mode = RadicalMode::SqrtNodes, .x = x, .pool = pool, .sqrt_nodes = &out}, expr);
}

void collect_sqrt_radicands(ExprId expr, ExprId x, const ExprPool& pool, std::vector<QPoly>& out) {
  run_collector({.mode = RadicalMode::SqrtRadicands, .x = x, .pool = pool, .radicands = &out},
                expr);
}

void collect_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool, std::vector<Radical>& out) {
  run_collector({.mode = RadicalMode::AnyIndex, .x = x, .pool = pool, .radicals = &out}, expr);
}

std::optional<Radical> collect_radical_generators(ExprId expr, ExprId x, const ExprPool& pool) {
  std::vector<Radical> all;
  collect_poly_radicals(expr, x, pool, all);
  if (all.empty()) return std::nullopt;
  // qpoly_from_expr answers trimmed polynomials, so equal radicands compare equal as vectors.
  for (const Radical& r : all)
    if (r != all.front()) return std::nullopt;
  return std::move(all.front());
}

std::array<RatFn, 4> sqrt_in_compositum(const QPoly& p, const QPoly& q) {
  const QPoly d = qpoly_scale(qpoly_sub(q, p), mpq_class(2));
  const QPoly c1_num = qpoly_scale(qpoly_add(qpoly_scale(p, mpq_class(3)), q), mpq_class(-1));
  return {RatFn::from_i64(0), RatFn::make(c1_num, d), RatFn::from_i64(0),
          RatFn::make(field::qpoly_one(), d)};
}

}  // namespace corvenna::integrate::risch
