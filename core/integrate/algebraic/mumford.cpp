#include "core/integrate/algebraic/mumford.hpp"

#include <cassert>

#include "core/integrate/risch/dense.hpp"

namespace corvenna::integrate::algebraic {

std::uint64_t fp_mul(std::uint64_t a, std::uint64_t b, std::uint64_t p) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % p);
}

std::uint64_t fp_pow(std::uint64_t a, std::uint64_t e, std::uint64_t p) {
  std::uint64_t r = 1 % p;
  a %= p;
  for (; e != 0; e >>= 1) {
    if ((e & 1) != 0) r = fp_mul(r, a, p);
    a = fp_mul(a, a, p);
  }
  return r;
}

std::uint64_t fp_inv(std::uint64_t a, std::uint64_t p) {
  assert(a % p != 0);
  return fp_pow(a, p - 2, p);
}

FpPoly fp_poly_trim(FpPoly a) {
  while (!a.empty() && a.back() == 0) a.pop_back();
  return a;
}

std::optional<std::uint64_t> fp_poly_degree(const FpPoly& a) {
  std::size_t n = a.size();
  while (n > 0 && a[n - 1] == 0) --n;
  if (n == 0) return std::nullopt;
  return n - 1;
}

FpPoly fp_poly_add(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly r(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    r[i] = x >= p - y ? x - (p - y) : x + y;
  }
  return fp_poly_trim(std::move(r));
}

FpPoly fp_poly_sub(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly r(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < r.size(); ++i) {
    std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    r[i] = x >= y ? x - y : x + (p - y);
  }
  return fp_poly_trim(std::move(r));
}

FpPoly fp_poly_mul(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  if (a.empty() || b.empty()) return {};
  FpPoly r(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] == 0) continue;
    for (std::size_t j = 0; j < b.size(); ++j) {
      std::uint64_t t = fp_mul(a[i], b[j], p);
      r[i + j] = r[i + j] >= p - t ? r[i + j] - (p - t) : r[i + j] + t;
    }
  }
  return fp_poly_trim(std::move(r));
}

std::pair<FpPoly, FpPoly> fp_poly_divrem(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  FpPoly rem = fp_poly_trim(a);
  FpPoly den = fp_poly_trim(b);
  assert(!den.empty());
  if (rem.size() < den.size()) return {{}, std::move(rem)};
  const std::size_t db = den.size() - 1;
  const std::uint64_t inv = fp_inv(den.back(), p);
  FpPoly quo(rem.size() - db, 0);
  for (std::size_t k = rem.size(); k-- > db;) {
    std::uint64_t q = fp_mul(rem[k], inv, p);
    quo[k - db] = q;
    if (q == 0) continue;
    for (std::size_t j = 0; j <= db; ++j) {
      std::uint64_t t = fp_mul(q, den[j], p);
      std::uint64_t& c = rem[k - db + j];
      c = c >= t ? c - t : c + (p - t);
    }
  }
  rem.resize(db);
  return {fp_poly_trim(std::move(quo)), fp_poly_trim(std::move(rem))};
}

std::pair<FpPoly, std::uint64_t> fp_poly_monic(const FpPoly& a, std::uint64_t p) {
  FpPoly r = fp_poly_trim(a);
  if (r.empty()) return {{}, 0};
  const std::uint64_t lc = r.back();
  const std::uint64_t inv = fp_inv(lc, p);
  for (auto& c : r) c = fp_mul(c, inv, p);
  return {std::move(r), lc};
}

std::uint64_t fp_poly_eval(const FpPoly& a, std::uint64_t t, std::uint64_t p) {
  std::uint64_t r = 0;
  for (std::size_t i = a.size(); i-- > 0;) {
    r = fp_mul(r, t, p) + a[i];
    if (r >= p) r -= p;
  }
  return r;
}

namespace {

// The operations Cantor's algorithm needs, over F_p and over Q, so that both copies share one
// body and take exactly the same steps.
struct FpOps {
  using Poly = FpPoly;
  std::uint64_t p;
  [[nodiscard]] bool is_zero(const Poly& a) const { return !fp_poly_degree(a).has_value(); }
  [[nodiscard]] std::int64_t deg(const Poly& a) const {
    auto d = fp_poly_degree(a);
    return d ? static_cast<std::int64_t>(*d) : -1;
  }
  [[nodiscard]] Poly add(const Poly& a, const Poly& b) const { return fp_poly_add(a, b, p); }
  [[nodiscard]] Poly sub(const Poly& a, const Poly& b) const { return fp_poly_sub(a, b, p); }
  [[nodiscard]] Poly mul(const Poly& a, const Poly& b) const { return fp_poly_mul(a, b, p); }
  [[nodiscard]] std::pair<Poly, Poly> divrem(const Poly& a, const Poly& b) const {
    return fp_poly_divrem(a, b, p);
  }
  [[nodiscard]] Poly monic(const Poly& a) const { return fp_poly_monic(a, p).first; }
  [[nodiscard]] Poly neg(const Poly& a) const { return fp_poly_sub({}, a, p); }
};

struct QOps {
  using Poly = QPoly;
  [[nodiscard]] bool is_zero(const Poly& a) const { return poly::qpoly_degree(a) < 0; }
  [[nodiscard]] std::int64_t deg(const Poly& a) const { return poly::qpoly_degree(a); }
  [[nodiscard]] Poly add(const Poly& a, const Poly& b) const { return poly::qpoly_add(a, b); }
  [[nodiscard]] Poly sub(const Poly& a, const Poly& b) const { return poly::qpoly_sub(a, b); }
  [[nodiscard]] Poly mul(const Poly& a, const Poly& b) const { return poly::qpoly_mul(a, b); }
  [[nodiscard]] std::pair<Poly, Poly> divrem(const Poly& a, const Poly& b) const {
    return poly::qpoly_divrem(a, b);
  }
  [[nodiscard]] Poly monic(const Poly& a) const { return poly::qpoly_monic(a); }
  [[nodiscard]] Poly neg(const Poly& a) const { return poly::qpoly_scale(a, mpq_class(-1)); }
};

// Residues modulo p as a coefficient field, so that the shared dense extended gcd serves both
// copies.
struct FpField {
  using Elem = std::uint64_t;
  std::uint64_t p;
  [[nodiscard]] bool eq(Elem a, Elem b) const { return a == b; }
  [[nodiscard]] Elem add(Elem a, Elem b) const { return a >= p - b ? a - (p - b) : a + b; }
  [[nodiscard]] std::optional<Elem> inv(Elem a) const {
    if (a == 0) return std::nullopt;
    return fp_inv(a, p);
  }
  [[nodiscard]] Elem mul(Elem a, Elem b) const { return fp_mul(a, b, p); }
  [[nodiscard]] Elem neg(Elem a) const { return a == 0 ? 0 : p - a; }
  [[nodiscard]] Elem one() const { return 1 % p; }
  [[nodiscard]] Elem sub(Elem a, Elem b) const { return a >= b ? a - b : a + (p - b); }
  [[nodiscard]] Elem zero() const { return 0; }
  [[nodiscard]] bool is_zero(Elem a) const { return a == 0; }
  [[nodiscard]] Elem from_i64(std::int64_t n) const {
    const auto m = static_cast<std::int64_t>(p);
    return static_cast<Elem>(((n % m) + m) % m);
  }
};
static_assert(risch::CoeffField<FpField>);

// The shared gcd, except that both zero gives three empty polynomials.
template <class Field>
std::tuple<risch::Poly<Field>, risch::Poly<Field>, risch::Poly<Field>> xgcd(
    const Field& field, const risch::Poly<Field>& a, const risch::Poly<Field>& b) {
  auto out = risch::poly_ext_gcd(field, a, b);
  if (std::get<0>(out).empty()) return {};
  return out;
}

FpField field_of(const FpOps& ops) { return {ops.p}; }
risch::QField field_of(const QOps&) { return {}; }

template <class Ops>
typename Ops::Poly rem_or_zero(const Ops& ops, const typename Ops::Poly& v,
                               const typename Ops::Poly& u) {
  if (ops.deg(u) < 1) return {};
  return ops.divrem(v, u).second;
}

template <class Ops, class Div>
Div cantor_add(const Ops& ops, const typename Ops::Poly& F, std::uint64_t genus, const Div& d1,
               const Div& d2) {
  using Poly = typename Ops::Poly;
  auto [g1, e1, e2] = xgcd(field_of(ops), d1.u, d2.u);
  Poly s = ops.add(d1.v, d2.v);
  auto [d, c1, c2] = xgcd(field_of(ops), g1, s);
  Poly u = ops.monic(ops.divrem(ops.mul(d1.u, d2.u), ops.mul(d, d)).first);
  Poly w = ops.add(ops.add(ops.mul(ops.mul(ops.mul(c1, e1), d1.u), d2.v),
                           ops.mul(ops.mul(ops.mul(c1, e2), d2.u), d1.v)),
                   ops.mul(c2, ops.add(ops.mul(d1.v, d2.v), F)));
  Poly v;
  if (!ops.is_zero(u)) v = rem_or_zero(ops, ops.divrem(w, d).first, u);
  const auto g = static_cast<std::int64_t>(genus);
  while (ops.deg(u) > g) {
    Poly u2 = ops.monic(ops.divrem(ops.sub(F, ops.mul(v, v)), u).first);
    Poly v2 = rem_or_zero(ops, ops.neg(v), u2);
    u = std::move(u2);
    v = std::move(v2);
  }
  Div out;
  out.u = ops.monic(u);
  out.v = rem_or_zero(ops, v, out.u);
  return out;
}

template <class Ops, class Div>
Div cantor_mul(const Ops& ops, const typename Ops::Poly& F, std::uint64_t genus, std::uint64_t k,
               const Div& d) {
  Div r;
  Div pw = d;
  while (k != 0) {
    if ((k & 1) != 0) r = cantor_add(ops, F, genus, r, pw);
    k >>= 1;
    if (k != 0) pw = cantor_add(ops, F, genus, pw, pw);
  }
  return r;
}

}  // namespace

std::tuple<FpPoly, FpPoly, FpPoly> fp_poly_xgcd(const FpPoly& a, const FpPoly& b, std::uint64_t p) {
  return xgcd(FpField{p}, fp_poly_trim(a), fp_poly_trim(b));
}

FpDivisor fp_point_divisor(std::uint64_t p, std::uint64_t X, std::uint64_t Y) {
  FpDivisor d;
  d.u = {(p - X % p) % p, 1};
  if (Y % p != 0) d.v = {Y % p};
  return d;
}

FpDivisor fp_divisor_add(const FpCurve& c, const FpDivisor& d1, const FpDivisor& d2) {
  return cantor_add(FpOps{c.p}, c.f, c.genus, d1, d2);
}

FpDivisor fp_divisor_mul(const FpCurve& c, std::uint64_t k, const FpDivisor& d) {
  return cantor_mul(FpOps{c.p}, c.f, c.genus, k, d);
}

FpDivisor fp_divisor_neg(std::uint64_t p, const FpDivisor& d) {
  FpOps ops{p};
  FpDivisor r;
  r.u = d.u;
  r.v = ops.neg(d.v);
  if (!r.v.empty()) r.v = rem_or_zero(ops, r.v, r.u);
  return r;
}

std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b) {
  return xgcd(risch::QField{}, a, b);
}

QDivisor q_divisor_add(const QCurve& c, const QDivisor& d1, const QDivisor& d2) {
  return cantor_add(QOps{}, c.f, c.genus, d1, d2);
}

QDivisor q_divisor_mul(const QCurve& c, std::uint64_t k, const QDivisor& d) {
  return cantor_mul(QOps{}, c.f, c.genus, k, d);
}

}  // namespace corvenna::integrate::algebraic
