#include "core/integrate/algebraic/mumford.hpp"

#include <flint/fmpq_poly.h>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;

namespace {

// Exact Cantor steps on QPoly's FLINT form: a common denominator per polynomial, so a product
// does not canonicalise each coefficient.
struct QOps {
  using Poly = QPoly;
  [[nodiscard]] Poly zero() const { return {}; }
  [[nodiscard]] bool is_zero(const Poly& a) const { return fmpq_poly_is_zero(a.get()) != 0; }
  [[nodiscard]] bool equal(const Poly& a, const Poly& b) const {
    return fmpq_poly_equal(a.get(), b.get()) != 0;
  }
  [[nodiscard]] std::int64_t deg(const Poly& a) const { return fmpq_poly_degree(a.get()); }
  [[nodiscard]] bool is_one_lc(const Poly& a) const {
    const slong n = fmpq_poly_length(a.get());
    return n > 0 && fmpz_equal(fmpq_poly_numref(a.get()) + n - 1, fmpq_poly_denref(a.get())) != 0;
  }
  [[nodiscard]] Poly add(const Poly& a, const Poly& b) const {
    Poly r;
    fmpq_poly_add(r.get(), a.get(), b.get());
    return r;
  }
  [[nodiscard]] Poly sub(const Poly& a, const Poly& b) const {
    Poly r;
    fmpq_poly_sub(r.get(), a.get(), b.get());
    return r;
  }
  [[nodiscard]] Poly mul(const Poly& a, const Poly& b) const {
    Poly r;
    fmpq_poly_mul(r.get(), a.get(), b.get());
    return r;
  }
  [[nodiscard]] std::pair<Poly, Poly> divrem(const Poly& a, const Poly& b) const {
    if (is_zero(b)) corvenna::fatal("q_divisor_add: division by zero");
    Poly q, r;
    fmpq_poly_divrem(q.get(), r.get(), a.get(), b.get());
    return {std::move(q), std::move(r)};
  }
  [[nodiscard]] Poly monic(const Poly& a) const {
    Poly r;
    if (!is_zero(a)) fmpq_poly_make_monic(r.get(), a.get());
    return r;
  }
  [[nodiscard]] Poly neg(const Poly& a) const {
    Poly r;
    fmpq_poly_neg(r.get(), a.get());
    return r;
  }
  // Any Bezout cofactors do, as over F_p.
  [[nodiscard]] std::tuple<Poly, Poly, Poly> xgcd(const Poly& a, const Poly& b) const {
    Poly g, s, t;
    fmpq_poly_xgcd(g.get(), s.get(), t.get(), a.get(), b.get());
    return {std::move(g), std::move(s), std::move(t)};
  }
};

template <class Ops>
typename Ops::Poly rem_or_zero(const Ops& ops, const typename Ops::Poly& v,
                               const typename Ops::Poly& u) {
  if (ops.deg(u) < 1) return ops.zero();
  return ops.divrem(v, u).second;
}

// u monic of degree at most g and deg v < deg u: the unique representative of its class, which
// is what Cantor's composition and reduction return for it.
template <class Ops, class Div>
bool is_reduced(const Ops& ops, std::uint64_t genus, const Div& d) {
  const std::int64_t du = ops.deg(d.u);
  return du >= 0 && du <= static_cast<std::int64_t>(genus) && ops.is_one_lc(d.u) &&
         ops.deg(d.v) < du;
}

template <class Ops, class Div>
bool is_zero_class(const Ops& ops, const Div& d) {
  return ops.deg(d.u) == 0 && ops.is_one_lc(d.u) && ops.is_zero(d.v);
}

template <class Ops, class Div>
Div cantor_add(const Ops& ops, const typename Ops::Poly& F, std::uint64_t genus, const Div& d1,
               const Div& d2) {
  using Poly = typename Ops::Poly;
  // Adding the zero class to a reduced divisor gives that divisor: skip the two gcds.
  if (is_zero_class(ops, d1) && is_reduced(ops, genus, d2)) return d2;
  if (is_zero_class(ops, d2) && is_reduced(ops, genus, d1)) return d1;
  auto [g1, e1, e2] = ops.xgcd(d1.u, d2.u);
  Poly u = ops.zero();
  Poly v = ops.zero();
  if (ops.deg(g1) == 0) {
    // Coprime supports (the usual case): d = 1 with c1 = 1, c2 = 0, so the second gcd and the
    // F term drop out.
    u = ops.monic(ops.mul(d1.u, d2.u));
    Poly w = ops.add(ops.mul(ops.mul(e1, d1.u), d2.v), ops.mul(ops.mul(e2, d2.u), d1.v));
    if (!ops.is_zero(u)) v = rem_or_zero(ops, w, u);
  } else if (ops.equal(d1.u, d2.u) && ops.equal(d1.v, d2.v)) {
    // Doubling: g1 = u1 with e1 = 1, e2 = 0, so one gcd and the e2 term go.
    auto [d, c1, c2] = ops.xgcd(d1.u, ops.add(d1.v, d1.v));
    u = ops.monic(ops.divrem(ops.mul(d1.u, d1.u), ops.mul(d, d)).first);
    Poly w = ops.add(ops.mul(ops.mul(c1, d1.u), d1.v),
                     ops.mul(c2, ops.add(ops.mul(d1.v, d1.v), F)));
    if (!ops.is_zero(u)) v = rem_or_zero(ops, ops.divrem(w, d).first, u);
  } else {
    Poly s = ops.add(d1.v, d2.v);
    auto [d, c1, c2] = ops.xgcd(g1, s);
    u = ops.monic(ops.divrem(ops.mul(d1.u, d2.u), ops.mul(d, d)).first);
    Poly w = ops.add(ops.add(ops.mul(ops.mul(ops.mul(c1, e1), d1.u), d2.v),
                             ops.mul(ops.mul(ops.mul(c1, e2), d2.u), d1.v)),
                     ops.mul(c2, ops.add(ops.mul(d1.v, d2.v), F)));
    if (!ops.is_zero(u)) v = rem_or_zero(ops, ops.divrem(w, d).first, u);
  }
  const auto g = static_cast<std::int64_t>(genus);
  while (ops.deg(u) > g) {
    Poly u2 = ops.monic(ops.divrem(ops.sub(F, ops.mul(v, v)), u).first);
    Poly v2 = rem_or_zero(ops, ops.neg(v), u2);
    u = std::move(u2);
    v = std::move(v2);
  }
  Poly um = ops.monic(u);
  Poly vm = rem_or_zero(ops, v, um);
  return Div{std::move(um), std::move(vm)};
}

template <class Ops, class Div>
Div cantor_mul(const Ops& ops, const typename Ops::Poly& F, std::uint64_t genus, std::uint64_t k,
               const Div& d, Div r) {
  Div pw = d;
  while (k != 0) {
    if ((k & 1) != 0) r = cantor_add(ops, F, genus, r, pw);
    k >>= 1;
    if (k != 0) pw = cantor_add(ops, F, genus, pw, pw);
  }
  return r;
}

}  // namespace

FpDivisor fp_divisor_zero(std::uint64_t p) { return {NmodPoly::constant(p, 1), NmodPoly(p)}; }

FpDivisor fp_point_divisor(std::uint64_t p, std::uint64_t X, std::uint64_t Y) {
  const flint::Nmod F(p);
  return {NmodPoly::from_coeffs(p, std::vector<std::uint64_t>{F.neg(F.reduce(X)), 1}),
          NmodPoly::constant(p, Y)};
}

FpCantor::FpCantor(const FpCurve& c)
    : c_(c), g1_(c.f.mod()), e1_(c.f.mod()), e2_(c.f.mod()), d_(c.f.mod()), c1_(c.f.mod()),
      c2_(c.f.mod()), s_(c.f.mod()), u_(c.f.mod()), v_(c.f.mod()), w_(c.f.mod()),
      t1_(c.f.mod()), t2_(c.f.mod()), q_(c.f.mod()), r_(c.f.mod()) {}

void FpCantor::quotient(NmodPoly& r, const NmodPoly& a, const NmodPoly& b) {
  if (b.is_zero()) corvenna::fatal("fp_divisor_add: division by zero");
  nmod_poly_divrem(r.raw(), r_.raw(), a.raw(), b.raw());
}

void FpCantor::rem_or_zero(NmodPoly& r, const NmodPoly& a, const NmodPoly& b) {
  if (b.degree() < 1) {
    nmod_poly_zero(r.raw());
    return;
  }
  nmod_poly_divrem(q_.raw(), r.raw(), a.raw(), b.raw());
}

// With d = gcd(u1, u2, v1 + v2) = c1·(…) + c2·(v1 + v2) in d_, c2 in c2_ and the c1 part of w
// in w_: w += c2·(v1·v2 + F), u = monic(u1·u2/d²), v = (w/d) mod u.
void FpCantor::compose(const FpDivisor& d1, const FpDivisor& d2) {
  nmod_poly_mul(t1_.raw(), d1.v.raw(), d2.v.raw());
  nmod_poly_add(t1_.raw(), t1_.raw(), c_.f.raw());
  nmod_poly_mul(t2_.raw(), c2_.raw(), t1_.raw());
  nmod_poly_add(w_.raw(), w_.raw(), t2_.raw());
  nmod_poly_mul(t1_.raw(), d1.u.raw(), d2.u.raw());
  nmod_poly_mul(t2_.raw(), d_.raw(), d_.raw());
  quotient(q_, t1_, t2_);
  nmod_poly_zero(u_.raw());
  if (!q_.is_zero()) nmod_poly_make_monic(u_.raw(), q_.raw());
  if (!u_.is_zero()) {
    quotient(t1_, w_, d_);
    rem_or_zero(v_, t1_, u_);
  }
}

// The steps of cantor_add, each into a scratch polynomial (the FLINT calls never alias an output
// with an input, which would cost them a temporary).
void FpCantor::add(FpDivisor& r, const FpDivisor& d1, const FpDivisor& d2) {
  const auto zero_class = [](const FpDivisor& d) {
    return d.u.degree() == 0 && d.u.leading_coeff() == 1 && d.v.is_zero();
  };
  const auto g = static_cast<std::int64_t>(c_.genus);
  const auto reduced = [g](const FpDivisor& d) {
    const std::int64_t du = d.u.degree();
    return du >= 0 && du <= g && d.u.leading_coeff() == 1 && d.v.degree() < du;
  };
  const auto copy = [&r](const FpDivisor& d) {
    if (&r == &d) return;
    nmod_poly_set(r.u.raw(), d.u.raw());
    nmod_poly_set(r.v.raw(), d.v.raw());
  };
  if (zero_class(d1) && reduced(d2)) return copy(d2);
  if (zero_class(d2) && reduced(d1)) return copy(d1);
  nmod_poly_struct* u = u_.raw();
  nmod_poly_struct* v = v_.raw();
  nmod_poly_struct* w = w_.raw();
  nmod_poly_struct* t1 = t1_.raw();
  nmod_poly_struct* t2 = t2_.raw();
  const nmod_poly_struct* F = c_.f.raw();
  // Equal divisors whose u is not a non-zero constant have a gcd(u1, u2) = u1 of degree other
  // than 0: the doubling branch, which does not need the first gcd's cofactors.
  const bool doubling = d1.u.degree() != 0 && d1.u == d2.u && d1.v == d2.v;
  if (!doubling) nmod_poly_xgcd(g1_.raw(), e1_.raw(), e2_.raw(), d1.u.raw(), d2.u.raw());
  nmod_poly_zero(v);
  if (!doubling && g1_.degree() == 0) {
    // Coprime supports: d = 1 with c1 = 1, c2 = 0.
    nmod_poly_mul(t1, d1.u.raw(), d2.u.raw());
    nmod_poly_zero(u);
    if (!t1_.is_zero()) nmod_poly_make_monic(u, t1);
    nmod_poly_mul(t1, e1_.raw(), d1.u.raw());
    nmod_poly_mul(w, t1, d2.v.raw());
    nmod_poly_mul(t1, e2_.raw(), d2.u.raw());
    nmod_poly_mul(t2, t1, d1.v.raw());
    nmod_poly_add(w, w, t2);
    if (!u_.is_zero()) rem_or_zero(v_, w_, u_);
  } else if (doubling) {
    // Doubling: g1 = u1 with e1 = 1, e2 = 0.
    nmod_poly_add(s_.raw(), d1.v.raw(), d1.v.raw());
    nmod_poly_xgcd(d_.raw(), c1_.raw(), c2_.raw(), d1.u.raw(), s_.raw());
    // w = c1·u1·v1 + c2·(v1² + F)
    nmod_poly_mul(t1, c1_.raw(), d1.u.raw());
    nmod_poly_mul(w, t1, d1.v.raw());
    compose(d1, d1);
  } else {
    nmod_poly_add(s_.raw(), d1.v.raw(), d2.v.raw());
    nmod_poly_xgcd(d_.raw(), c1_.raw(), c2_.raw(), g1_.raw(), s_.raw());
    // w = c1·e1·u1·v2 + c1·e2·u2·v1 + c2·(v1·v2 + F)
    nmod_poly_mul(t1, c1_.raw(), e1_.raw());
    nmod_poly_mul(t2, t1, d1.u.raw());
    nmod_poly_mul(w, t2, d2.v.raw());
    nmod_poly_mul(t1, c1_.raw(), e2_.raw());
    nmod_poly_mul(t2, t1, d2.u.raw());
    nmod_poly_mul(t1, t2, d1.v.raw());
    nmod_poly_add(w, w, t1);
    compose(d1, d2);
  }
  while (u_.degree() > g) {
    // u' = monic((F − v²)/u), v' = −v mod u'.
    nmod_poly_mul(t1, v, v);
    nmod_poly_sub(t2, F, t1);
    quotient(q_, t2_, u_);
    nmod_poly_zero(u);
    if (!q_.is_zero()) nmod_poly_make_monic(u, q_.raw());
    nmod_poly_neg(t1, v);
    rem_or_zero(v_, t1_, u_);
  }
  // r = (monic u, v mod u); u is monic or zero here already.
  nmod_poly_zero(t1);
  if (!u_.is_zero()) nmod_poly_make_monic(t1, u);
  rem_or_zero(t2_, v_, t1_);
  nmod_poly_swap(r.u.raw(), t1);
  nmod_poly_swap(r.v.raw(), t2);
}

FpDivisor fp_divisor_add(const FpCurve& c, const FpDivisor& d1, const FpDivisor& d2) {
  FpDivisor r{NmodPoly(c.f.mod()), NmodPoly(c.f.mod())};
  FpCantor(c).add(r, d1, d2);
  return r;
}

FpDivisor fp_divisor_mul(const FpCurve& c, std::uint64_t k, const FpDivisor& d) {
  FpCantor cantor(c);
  FpDivisor r = fp_divisor_zero(c.p);
  FpDivisor pw = d;
  while (k != 0) {
    if ((k & 1) != 0) cantor.add(r, r, pw);
    k >>= 1;
    if (k != 0) cantor.add(pw, pw, pw);
  }
  return r;
}

FpDivisor fp_divisor_neg(std::uint64_t /*p: d's modulus*/, const FpDivisor& d) {
  FpDivisor r{d.u, d.v.neg()};
  if (!r.v.is_zero() && r.u.degree() >= 1) r.v = r.v.divrem(r.u).second;
  else if (r.u.degree() < 1) r.v = NmodPoly(d.u.mod());
  return r;
}

QDivisor q_divisor_add(const QCurve& c, const QDivisor& d1, const QDivisor& d2) {
  // The zero class and a reduced divisor, as in cantor_add, before any conversion.
  const auto zero = [](const QDivisor& d) {
    return d.u.degree() == 0 && d.u.leading() == 1 && d.v.degree() < 0;
  };
  const auto reduced = [&c](const QDivisor& d) {
    const std::int64_t du = d.u.degree();
    return du >= 0 && du <= static_cast<std::int64_t>(c.genus) && d.u.leading() == 1 &&
           d.v.degree() < du;
  };
  if (zero(d1) && reduced(d2)) return {d2.u, d2.v};
  if (zero(d2) && reduced(d1)) return {d1.u, d1.v};
  return cantor_add(QOps{}, c.f, c.genus, d1, d2);
}

QDivisor q_divisor_mul(const QCurve& c, std::uint64_t k, const QDivisor& d) {
  return cantor_mul(QOps{}, c.f, c.genus, k, d, QDivisor{});
}

}  // namespace corvenna::integrate::algebraic
