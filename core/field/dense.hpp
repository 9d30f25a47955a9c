// corvenna/field: dense polynomial arithmetic written once over a coefficient field.
//
// The exact algebra under the integrator needs polynomials over Q(x) (RatFn) and over a
// transcendental tower Q(x)(t) (TExpr); Q[x] itself is QPoly (its xgcd is qpoly_xgcd). A field
// type F supplies its element type F::Elem and the operations of the CoeffField concept
// (concepts.hpp); every routine here is a template instantiated per field, with no run-time
// dispatch. A polynomial is a vector of elements in
// ascending powers, the zero polynomial the empty vector; routines accept untrimmed vectors and
// return trimmed ones.
//
//   const RatFnField f;
//   auto [quo, rem] = poly_divrem(f, a, b);       // b is never made monic
//   auto inv = poly_inverse_mod(f, a, m);         // absent when gcd(a, m) is not a unit
//
// Dividing by the zero polynomial is a caller's bug and stops the operation.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/base/fatal.hpp"
#include "core/field/concepts.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::field {

template <class F>
using Poly = std::vector<typename F::Elem>;

// Index of the last non-zero coefficient; -1 when there is none.
template <CoeffField F>
std::int64_t poly_degree(const F& f, const Poly<F>& p) {
  for (std::size_t i = p.size(); i-- > 0;)
    if (!f.is_zero(p[i])) return static_cast<std::int64_t>(i);
  return -1;
}

template <CoeffField F>
Poly<F> poly_trim(const F& f, Poly<F> p) {
  while (!p.empty() && f.is_zero(p.back())) p.pop_back();
  return p;
}

template <CoeffField F>
Poly<F> poly_add(const F& f, const Poly<F>& a, const Poly<F>& b) {
  Poly<F> r(std::max(a.size(), b.size()), f.zero());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = f.add(r[i], a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = f.add(r[i], b[i]);
  return poly_trim(f, std::move(r));
}

template <CoeffField F>
Poly<F> poly_sub(const F& f, const Poly<F>& a, const Poly<F>& b) {
  Poly<F> r(std::max(a.size(), b.size()), f.zero());
  for (std::size_t i = 0; i < a.size(); ++i) r[i] = f.add(r[i], a[i]);
  for (std::size_t i = 0; i < b.size(); ++i) r[i] = f.sub(r[i], b[i]);
  return poly_trim(f, std::move(r));
}

template <CoeffField F>
Poly<F> poly_mul(const F& f, const Poly<F>& a, const Poly<F>& b) {
  if (a.empty() || b.empty()) return {};
  Poly<F> r(a.size() + b.size() - 1, f.zero());
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (f.is_zero(a[i])) continue;
    for (std::size_t j = 0; j < b.size(); ++j) r[i + j] = f.add(r[i + j], f.mul(a[i], b[j]));
  }
  return poly_trim(f, std::move(r));
}

template <CoeffField F>
Poly<F> poly_scale(const F& f, const Poly<F>& p, const typename F::Elem& c) {
  if (p.empty() || f.is_zero(c)) return {};
  Poly<F> r;
  r.reserve(p.size());
  for (const auto& e : p) r.push_back(f.mul(e, c));
  return poly_trim(f, std::move(r));
}

// Schoolbook division; the divisor is not made monic, so the quotient carries 1/lc(b).
template <CoeffField F>
std::pair<Poly<F>, Poly<F>> poly_divrem(const F& f, const Poly<F>& a, const Poly<F>& b) {
  const Poly<F> d = poly_trim(f, b);
  if (d.empty()) fatal("polynomial division by zero");
  const std::size_t db = d.size() - 1;
  const std::optional<typename F::Elem> lc_inv = f.inv(d.back());
  if (!lc_inv) fatal("leading coefficient of a field element is invertible");
  Poly<F> r = poly_trim(f, a);
  if (r.size() <= db) return {Poly<F>{}, std::move(r)};
  Poly<F> q(r.size() - db, f.zero());
  while (!r.empty() && r.size() - 1 >= db) {
    const std::size_t k = r.size() - 1 - db;
    const typename F::Elem c = f.mul(r.back(), *lc_inv);
    q[k] = f.add(q[k], c);
    for (std::size_t i = 0; i <= db; ++i) r[k + i] = f.sub(r[k + i], f.mul(c, d[i]));
    r = poly_trim(f, std::move(r));
  }
  return {poly_trim(f, std::move(q)), std::move(r)};
}

// (g, s, t) with s·a + t·b = g and g monic; (0, [1], 0) when both are zero.
template <CoeffField F>
std::tuple<Poly<F>, Poly<F>, Poly<F>> poly_ext_gcd(const F& f, const Poly<F>& a, const Poly<F>& b) {
  Poly<F> r0 = poly_trim(f, a), r1 = poly_trim(f, b);
  Poly<F> s0{f.one()}, s1{}, t0{}, t1{f.one()};
  while (!r1.empty()) {
    auto [q, r] = poly_divrem(f, r0, r1);
    Poly<F> s = poly_sub(f, s0, poly_mul(f, q, s1));
    Poly<F> t = poly_sub(f, t0, poly_mul(f, q, t1));
    r0 = std::move(r1);
    r1 = std::move(r);
    s0 = std::move(s1);
    s1 = std::move(s);
    t0 = std::move(t1);
    t1 = std::move(t);
  }
  if (r0.empty()) return {std::move(r0), std::move(s0), std::move(t0)};
  const std::optional<typename F::Elem> c = f.inv(r0.back());
  if (!c) fatal("nonzero leading coefficient of a field element is invertible");
  return {poly_scale(f, r0, *c), poly_scale(f, s0, *c), poly_scale(f, t0, *c)};
}

// The inverse of a modulo m reduced below deg m, or absent when gcd(a, m) is not a unit.
template <CoeffField F>
std::optional<Poly<F>> poly_inverse_mod(const F& f, const Poly<F>& a, const Poly<F>& m) {
  auto [g, s, t] = poly_ext_gcd(f, a, m);
  if (poly_degree(f, g) != 0) return std::nullopt;
  return poly_divrem(f, s, m).second;
}

}  // namespace corvenna::field
