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

// A coefficient field of dense.hpp over a type T whose arithmetic is T's static functions (eq,
// add, recip, mul, neg, sub, from_i64), T{} being zero.
template <class T>
struct StaticOpsField {
  using Elem = T;
  bool eq(const Elem& a, const Elem& b) const { return T::eq(a, b); }
  Elem add(const Elem& a, const Elem& b) const { return T::add(a, b); }
  std::optional<Elem> inv(const Elem& a) const { return T::recip(a); }
  Elem mul(const Elem& a, const Elem& b) const { return T::mul(a, b); }
  Elem neg(const Elem& a) const { return T::neg(a); }
  Elem one() const { return T::from_i64(1); }
  Elem sub(const Elem& a, const Elem& b) const { return T::sub(a, b); }
  Elem zero() const { return T{}; }
  bool is_zero(const Elem& a) const { return a.is_zero(); }
  Elem from_i64(std::int64_t n) const { return T::from_i64(n); }
};
using RatFnField = StaticOpsField<field::RatFn>;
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
