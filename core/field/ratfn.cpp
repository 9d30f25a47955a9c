// corvenna/poly: Q(x) arithmetic, every result reduced by RatFn::make.
#include "core/field/ratfn.hpp"

#include <utility>

#include "core/base/fatal.hpp"

namespace corvenna::poly {

RatFn RatFn::make(QPoly num, QPoly den) {
  num = qpoly_trim(std::move(num));
  den = qpoly_trim(std::move(den));
  if (den.empty()) fatal("RatFn: zero denominator");
  if (num.empty()) return RatFn{};
  const QPoly g = qpoly_gcd(num, den);
  if (g.size() > 1) {
    num = qpoly_quo(num, g);
    den = qpoly_quo(den, g);
  }
  if (den.back() != 1) {
    const mpq_class c = 1 / den.back();
    num = qpoly_scale(num, c);
    den = qpoly_scale(den, c);
  }
  return RatFn{std::move(num), std::move(den)};
}

RatFn RatFn::from_i64(std::int64_t n) {
  mpq_class c;
  mpz_set_si(c.get_num_mpz_t(), static_cast<long>(n));
  return make(QPoly{std::move(c)}, qpoly_one());
}
RatFn RatFn::from_qpoly(const QPoly& p) { return make(p, qpoly_one()); }
RatFn RatFn::from_rational(const mpq_class& q) { return make(QPoly{q}, qpoly_one()); }

RatFn RatFn::add(const RatFn& a, const RatFn& b) {
  return make(qpoly_add(qpoly_mul(a.num, b.den), qpoly_mul(b.num, a.den)), qpoly_mul(a.den, b.den));
}

RatFn RatFn::neg(const RatFn& a) { return make(qpoly_scale(a.num, mpq_class(-1)), a.den); }

RatFn RatFn::sub(const RatFn& a, const RatFn& b) { return add(a, neg(b)); }

RatFn RatFn::mul(const RatFn& a, const RatFn& b) {
  return make(qpoly_mul(a.num, b.num), qpoly_mul(a.den, b.den));
}

std::optional<RatFn> RatFn::recip(const RatFn& a) {
  if (a.num.empty()) return std::nullopt;
  return make(a.den, a.num);
}

RatFn RatFn::derivative(const RatFn& a) {
  return make(qpoly_sub(qpoly_mul(qpoly_derivative(a.num), a.den),
                        qpoly_mul(a.num, qpoly_derivative(a.den))),
              qpoly_mul(a.den, a.den));
}

bool RatFn::eq(const RatFn& a, const RatFn& b) {
  return qpoly_eq(a.num, b.num) && qpoly_eq(a.den, b.den);
}

}  // namespace corvenna::poly
