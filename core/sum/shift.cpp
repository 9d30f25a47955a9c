#include "core/sum/shift.hpp"

#include "core/base/cancel.hpp"

#include <utility>
#include <vector>

namespace corvenna::sum {

QPoly qpoly_compose_linear(const QPoly& p, const mpq_class& a, const mpq_class& b) {
  const QPoly c = poly::qpoly_trim(p);
  if (c.empty()) return {};
  // Horner: the same value as summing p_i·(a·x + b)^i, with one linear product per coefficient.
  QPoly acc{c.back()};
  for (std::size_t i = c.size() - 1; i-- > 0;) {
    cancel::check();  // one Horner step is a pass over every coefficient
    QPoly next(acc.size() + 1);
    for (std::size_t j = 0; j < acc.size(); ++j) {
      next[j] += acc[j] * b;
      next[j + 1] += acc[j] * a;
    }
    next[0] += c[i];
    acc = std::move(next);
  }
  return poly::qpoly_trim(std::move(acc));
}

QPoly qpoly_gcd_shifted(const QPoly& p, const QPoly& q, std::int64_t j) {
  return poly::qpoly_gcd(p, qpoly_compose_linear(q, 1, mpq_class(static_cast<long>(j))));
}

RatFn ratfn_compose_linear(const RatFn& f, const mpq_class& a, const mpq_class& b) {
  return RatFn::make(qpoly_compose_linear(f.num, a, b), qpoly_compose_linear(f.den, a, b));
}

}  // namespace corvenna::sum
