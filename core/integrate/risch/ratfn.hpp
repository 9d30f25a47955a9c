// corvenna/integrate/risch: Q(x) (poly::RatFn) as the integrator's dense coefficient field.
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

using poly::QPoly;
using poly::RatFn;

struct RatFnField {
  using Elem = RatFn;
  bool eq(const Elem& a, const Elem& b) const { return RatFn::eq(a, b); }
  Elem add(const Elem& a, const Elem& b) const { return RatFn::add(a, b); }
  std::optional<Elem> inv(const Elem& a) const { return RatFn::recip(a); }
  Elem mul(const Elem& a, const Elem& b) const { return RatFn::mul(a, b); }
  Elem neg(const Elem& a) const { return RatFn::neg(a); }
  Elem one() const { return RatFn::from_i64(1); }
  Elem sub(const Elem& a, const Elem& b) const { return RatFn::sub(a, b); }
  Elem zero() const { return RatFn{}; }
  bool is_zero(const Elem& a) const { return a.is_zero(); }
  Elem from_i64(std::int64_t n) const { return RatFn::from_i64(n); }
};
static_assert(CoeffField<RatFnField>);

// Polynomials over Q(x) under the names the rest of the integrator calls them by.
using RatFnPoly = std::vector<RatFn>;
inline std::int64_t ratfnpoly_degree(const RatFnPoly& p) { return poly_degree(RatFnField{}, p); }
inline RatFnPoly ratfnpoly_trim(RatFnPoly p) { return poly_trim(RatFnField{}, std::move(p)); }
inline RatFnPoly ratfnpoly_add(const RatFnPoly& a, const RatFnPoly& b) {
  return poly_add(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_sub(const RatFnPoly& a, const RatFnPoly& b) {
  return poly_sub(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_mul(const RatFnPoly& a, const RatFnPoly& b) {
  return poly_mul(RatFnField{}, a, b);
}
inline RatFnPoly ratfnpoly_scale(const RatFnPoly& p, const RatFn& c) {
  return poly_scale(RatFnField{}, p, c);
}
inline std::pair<RatFnPoly, RatFnPoly> ratfnpoly_divrem(const RatFnPoly& a, const RatFnPoly& b) {
  return poly_divrem(RatFnField{}, a, b);
}
inline std::tuple<RatFnPoly, RatFnPoly, RatFnPoly> ratfnpoly_ext_gcd(const RatFnPoly& a,
                                                                     const RatFnPoly& b) {
  return poly_ext_gcd(RatFnField{}, a, b);
}

}  // namespace corvenna::integrate::risch
