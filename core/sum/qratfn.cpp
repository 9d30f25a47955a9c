#include "core/sum/qratfn.hpp"

#include <utility>
#include <vector>

#include "core/poly/qpoly.hpp"

namespace corvenna::sum {

namespace {

RatUniPoly wrap(poly::QPoly c) {
  RatUniPoly p;
  p.coeffs = std::move(c);
  return p;
}

}  // namespace

RatUniPoly qpoly_mul_rational(const RatUniPoly& p, const mpq_class& c) {
  if (p.is_zero() || c == 1) return p;
  if (sgn(c) == 0) return {};
  RatUniPoly out = p;
  for (mpq_class& x : out.coeffs) x *= c;
  return out;  // a non-zero factor keeps the leading coefficient non-zero
}

RatUniPoly qpoly_compose_linear(const RatUniPoly& p, const mpq_class& a, const mpq_class& b) {
  if (p.is_zero()) return {};
  // Horner: the same value as summing p_i·(a·x + b)^i, with one linear product per coefficient.
  const std::vector<mpq_class>& c = p.coeffs;
  std::vector<mpq_class> acc{c.back()};
  for (std::size_t i = c.size() - 1; i-- > 0;) {
    std::vector<mpq_class> next(acc.size() + 1);
    for (std::size_t j = 0; j < acc.size(); ++j) {
      next[j] += acc[j] * b;
      next[j + 1] += acc[j] * a;
    }
    next[0] += c[i];
    acc = std::move(next);
  }
  return RatUniPoly::trim(std::move(acc));
}

std::optional<RatUniPoly> qpoly_exact_div(const RatUniPoly& p, const RatUniPoly& d) {
  if (d.is_zero()) return std::nullopt;
  auto [q, r] = poly::qpoly_divrem(p.coeffs, d.coeffs);
  if (!r.empty()) return std::nullopt;
  return wrap(std::move(q));
}

mpq_class qpoly_coeff(const RatUniPoly& p, std::int32_t i) {
  if (i < 0 || static_cast<std::size_t>(i) >= p.coeffs.size()) return 0;
  return p.coeffs[static_cast<std::size_t>(i)];
}

RatUniPoly qpoly_gcd_shifted(const RatUniPoly& p, const RatUniPoly& q, std::int64_t j) {
  return qpoly_gcd(p, qpoly_compose_linear(q, 1, mpq_class(static_cast<long>(j))));
}

RatUniPoly qpoly_mul(const RatUniPoly& a, const RatUniPoly& b) {
  return wrap(poly::qpoly_mul(a.coeffs, b.coeffs));
}

RatUniPoly qpoly_gcd(const RatUniPoly& a, const RatUniPoly& b) {
  return wrap(poly::qpoly_gcd(a.coeffs, b.coeffs));
}

QRatFn qratfn_zero() { return {RatUniPoly{}, RatUniPoly::one()}; }
QRatFn qratfn_one() { return {RatUniPoly::one(), RatUniPoly::one()}; }

QRatFn qratfn_from_rational(const mpq_class& c) {
  return {sgn(c) == 0 ? RatUniPoly{} : RatUniPoly::constant(c), RatUniPoly::one()};
}

QRatFn qratfn_from_poly(RatUniPoly p) { return {std::move(p), RatUniPoly::one()}; }

QRatFn qratfn_clone(const QRatFn& f) { return f; }

QRatFn qratfn_normalize(QRatFn f) {
  if (f.num.is_zero()) return qratfn_zero();
  const RatUniPoly g = qpoly_gcd(f.num, f.den);
  if (!g.is_zero() && g.degree() >= 1) {
    if (auto q = qpoly_exact_div(f.num, g)) f.num = std::move(*q);
    if (auto q = qpoly_exact_div(f.den, g)) f.den = std::move(*q);
  }
  if (!f.den.is_zero() && f.den.leading_coeff() != 1) {
    const mpq_class inv = 1 / f.den.leading_coeff();
    f.num = qpoly_mul_rational(f.num, inv);
    f.den = qpoly_mul_rational(f.den, inv);
  }
  return f;
}

QRatFn qratfn_mul(const QRatFn& f, const QRatFn& g) {
  return sum::qratfn_normalize({qpoly_mul(f.num, g.num), qpoly_mul(f.den, g.den)});
}

QRatFn qratfn_mul_owned(QRatFn f, QRatFn g) { return qratfn_mul(f, g); }

std::optional<QRatFn> qratfn_inv(const QRatFn& f) {
  if (f.num.is_zero()) return std::nullopt;
  return sum::qratfn_normalize({f.den, f.num});
}

QRatFn qratfn_compose_linear(const QRatFn& f, const mpq_class& a, const mpq_class& b) {
  return sum::qratfn_normalize({qpoly_compose_linear(f.num, a, b), qpoly_compose_linear(f.den, a, b)});
}

}  // namespace corvenna::sum
