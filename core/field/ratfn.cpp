// corvenna/field: Q(x) arithmetic, every result reduced by RatFn::make.
#include "core/field/ratfn.hpp"

#include <utility>

#include "core/base/fatal.hpp"

namespace corvenna::field {

RatFn RatFn::make(QPoly num, QPoly den) {
  if (den.is_zero()) fatal("RatFn: zero denominator");
  if (num.is_zero()) return RatFn{};
  const QPoly g = qpoly_gcd(num, den);
  if (g.degree() > 0) {
    num = qpoly_quo(num, g);
    den = qpoly_quo(den, g);
  }
  mpq_class c = den.leading();
  if (c != 1) {
    mpq_inv(c.get_mpq_t(), c.get_mpq_t());
    num = qpoly_scale(num, c);
    den = qpoly_scale(den, c);
  }
  return RatFn{std::move(num), std::move(den)};
}

RatFn RatFn::from_i64(std::int64_t n) {
  mpq_class c;
  mpz_set_si(c.get_num_mpz_t(), static_cast<long>(n));
  return make(QPoly::constant(c), qpoly_one());
}
RatFn RatFn::from_qpoly(const QPoly& p) { return make(p, qpoly_one()); }
RatFn RatFn::from_rational(const mpq_class& q) { return make(QPoly::constant(q), qpoly_one()); }

RatFn RatFn::add(const RatFn& a, const RatFn& b) {
  return make(qpoly_add(qpoly_mul(a.num, b.den), qpoly_mul(b.num, a.den)), qpoly_mul(a.den, b.den));
}

RatFn RatFn::neg(const RatFn& a) { return make(qpoly_neg(a.num), a.den); }

RatFn RatFn::sub(const RatFn& a, const RatFn& b) { return add(a, neg(b)); }

RatFn RatFn::mul(const RatFn& a, const RatFn& b) {
  return make(qpoly_mul(a.num, b.num), qpoly_mul(a.den, b.den));
}

std::optional<RatFn> RatFn::recip(const RatFn& a) {
  if (a.num.is_zero()) return std::nullopt;
  return make(a.den, a.num);
}

RatFn RatFn::derivative(const RatFn& a) {
  return make(qpoly_sub(qpoly_mul(qpoly_derivative(a.num), a.den),
                        qpoly_mul(a.num, qpoly_derivative(a.den))),
              qpoly_mul(a.den, a.den));
}

bool RatFn::eq(const RatFn& a, const RatFn& b) {
  return a.num == b.num && a.den == b.den;
}

}  // namespace corvenna::field
