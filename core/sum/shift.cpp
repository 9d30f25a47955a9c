#include "core/sum/shift.hpp"

#include "core/base/cancel.hpp"

#include <utility>
#include <vector>

namespace corvenna::sum {

using field::QPoly;
using field::RatFn;

QPoly qpoly_compose_linear(const QPoly& p, const mpq_class& a, const mpq_class& b) {
  // Horner: the same value as summing p_i·(a·x + b)^i, with one linear product per coefficient
  // and a cancellation point per step (a single composition of a long p would have none).
  const std::vector<mpq_class> c = p.to_vector();
  if (c.empty()) return {};
  const QPoly linear{b, a};
  QPoly acc = QPoly::constant(c.back());
  for (std::size_t i = c.size() - 1; i-- > 0;) {
    cancel::check();
    fmpq_poly_mul(acc.get(), acc.get(), linear.get());
    fmpq_poly_add(acc.get(), acc.get(), QPoly::constant(c[i]).get());
  }
  return acc;
}

QPoly qpoly_gcd_shifted(const QPoly& p, const QPoly& q, std::int64_t j) {
  return field::qpoly_gcd(p, qpoly_compose_linear(q, 1, mpq_class(static_cast<long>(j))));
}

RatFn ratfn_compose_linear(const RatFn& f, const mpq_class& a, const mpq_class& b) {
  return RatFn::make(qpoly_compose_linear(f.num, a, b), qpoly_compose_linear(f.den, a, b));
}

}  // namespace corvenna::sum
