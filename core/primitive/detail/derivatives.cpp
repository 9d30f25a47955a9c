// The partial derivatives of the built-ins.
//
// Every node is built with one constructor call per statement or inside a braced list (which is
// evaluated left to right), so the order in which nodes are created, and with it the ids that
// order the terms of sums, is the same with every compiler.
#include "core/primitive/detail/derivatives.hpp"

#include <string_view>

namespace corvenna::primitive::detail {

namespace {

ExprId num(ExprPool& pool, int v) { return pool.integer_i32(v); }
ExprId call(ExprPool& pool, std::string_view name, ExprId a) { return pool.func(name, {a}); }
ExprId call(ExprPool& pool, std::string_view name, ExprId a, ExprId b) {
  return pool.func(name, {a, b});
}
// Pow(a, −1)
ExprId inverse(ExprPool& pool, ExprId a) {
  const ExprId minus_one = num(pool, -1);
  return pool.pow(a, minus_one);
}
// Pow(a, 2)
ExprId square(ExprPool& pool, ExprId a) {
  const ExprId two = num(pool, 2);
  return pool.pow(a, two);
}
// Add(1, Mul[−1, a])
ExprId one_minus(ExprPool& pool, ExprId a) {
  const ExprId one = num(pool, 1);
  const ExprId neg = pool.mul({num(pool, -1), a});
  return pool.add({one, neg});
}
// Pow(Mul[2, m], −1)
ExprId inverse_twice(ExprPool& pool, ExprId m) {
  return inverse(pool, pool.mul({num(pool, 2), m}));
}
// Pow(Mul[2, m, Add(1, Mul[−1, m])], −1)
ExprId inverse_twice_m_one_minus_m(ExprPool& pool, ExprId m) {
  const ExprId two = num(pool, 2);
  const ExprId rest = one_minus(pool, m);
  return inverse(pool, pool.mul({two, m, rest}));
}

// sqrt(Add(1, Mul[−1, Pow(u, 2)])), the root of asin' and acos'.
ExprId root_one_minus_square(ExprPool& pool, ExprId u) {
  return call(pool, "sqrt", one_minus(pool, square(pool, u)));
}

// exp(Mul[−1, Pow(u, 2)])
ExprId gaussian(ExprPool& pool, ExprId u) {
  const ExprId minus_one = num(pool, -1);
  const ExprId sq = square(pool, u);
  return call(pool, "exp", pool.mul({minus_one, sq}));
}

// K′(m) = E(m) / (2m(1 − m)) − K(m) / (2m)
ExprId elliptic_k_prime(ExprPool& pool, ExprId m) {
  const ExprId e = call(pool, "EllipticE", m);
  const ExprId left = pool.mul({e, inverse_twice_m_one_minus_m(pool, m)});
  const ExprId minus_one = num(pool, -1);
  const ExprId k = call(pool, "EllipticK", m);
  const ExprId right = pool.mul({minus_one, k, inverse_twice(pool, m)});
  return pool.add({left, right});
}

// E′(m) = (E(m) − K(m)) / (2m)
ExprId elliptic_e_prime(ExprPool& pool, ExprId m) {
  const ExprId e = call(pool, "EllipticE", m);
  const ExprId k = call(pool, "EllipticK", m);
  const ExprId diff = pool.add({e, pool.mul({num(pool, -1), k})});
  return pool.mul({diff, inverse_twice(pool, m)});
}

// ∂E(φ|m)/∂m = (E(φ|m) − F(φ|m)) / (2m)
ExprId elliptic_e2_dm(ExprPool& pool, ExprId phi, ExprId m) {
  const ExprId e = call(pool, "EllipticE", phi, m);
  const ExprId f = call(pool, "EllipticF", phi, m);
  const ExprId diff = pool.add({e, pool.mul({num(pool, -1), f})});
  return pool.mul({diff, inverse_twice(pool, m)});
}

// ∂F(φ|m)/∂m = E(φ|m)/(2m(1 − m)) − F(φ|m)/(2m) − sin(2φ)/(4(1 − m)Δ)
ExprId elliptic_f_dm(ExprPool& pool, ExprId phi, ExprId m, ExprId delta) {
  const ExprId e = call(pool, "EllipticE", phi, m);
  const ExprId t1 = pool.mul({e, inverse_twice_m_one_minus_m(pool, m)});
  const ExprId minus_one = num(pool, -1);
  const ExprId f = call(pool, "EllipticF", phi, m);
  const ExprId t2 = pool.mul({minus_one, f, inverse_twice(pool, m)});
  const ExprId sin2phi = call(pool, "sin", pool.mul({num(pool, 2), phi}));
  const ExprId four_one_minus_m = pool.mul({num(pool, 4), one_minus(pool, m)});
  const ExprId t3 =
      pool.mul({minus_one, sin2phi, inverse(pool, pool.mul({four_one_minus_m, delta}))});
  return pool.add({t1, t2, t3});
}

// Pow(Mul[2, sqrt(u)], −1)
ExprId inverse_twice_root(ExprPool& pool, ExprId u) {
  const ExprId two = num(pool, 2);
  const ExprId root = call(pool, "sqrt", u);
  return inverse(pool, pool.mul({two, root}));
}

// Add(1, Pow(tan(u), 2)): tan' = 1 + tan²
ExprId one_plus_tan_squared(ExprPool& pool, ExprId u) {
  const ExprId one = num(pool, 1);
  return pool.add({one, square(pool, call(pool, "tan", u))});
}

// Add(1, Mul[−1, Pow(tanh(u), 2)]): tanh' = 1 − tanh²
ExprId one_minus_tanh_squared(ExprPool& pool, ExprId u) {
  return one_minus(pool, square(pool, call(pool, "tanh", u)));
}

// Pow(Add(1, Pow(u, 2)), −1): atan' = 1 / (1 + u²)
ExprId inverse_one_plus_square(ExprPool& pool, ExprId u) {
  const ExprId one = num(pool, 1);
  return inverse(pool, pool.add({one, square(pool, u)}));
}

// Δ = sqrt(1 − m·sin(φ)²), built as sqrt(Add(1, Mul[−1, Mul[m, Pow(sin(φ), 2)]])).
ExprId elliptic_delta(ExprId phi, ExprId m, ExprPool& pool) {
  const ExprId s = call(pool, "sin", phi);
  const ExprId m_s2 = pool.mul({m, square(pool, s)});
  return call(pool, "sqrt", one_minus(pool, m_s2));
}

}  // namespace

// ---- one-argument built-ins
// ----------------------------------------------------------------------

void sin_partial(Args a, IdVec& out, ExprPool& pool) { out.push_back(call(pool, "cos", a[0])); }
void cos_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(num(pool, -1));
  out.push_back(call(pool, "sin", a[0]));
}
void exp_partial(Args a, IdVec& out, ExprPool& pool) { out.push_back(call(pool, "exp", a[0])); }
void log_partial(Args a, IdVec& out, ExprPool& pool) { out.push_back(inverse(pool, a[0])); }
void sqrt_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(inverse_twice_root(pool, a[0]));
}
void tan_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(one_plus_tan_squared(pool, a[0]));
}
void sinh_partial(Args a, IdVec& out, ExprPool& pool) { out.push_back(call(pool, "cosh", a[0])); }
void cosh_partial(Args a, IdVec& out, ExprPool& pool) { out.push_back(call(pool, "sinh", a[0])); }
void tanh_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(one_minus_tanh_squared(pool, a[0]));
}
void asin_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(inverse(pool, root_one_minus_square(pool, a[0])));
}
void acos_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(num(pool, -1));
  out.push_back(inverse(pool, root_one_minus_square(pool, a[0])));
}
void atan_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(inverse_one_plus_square(pool, a[0]));
}
// 2/√π exactly, as atan(1)^(−1/2) = (π/4)^(−1/2): the kernel has no constant π, and atan(1) is
// one that differentiation and every evaluator read (a rounded float here made every derivative
// of an exact erf inexact).
ExprId two_over_root_pi(ExprPool& pool, int sign) {
  const ExprId one = num(pool, 1);
  const ExprId quarter_pi = call(pool, "atan", one);
  const ExprId minus_half = pool.rational_i32(-1, 2);
  const ExprId factor = pool.pow(quarter_pi, minus_half);
  if (sign > 0) return factor;
  const ExprId minus_one = num(pool, -1);
  return pool.mul({minus_one, factor});
}
// erf' = 2/√π · exp(−u²), erfc' its negative.
void erf_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(two_over_root_pi(pool, 1));
  out.push_back(gaussian(pool, a[0]));
}
void erfc_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(two_over_root_pi(pool, -1));
  out.push_back(gaussian(pool, a[0]));
}
void heaviside_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(call(pool, "diracdelta", a[0]));
}

// ---- elliptic integrals ------------------------------------------------------------------------

void elliptic_k_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(elliptic_k_prime(pool, a[0]));
}
void elliptic_e_partial(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(elliptic_e_prime(pool, a[0]));
}
// ∂E(φ|m)/∂φ = Δ
void elliptic_e2_by_phi(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(elliptic_delta(a[0], a[1], pool));
}
void elliptic_e2_by_m(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(elliptic_e2_dm(pool, a[0], a[1]));
}
// ∂F(φ|m)/∂φ = Δ^−1
void elliptic_f_by_phi(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(inverse(pool, elliptic_delta(a[0], a[1], pool)));
}
void elliptic_f_by_m(Args a, IdVec& out, ExprPool& pool) {
  out.push_back(elliptic_f_dm(pool, a[0], a[1], elliptic_delta(a[0], a[1], pool)));
}
// ∂Π(n; φ|m)/∂φ = 1 / ((1 − n sin²φ) Δ)
void elliptic_pi_by_phi(Args a, IdVec& out, ExprPool& pool) {
  const ExprId n = a[0];
  const ExprId phi = a[1];
  const ExprId s = call(pool, "sin", phi);
  const ExprId n_s2 = pool.mul({n, square(pool, s)});
  const ExprId first = one_minus(pool, n_s2);
  const ExprId denom = pool.mul({first, elliptic_delta(phi, a[2], pool)});
  out.push_back(inverse(pool, denom));
}

// ---- atan2
// ------------------------------------------------------------------------------------------

ExprId atan2_differential(Args args, std::span<const ExprId> d, ExprPool& pool) {
  const ExprId y = args[0];
  const ExprId x = args[1];
  const ExprId x_dy = pool.mul({x, d[0]});
  const ExprId minus_dx = pool.mul({num(pool, -1), d[1]});
  const ExprId y_minus_dx = pool.mul({y, minus_dx});
  const ExprId numer = pool.add({x_dy, y_minus_dx});
  const ExprId x2 = square(pool, x);
  const ExprId y2 = square(pool, y);
  const ExprId denom = pool.add({x2, y2});
  return pool.mul({numer, inverse(pool, denom)});
}

}  // namespace corvenna::primitive::detail
