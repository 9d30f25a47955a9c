// corvenna/integrate/risch: Q(x) (field::RatFn) as the integrator's dense coefficient field.
//
// RatFnField adapts RatFn to the dense routines of dense.hpp, and the ratfnpoly_* helpers are
// polynomials over Q(x) under the names the integrator calls them by.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/field/dense.hpp"
#include "core/field/qpoly.hpp"
#include "core/field/ratfn.hpp"

namespace corvenna::integrate::risch {

struct RatFnField {
  using Elem = field::RatFn;
  bool eq(const Elem& a, const Elem& b) const { return field::RatFn::eq(a, b); }
  Elem add(const Elem& a, const Elem& b) const { return field::RatFn::add(a, b); }
  std::optional<Elem> inv(const Elem& a) const { return field::RatFn::recip(a); }
  Elem mul(const Elem& a, const Elem& b) const { return field::RatFn::mul(a, b); }
  Elem neg(const Elem& a) const { return field::RatFn::neg(a); }
  Elem one() const { return field::RatFn::from_i64(1); }
  Elem sub(const Elem& a, const Elem& b) const { return field::RatFn::sub(a, b); }
  Elem zero() const { return field::RatFn{}; }
  bool is_zero(const Elem& a) const { return a.is_zero(); }
  Elem from_i64(std::int64_t n) const { return field::RatFn::from_i64(n); }
};
static_assert(field::CoeffField<RatFnField>);

// Polynomials over Q(x) under the names the rest of the integrator calls them by.
using RatFnPoly = std::vector<field::RatFn>;
inline std::int64_t ratfnpoly_degree(const RatFnPoly& p) {
  return field::poly_degree(RatFnField{}, p);
}
inline RatFnPoly ratfnpoly_trim(RatFnPoly p) {
  return field::poly_trim(RatFnField{}, std::move(p));
}
inline RatFnPoly ratfnpoly_add(const RatFnPoly& a, const RatFnPoly& b) {
  return field::poly_add(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_sub(const RatFnPoly& a, const RatFnPoly& b) {
  return field::poly_sub(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_mul(const RatFnPoly& a, const RatFnPoly& b) {
  return field::poly_mul(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_scale(const RatFnPoly& p, const field::RatFn& c) {
  return field::poly_scale(RatFnField{}, p, c);
}
inline std::pair<RatFnPoly, RatFnPoly> ratfnpoly_divrem(const RatFnPoly& a, const RatFnPoly& b) {
  return field::poly_divrem(RatFnField{}, a, b);
}
inline std::tuple<RatFnPoly, RatFnPoly, RatFnPoly> ratfnpoly_ext_gcd(const RatFnPoly& a,
                                                                     const RatFnPoly& b) {
  return field::poly_ext_gcd(RatFnField{}, a, b);
}

}  // namespace corvenna::integrate::risch
