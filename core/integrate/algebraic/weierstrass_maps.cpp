#include "core/integrate/algebraic/weierstrass_maps.hpp"

#include "core/base/fatal.hpp"

namespace corvenna::integrate::algebraic {

RationalPoint to_weierstrass_point(const mpq_class& a, const mpq_class& b,
                                   const RationalPoint& point) {
  return {a * point.first + b / 3, a * point.second};
}

RationalPoint quartic_to_weierstrass_point(const mpq_class& x0, const mpq_class& a,
                                           const mpq_class& b, const RationalPoint& point) {
  const mpq_class d = point.first - x0;
  if (d == 0) corvenna::fatal("division by zero");
  const mpq_class t = 1 / d;
  return to_weierstrass_point(a, b, {t, point.second * t * t});
}

}  // namespace corvenna::integrate::algebraic
