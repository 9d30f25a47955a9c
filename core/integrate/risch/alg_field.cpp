// corvenna/integrate/risch: arithmetic and derivation in Q(x)[y]/(q), every result reduced mod q.
#include "core/integrate/risch/alg_field.hpp"

#include <algorithm>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"

namespace corvenna::integrate::risch {

using field::poly_inverse_mod;
using field::QPoly;
using field::RatFn;

namespace {

// ∂/∂y: coefficient i is (i + 1)·a_{i+1}.
RatFnPoly partial_y(const RatFnPoly& a) {
  RatFnPoly r;
  if (a.size() <= 1) return r;
  r.reserve(a.size() - 1);
  for (std::size_t i = 1; i < a.size(); ++i)
    r.push_back(RatFn::mul(RatFn::from_i64(static_cast<std::int64_t>(i)), a[i]));
  return ratfnpoly_trim(std::move(r));
}

std::uint64_t x_degree(const QPoly& p) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, p.degree()));
}

// What one factor of a power of the reduced element a can add to the x-degree and the bit size
// of the result's coefficients. Over a common denominator a = A/D, deg D at most the sum of the
// coefficients' denominator degrees; A^n has y-degree n·deg_y a, and folding each power y^k,
// k >= deg q, back below deg q costs one more factor of q's coefficients, so
// deg_x (a^n) <= n·(deg D + max deg num + deg_y a · deg_x q). The bits follow the same shape.
struct FactorGrowth {
  std::uint64_t degree = 0;
  std::uint64_t bits = 0;
};

FactorGrowth factor_growth(const AlgField& f, const AlgElem& a) {
  FactorGrowth g;
  std::uint64_t num_degree = 0;
  for (const RatFn& c : a) {
    g.degree += x_degree(c.den);
    num_degree = std::max(num_degree, x_degree(c.num));
    g.bits += field::qpoly_max_bits(c.num) + field::qpoly_max_bits(c.den);
  }
  std::uint64_t q_degree = 0, q_bits = 0;
  for (const RatFn& c : f.modulus) {
    q_degree = std::max(q_degree, x_degree(c.num) + x_degree(c.den));
    q_bits = std::max(q_bits, field::qpoly_max_bits(c.num) + field::qpoly_max_bits(c.den));
  }
  const std::uint64_t y_degree = a.empty() ? 0 : a.size() - 1;
  g.degree += num_degree + y_degree * q_degree;
  g.bits += y_degree * q_bits;
  return g;
}

// The constant 1 or -1 of Q: its powers never grow.
bool is_unit_constant(const AlgElem& a) {
  return a.size() == 1 && a[0].den.size() == 1 && a[0].num.size() == 1 &&
         abs(a[0].num.coeff(0)) == 1;
}

}  // namespace

AlgField AlgField::make(const std::vector<QPoly>& q_coeffs) {
  RatFnPoly q;
  q.reserve(q_coeffs.size());
  for (const QPoly& c : q_coeffs) q.push_back(RatFn::from_qpoly(c));
  AlgField f{ratfnpoly_trim(std::move(q)), {}};

  RatFnPoly q_x;
  q_x.reserve(f.modulus.size());
  for (const RatFn& c : f.modulus) q_x.push_back(RatFn::derivative(c));
  q_x = alg_field_reduce(f, q_x);
  const RatFnPoly q_y = alg_field_reduce(f, partial_y(f.modulus));
  const std::optional<AlgElem> q_y_inv = alg_field_inv(f, q_y);
  if (!q_y_inv) fatal("q is separable (squarefree, char 0): q_y is invertible mod q");
  f.y_prime = alg_field_mul(f, alg_field_neg(f, q_x), *q_y_inv);
  return f;
}

std::optional<AlgField> alg_field_for_radical(std::uint64_t n, const QPoly& p) {
  if (n > kMaxDenseDegree) return std::nullopt;
  std::vector<QPoly> q(n + 1);
  q[0] = field::qpoly_scale(p, mpq_class(-1));
  q[n] = field::qpoly_one();
  return AlgField::make(q);
}

AlgElem alg_field_generator() { return AlgElem{RatFn::from_i64(0), RatFn::from_i64(1)}; }

AlgElem alg_field_from_i64(const AlgField& f, std::int64_t k) {
  return alg_field_reduce(f, AlgElem{RatFn::from_i64(k)});
}

AlgElem alg_field_from_ratfn(const AlgField& f, const RatFn& r) {
  return alg_field_reduce(f, AlgElem{r});
}

bool alg_field_is_zero(const AlgElem& a) { return ratfnpoly_degree(a) < 0; }

bool alg_field_eq(const AlgElem& a, const AlgElem& b) {
  const std::int64_t d = ratfnpoly_degree(a);
  if (d != ratfnpoly_degree(b)) return false;
  for (std::int64_t i = 0; i <= d; ++i)
    if (!RatFn::eq(a[i], b[i])) return false;
  return true;
}

AlgElem alg_field_reduce(const AlgField& f, const AlgElem& a) {
  return ratfnpoly_divrem(a, f.modulus).second;
}

AlgElem alg_field_add(const AlgField& f, const AlgElem& a, const AlgElem& b) {
  return alg_field_reduce(f, ratfnpoly_add(a, b));
}

AlgElem alg_field_sub(const AlgField& f, const AlgElem& a, const AlgElem& b) {
  return alg_field_reduce(f, ratfnpoly_sub(a, b));
}

AlgElem alg_field_neg(const AlgField& f, const AlgElem& a) {
  AlgElem r;
  r.reserve(a.size());
  for (const RatFn& c : a) r.push_back(RatFn::neg(c));
  return alg_field_reduce(f, r);
}

AlgElem alg_field_mul(const AlgField& f, const AlgElem& a, const AlgElem& b) {
  return alg_field_reduce(f, ratfnpoly_mul(a, b));
}

std::optional<AlgElem> alg_field_inv(const AlgField& f, const AlgElem& a) {
  return poly_inverse_mod(RatFnField{}, a, f.modulus);
}

std::optional<AlgElem> alg_field_pow(const AlgField& f, const AlgElem& a, std::int64_t e) {
  if (e == 0) return alg_field_from_i64(f, 1);
  // |e| in unsigned arithmetic: -e overflows for e = -2^63.
  std::uint64_t n =
      e < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(e) : static_cast<std::uint64_t>(e);
  AlgElem base;
  if (e < 0) {
    std::optional<AlgElem> inv = alg_field_inv(f, a);
    if (!inv) return std::nullopt;
    base = std::move(*inv);
  } else {
    base = alg_field_reduce(f, a);
  }
  if (base.empty()) return base;
  if (is_unit_constant(base)) return (n & 1) ? base : alg_field_from_i64(f, 1);
  const FactorGrowth g = factor_growth(f, base);
  if (!dense_power_fits(g.degree, n, g.bits)) return std::nullopt;
  std::optional<AlgElem> acc;
  while (true) {
    cancel::tick();
    if (n & 1) acc = acc ? alg_field_mul(f, *acc, base) : base;
    n >>= 1;
    if (n == 0) break;
    base = alg_field_mul(f, base, base);
  }
  return acc;
}

AlgElem alg_field_derivative(const AlgField& f, const AlgElem& a) {
  RatFnPoly da;
  da.reserve(a.size());
  for (const RatFn& c : a) da.push_back(RatFn::derivative(c));
  return alg_field_add(f, da, alg_field_mul(f, partial_y(a), f.y_prime));
}

}  // namespace corvenna::integrate::risch
