// corvenna/integrate/risch: TExpr arithmetic and derivations, every result normalised by make.
#include "core/integrate/risch/tower_field.hpp"

#include <algorithm>
#include <utility>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"

namespace corvenna::integrate::risch {

using field::poly_divrem;
using field::QPoly;
using field::qpoly_one;
using field::RatFn;

namespace {

// A normalised RatFn (or a monic t-polynomial) of length one is the constant 1.
bool is_one(const RatFn& c) {
  return c.den.size() == 1 && c.num.size() == 1 && c.num.coeff(0) == 1;
}

// A copy of one 1, not a new one through RatFn::make's gcd: every TExpr's denominator starts here.
RatFn ratfn_one() {
  static const RatFn one = RatFn::from_i64(1);
  return one;
}

// The value at x0 of a t-polynomial's coefficients, or absent when a denominator vanishes there
// or the leading coefficient does (the degree in t must survive the specialisation).
std::optional<QPoly> specialise(const RatFnPoly& p, const mpq_class& x0) {
  const auto eval = [&](const QPoly& c) { return qpoly_eval(c, x0); };
  std::vector<mpq_class> r(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const mpq_class den = eval(p[i].den);
    if (sgn(den) == 0) return std::nullopt;
    r[i] = eval(p[i].num) / den;
  }
  if (r.empty() || sgn(r.back()) == 0) return std::nullopt;
  return QPoly(r);
}

// Whether a and b (non-zero, trimmed) are certainly coprime over Q(x): a specialisation x = x0
// that keeps both degrees in t and leaves a constant gcd over Q shows the gcd over Q(x) has degree
// 0 too (the specialised gcd is a multiple of the specialised true gcd). Most pairs normalised
// by make are coprime, and this costs one gcd over Q instead of a remainder sequence over Q(x).
bool surely_coprime(const RatFnPoly& a, const RatFnPoly& b) {
  for (const mpq_class& x0 : {mpq_class(3), mpq_class(-5, 2), mpq_class(7, 3)}) {
    const std::optional<QPoly> sa = specialise(a, x0);
    if (!sa) continue;
    const std::optional<QPoly> sb = specialise(b, x0);
    if (!sb) continue;
    return qpoly_gcd(*sa, *sb).size() == 1;
  }
  return false;
}

// The monic gcd over Q(x) of two non-zero trimmed t-polynomials: the g of the extended algorithm
// of dense.hpp, without its cofactors. Remainders are made monic as they come, which leaves the
// gcd unchanged and keeps the RatFn coefficients of the sequence small.
RatFnPoly monic_gcd(const RatFnPoly& a, const RatFnPoly& b) {
  const RatFnField f;
  const auto monic = [&](RatFnPoly p) {
    if (p.empty()) return p;
    const std::optional<RatFn> c = RatFn::recip(p.back());
    if (!c) fatal("nonzero leading coefficient of a field element is invertible");
    for (RatFn& e : p) e = RatFn::mul(e, *c);
    return p;
  };
  if (a.size() == 1 || b.size() == 1 || surely_coprime(a, b)) return RatFnPoly{ratfn_one()};
  RatFnPoly r0 = monic(a), r1 = monic(b);
  while (!r1.empty()) {
    RatFnPoly r = monic(poly_divrem(f, r0, r1).second);
    r0 = std::move(r1);
    r1 = std::move(r);
  }
  return r0;
}

// p·den, with the common case den = [1] (a normalised denominator of length one) free.
RatFnPoly times_den(const RatFnPoly& p, const RatFnPoly& den) {
  if (den.size() == 1) return p;
  return ratfnpoly_mul(p, den);
}

}  // namespace

RatFnPoly detail::texpr_unit_den() { return RatFnPoly{ratfn_one()}; }

// ---------------------------------------------------------------------------------------------
// Construction

TExpr TExpr::make(RatFnPoly num, RatFnPoly den) {
  num = ratfnpoly_trim(std::move(num));
  den = ratfnpoly_trim(std::move(den));
  if (den.empty()) fatal("TExpr: zero denominator");
  if (num.empty()) return TExpr{};
  // A constant denominator has no common factor of positive degree with anything.
  if (den.size() > 1) {
    const RatFnPoly g = monic_gcd(num, den);
    if (g.size() > 1) {
      num = ratfnpoly_divrem(num, g).first;
      den = ratfnpoly_divrem(den, g).first;
    }
  }
  if (!is_one(den.back())) {
    const std::optional<RatFn> inv = RatFn::recip(den.back());
    if (!inv) fatal("nonzero ℚ(x) leading coeff is invertible");
    for (RatFn& c : num) c = RatFn::mul(c, *inv);
    for (RatFn& c : den) c = RatFn::mul(c, *inv);
  }
  return TExpr{std::move(num), std::move(den)};
}

TExpr TExpr::from_ratfn(RatFn c) { return make(RatFnPoly{std::move(c)}, RatFnPoly{ratfn_one()}); }

TExpr TExpr::from_i64(std::int64_t n) { return from_ratfn(RatFn::from_i64(n)); }

TExpr TExpr::generator() { return make(RatFnPoly{RatFn{}, ratfn_one()}, RatFnPoly{ratfn_one()}); }

TExpr TExpr::monomial(std::uint64_t j, std::uint64_t i, const mpq_class& c) {
  if (j > kMaxDenseDegree || i > kMaxDenseDegree)
    fatal("TExpr::monomial: exponent past the dense degree limit");
  QPoly p = QPoly::monomial(c, static_cast<std::int64_t>(i));
  RatFnPoly num(j);
  num.push_back(RatFn::make(std::move(p), qpoly_one()));
  return make(std::move(num), RatFnPoly{ratfn_one()});
}

// ---------------------------------------------------------------------------------------------
// Arithmetic

TExpr TExpr::add(const TExpr& a, const TExpr& b) {
  if (a.is_zero()) return b;
  if (b.is_zero()) return a;
  if (a.den.size() == 1 || b.den.size() == 1) {
    RatFnPoly den = a.den.size() == 1 ? b.den : a.den;
    return make(ratfnpoly_add(times_den(a.num, b.den), times_den(b.num, a.den)), std::move(den));
  }
  // Over the lcm of the denominators: the same value as over their product, with a smaller
  // denominator for make to reduce against.
  if (a.den == b.den) return make(ratfnpoly_add(a.num, b.num), a.den);
  const RatFnPoly g = monic_gcd(a.den, b.den);
  if (g.size() == 1)
    return make(ratfnpoly_add(ratfnpoly_mul(a.num, b.den), ratfnpoly_mul(b.num, a.den)),
                ratfnpoly_mul(a.den, b.den));
  const RatFnPoly ca = ratfnpoly_divrem(b.den, g).first;  // lcm / a.den
  const RatFnPoly cb = ratfnpoly_divrem(a.den, g).first;  // lcm / b.den
  return make(ratfnpoly_add(ratfnpoly_mul(a.num, ca), ratfnpoly_mul(b.num, cb)),
              ratfnpoly_mul(a.den, ca));
}

TExpr TExpr::mul(const TExpr& a, const TExpr& b) {
  if (a.is_zero() || b.is_zero()) return TExpr{};
  // A factor in Q(x) is a unit of Q(x)[t]: it changes neither the gcd of b's numerator with its
  // denominator nor that monic denominator, so b's coefficients scaled are the normal form.
  const auto in_base = [](const TExpr& v) { return v.num.size() == 1 && v.den.size() == 1; };
  if (in_base(a) || in_base(b)) {
    const RatFn& c = in_base(a) ? a.num[0] : b.num[0];
    const TExpr& v = in_base(a) ? b : a;
    TExpr r{RatFnPoly{}, v.den};
    r.num.reserve(v.num.size());
    for (const RatFn& e : v.num) r.num.push_back(e.is_zero() ? e : RatFn::mul(c, e));
    return r;
  }
  RatFnPoly den = a.den.size() == 1 ? b.den : times_den(a.den, b.den);
  return make(ratfnpoly_mul(a.num, b.num), std::move(den));
}

// Negating the numerator keeps the normal form, so no renormalisation is needed.
TExpr TExpr::neg(const TExpr& a) {
  TExpr r{RatFnPoly{}, a.den};
  r.num.reserve(a.num.size());
  for (const RatFn& c : a.num) r.num.push_back(RatFn::neg(c));
  return r;
}

TExpr TExpr::sub(const TExpr& a, const TExpr& b) { return add(a, neg(b)); }

std::optional<TExpr> TExpr::recip(const TExpr& a) {
  if (a.is_zero()) return std::nullopt;
  return make(a.den, a.num);
}

bool TExpr::eq(const TExpr& a, const TExpr& b) {
  return std::ranges::equal(a.num, b.num, RatFn::eq) && std::ranges::equal(a.den, b.den, RatFn::eq);
}

TExpr TExpr::common_denominator(const TExpr& t) {
  QPoly l = qpoly_one();
  for (const RatFnPoly* side : {&t.num, &t.den})
    for (const RatFn& c : *side)
      if (c.den.size() > 1) l = qpoly_lcm(l, c.den);
  return make(ratfnpoly_scale(t.den, RatFn::from_qpoly(l)), RatFnPoly{ratfn_one()});
}

// ---------------------------------------------------------------------------------------------
// Derivation

namespace {

// The RatFn i·d.
RatFn int_times(std::size_t i, const RatFn& d) {
  return RatFn::make(qpoly_scale(d.num, mpq_class(static_cast<unsigned long>(i))), d.den);
}

template <TowerKind K>
RatFnPoly texpr_coeffs_derivative(const RatFnPoly& a, const RatFn& d) {
  RatFnPoly r(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].is_zero()) continue;
    r[i] = RatFn::add(r[i], RatFn::derivative(a[i]));
    if (i == 0 || d.is_zero()) continue;
    if constexpr (K == TowerKind::Exp) {
      // D(a_i·t^i) = (a_i′ + i·η′·a_i)·t^i
      r[i] = RatFn::add(r[i], RatFn::mul(int_times(i, d), a[i]));
    } else {
      // D(a_i·t^i) = a_i′·t^i + i·a_i·(u′/u)·t^(i−1)
      r[i - 1] = RatFn::add(r[i - 1], RatFn::mul(int_times(i, d), a[i]));
    }
  }
  return ratfnpoly_trim(std::move(r));
}

// (N′·den − num·D′)/den².
TExpr texpr_quotient_rule(const RatFnPoly& num, const RatFnPoly& den, const RatFnPoly& dnum,
                          const RatFnPoly& dden) {
  return TExpr::make(ratfnpoly_sub(ratfnpoly_mul(dnum, den), ratfnpoly_mul(num, dden)),
                     ratfnpoly_mul(den, den));
}

}  // namespace

RatFnPoly texpr_coeffs_derivative_exp(const RatFnPoly& a, const RatFn& d) {
  return texpr_coeffs_derivative<TowerKind::Exp>(a, d);
}
RatFnPoly texpr_coeffs_derivative_log(const RatFnPoly& a, const RatFn& d) {
  return texpr_coeffs_derivative<TowerKind::Log>(a, d);
}

template <TowerKind K>
TExpr TExpr::derivative(const RatFn& d, const TExpr& t) {
  RatFnPoly dnum = texpr_coeffs_derivative<K>(t.num, d);
  // Over the denominator [1] the quotient rule is N′/1.
  if (t.den.size() == 1) return make(std::move(dnum), t.den);
  return texpr_quotient_rule(t.num, t.den, dnum, texpr_coeffs_derivative<K>(t.den, d));
}
template TExpr TExpr::derivative<TowerKind::Exp>(const RatFn&, const TExpr&);
template TExpr TExpr::derivative<TowerKind::Log>(const RatFn&, const TExpr&);

TExpr TExpr::derivative_exp(const RatFn& d, const TExpr& t) {
  return derivative<TowerKind::Exp>(d, t);
}
TExpr TExpr::derivative_log(const RatFn& d, const TExpr& t) {
  return derivative<TowerKind::Log>(d, t);
}

template <TowerKind K>
std::optional<TExpr> TExpr::logarithmic_derivative(const RatFn& d, const TExpr& t) {
  if (t.is_zero()) return std::nullopt;
  const TExpr dt = derivative<K>(d, t);
  return make(times_den(dt.num, t.den), ratfnpoly_mul(dt.den, t.num));
}
template std::optional<TExpr> TExpr::logarithmic_derivative<TowerKind::Exp>(const RatFn&,
                                                                            const TExpr&);
template std::optional<TExpr> TExpr::logarithmic_derivative<TowerKind::Log>(const RatFn&,
                                                                            const TExpr&);

std::optional<TExpr> TExpr::logarithmic_derivative_exp(const RatFn& d, const TExpr& t) {
  return logarithmic_derivative<TowerKind::Exp>(d, t);
}
std::optional<TExpr> TExpr::logarithmic_derivative_log(const RatFn& d, const TExpr& t) {
  return logarithmic_derivative<TowerKind::Log>(d, t);
}

// ---------------------------------------------------------------------------------------------
// Least common multiples

QPoly qpoly_lcm(const QPoly& a, const QPoly& b) {
  if (a.degree() < 0) return b;
  if (b.degree() < 0) return a;
  return qpoly_quo(qpoly_mul(a, b), qpoly_gcd(a, b));
}

RatFnPoly ratfnpoly_lcm(const RatFnPoly& a, const RatFnPoly& b) {
  if (ratfnpoly_degree(a) < 0) return ratfnpoly_trim(b);
  if (ratfnpoly_degree(b) < 0) return ratfnpoly_trim(a);
  return ratfnpoly_divrem(ratfnpoly_mul(a, b), monic_gcd(ratfnpoly_trim(a), ratfnpoly_trim(b)))
      .first;
}

}  // namespace corvenna::integrate::risch
