// corvenna/integrate/risch: RatFn, an element of Q(x) held in one normal form.
//
// num/den with den monic, the two coprime and trimmed, zero as (empty, 1): so equality is plain
// coefficient comparison and the zero test a length test. Every operation ends in RatFn::make,
// which reduces by the full gcd. RatFnField adapts it to the dense routines of dense.hpp.
//
//   RatFn f = RatFn::make({mpq_class(-1), 0, 1}, {mpq_class(-2), 2});   // (x² − 1)/(2x − 2)
//   // f.num = 1/2 + x/2, f.den = 1
#pragma once

#include <cstdint>
#include <optional>

#include "core/integrate/risch/dense.hpp"
#include "core/poly/qpoly.hpp"

namespace corvenna::integrate::risch {

using poly::QPoly;

struct RatFn {
  QPoly num;
  QPoly den{mpq_class(1)};

  // The normalised num/den; stops with "RatFn: zero denominator" for a zero den.
  [[nodiscard]] static RatFn make(QPoly num, QPoly den);
  [[nodiscard]] static RatFn from_i64(std::int64_t n);
  [[nodiscard]] static RatFn from_qpoly(const QPoly& p);
  [[nodiscard]] static RatFn from_rational(const mpq_class& q);

  [[nodiscard]] static RatFn add(const RatFn& a, const RatFn& b);
  [[nodiscard]] static RatFn neg(const RatFn& a);
  [[nodiscard]] static RatFn sub(const RatFn& a, const RatFn& b);
  [[nodiscard]] static RatFn mul(const RatFn& a, const RatFn& b);
  // 1/a, absent for zero.
  [[nodiscard]] static std::optional<RatFn> recip(const RatFn& a);
  [[nodiscard]] static RatFn derivative(const RatFn& a);
  [[nodiscard]] static bool eq(const RatFn& a, const RatFn& b);

  [[nodiscard]] bool is_zero() const { return num.empty(); }
  bool operator==(const RatFn& o) const { return eq(*this, o); }
};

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
