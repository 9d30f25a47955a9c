// The chain rules and adjoint contributions of the built-ins.
//
// Every node is built with one constructor call per statement or inside a braced list (which is
// evaluated left to right), so the order in which nodes are created, and with it the ids that
// order the terms of sums, is the same with every compiler.
#include "core/primitive/detail/derivatives.hpp"

#include <string_view>

#include "core/calculus/diff.hpp"

namespace corvenna::primitive::detail {

namespace {

// The double nearest to 2/√π, the factor of the error functions' derivatives.
constexpr double kTwoOverSqrtPi = 1.1283791670955126;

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
ExprId inverse_twice(ExprPool& pool, ExprId m) { return inverse(pool, pool.mul({num(pool, 2), m})); }
// Pow(Mul[2, m, Add(1, Mul[−1, m])], −1)
ExprId inverse_twice_m_one_minus_m(ExprPool& pool, ExprId m) {
  const ExprId two = num(pool, 2);
  const ExprId rest = one_minus(pool, m);
  return inverse(pool, pool.mul({two, m, rest}));
}

// The argument's derivative, simplified, steps dropped; nothing when it fails.
std::optional<ExprId> d(ExprPool& pool, ExprId a, ExprId var) {
  return calculus::diff_value(pool, a, var);
}

// A one-argument rule: Mul[factor(u)..., d(u)] once d(u) is known. `build` receives u and d(u).
template <typename Build>
std::optional<ExprId> unary_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool,
                                    Build build) {
  if (args.empty()) return std::nullopt;
  const auto du = d(pool, args[0], var);
  if (!du) return std::nullopt;
  return build(args[0], *du);
}

// A one-argument reverse rule: [Mul[s, ...]].
template <typename Build>
std::optional<IdVec> unary_reverse(std::span<const ExprId> args, ExprId seed, Build build) {
  if (args.empty()) return std::nullopt;
  return IdVec{build(args[0], seed)};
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
  const ExprId t3 = pool.mul({minus_one, sin2phi, inverse(pool, pool.mul({four_one_minus_m, delta}))});
  return pool.add({t1, t2, t3});
}

}  // namespace

ExprId elliptic_delta(ExprId phi, ExprId m, ExprPool& pool) {
  const ExprId s = call(pool, "sin", phi);
  const ExprId m_s2 = pool.mul({m, square(pool, s)});
  return call(pool, "sqrt", one_minus(pool, m_s2));
}

// ---- one-argument rules --------------------------------------------------------------------------

std::optional<ExprId> sin_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({call(pool, "cos", u), du});
  });
}
std::optional<IdVec> sin_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, call(pool, "cos", u)});
  });
}

std::optional<ExprId> cos_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({num(pool, -1), call(pool, "sin", u), du});
  });
}
std::optional<IdVec> cos_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, num(pool, -1), call(pool, "sin", u)});
  });
}

std::optional<ExprId> exp_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({call(pool, "exp", u), du});
  });
}
std::optional<IdVec> exp_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, call(pool, "exp", u)});
  });
}

std::optional<ExprId> log_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({inverse(pool, u), du});
  });
}
std::optional<IdVec> log_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, inverse(pool, u)});
  });
}

// Pow(Mul[2, sqrt(u)], −1)
static ExprId inverse_twice_root(ExprPool& pool, ExprId u) {
  const ExprId two = num(pool, 2);
  const ExprId root = call(pool, "sqrt", u);
  return inverse(pool, pool.mul({two, root}));
}

std::optional<ExprId> sqrt_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({du, inverse_twice_root(pool, u)});
  });
}
std::optional<IdVec> sqrt_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, inverse_twice_root(pool, u)});
  });
}

// Add(1, Pow(tan(u), 2)): tan' = 1 + tan²
static ExprId one_plus_tan_squared(ExprPool& pool, ExprId u) {
  const ExprId one = num(pool, 1);
  return pool.add({one, square(pool, call(pool, "tan", u))});
}

std::optional<ExprId> tan_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({one_plus_tan_squared(pool, u), du});
  });
}
std::optional<IdVec> tan_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, one_plus_tan_squared(pool, u)});
  });
}

std::optional<ExprId> sinh_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({call(pool, "cosh", u), du});
  });
}
std::optional<IdVec> sinh_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, call(pool, "cosh", u)});
  });
}

std::optional<ExprId> cosh_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({call(pool, "sinh", u), du});
  });
}
std::optional<IdVec> cosh_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, call(pool, "sinh", u)});
  });
}

// Add(1, Mul[−1, Pow(tanh(u), 2)]): tanh' = 1 − tanh²
static ExprId one_minus_tanh_squared(ExprPool& pool, ExprId u) {
  return one_minus(pool, square(pool, call(pool, "tanh", u)));
}

std::optional<ExprId> tanh_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({one_minus_tanh_squared(pool, u), du});
  });
}
std::optional<IdVec> tanh_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, one_minus_tanh_squared(pool, u)});
  });
}

std::optional<ExprId> asin_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({du, inverse(pool, root_one_minus_square(pool, u))});
  });
}
std::optional<IdVec> asin_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, inverse(pool, root_one_minus_square(pool, u))});
  });
}

std::optional<ExprId> acos_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({num(pool, -1), du, inverse(pool, root_one_minus_square(pool, u))});
  });
}
std::optional<IdVec> acos_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, num(pool, -1), inverse(pool, root_one_minus_square(pool, u))});
  });
}

// Pow(Add(1, Pow(u, 2)), −1): atan' = 1 / (1 + u²)
static ExprId inverse_one_plus_square(ExprPool& pool, ExprId u) {
  const ExprId one = num(pool, 1);
  return inverse(pool, pool.add({one, square(pool, u)}));
}

std::optional<ExprId> atan_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({du, inverse_one_plus_square(pool, u)});
  });
}
std::optional<IdVec> atan_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, inverse_one_plus_square(pool, u)});
  });
}

// erf' = 2/√π · exp(−u²), erfc' its negative; the factor is a 53-bit Float node.
std::optional<ExprId> erf_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({pool.float_(kTwoOverSqrtPi, 53), gaussian(pool, u), du});
  });
}
std::optional<IdVec> erf_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, pool.float_(kTwoOverSqrtPi, 53), gaussian(pool, u)});
  });
}

std::optional<ExprId> erfc_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({pool.float_(-kTwoOverSqrtPi, 53), gaussian(pool, u), du});
  });
}
std::optional<IdVec> erfc_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, pool.float_(-kTwoOverSqrtPi, 53), gaussian(pool, u)});
  });
}

std::optional<ExprId> heaviside_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId u, ExprId du) {
    return pool.mul({call(pool, "diracdelta", u), du});
  });
}
std::optional<IdVec> heaviside_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId u, ExprId s) {
    return pool.mul({s, call(pool, "diracdelta", u)});
  });
}

// ---- elliptic integrals ------------------------------------------------------------------------

std::optional<ExprId> elliptic_k_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  return unary_forward(args, var, pool, [&](ExprId m, ExprId dm) {
    return pool.mul({elliptic_k_prime(pool, m), dm});
  });
}
std::optional<IdVec> elliptic_k_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  return unary_reverse(args, seed, [&](ExprId m, ExprId s) {
    return pool.mul({s, elliptic_k_prime(pool, m)});
  });
}

std::optional<ExprId> elliptic_e_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  if (args.size() == 1) {
    return unary_forward(args, var, pool, [&](ExprId m, ExprId dm) {
      return pool.mul({elliptic_e_prime(pool, m), dm});
    });
  }
  if (args.empty()) return std::nullopt;
  const ExprId phi = args[0];
  const ExprId m = args[1];
  const auto dphi = d(pool, phi, var);
  if (!dphi) return std::nullopt;
  const auto dm = d(pool, m, var);
  if (!dm) return std::nullopt;
  // dE(φ|m) = Δ dφ + ∂E/∂m dm
  const ExprId left = pool.mul({elliptic_delta(phi, m, pool), *dphi});
  const ExprId right = pool.mul({elliptic_e2_dm(pool, phi, m), *dm});
  return pool.add({left, right});
}
std::optional<IdVec> elliptic_e_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1) return IdVec{pool.mul({seed, elliptic_e_prime(pool, args[0])})};
  const ExprId for_phi = pool.mul({seed, elliptic_delta(args[0], args[1], pool)});
  const ExprId for_m = pool.mul({seed, elliptic_e2_dm(pool, args[0], args[1])});
  return IdVec{for_phi, for_m};
}

std::optional<ExprId> elliptic_f_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  if (args.size() != 2) return std::nullopt;
  const ExprId phi = args[0];
  const ExprId m = args[1];
  const auto dphi = d(pool, phi, var);
  if (!dphi) return std::nullopt;
  const auto dm = d(pool, m, var);
  if (!dm) return std::nullopt;
  // dF(φ|m) = Δ^−1 dφ + ∂F/∂m dm
  const ExprId delta = elliptic_delta(phi, m, pool);
  const ExprId left = pool.mul({inverse(pool, delta), *dphi});
  const ExprId right = pool.mul({elliptic_f_dm(pool, phi, m, delta), *dm});
  return pool.add({left, right});
}
std::optional<IdVec> elliptic_f_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool) {
  if (args.size() != 2) return std::nullopt;
  const ExprId delta = elliptic_delta(args[0], args[1], pool);
  const ExprId for_phi = pool.mul({seed, inverse(pool, delta)});
  const ExprId for_m = pool.mul({seed, elliptic_f_dm(pool, args[0], args[1], delta)});
  return IdVec{for_phi, for_m};
}

std::optional<ExprId> elliptic_pi_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  if (args.size() != 3) return std::nullopt;
  const ExprId n = args[0];
  const ExprId phi = args[1];
  const ExprId m = args[2];
  // Only the amplitude may depend on the variable: the derivatives of n and m must come back as
  // the Integer 0.
  const auto dn = d(pool, n, var);
  if (!dn) return std::nullopt;
  const auto dm = d(pool, m, var);
  if (!dm) return std::nullopt;
  if (!pool.is_zero(*dn) || !pool.is_zero(*dm)) return std::nullopt;
  const auto dphi = d(pool, phi, var);
  if (!dphi) return std::nullopt;
  // dΠ(n; φ|m) = dφ / ((1 − n sin²φ) Δ)
  const ExprId s = call(pool, "sin", phi);
  const ExprId n_s2 = pool.mul({n, square(pool, s)});
  const ExprId first = one_minus(pool, n_s2);
  const ExprId denom = pool.mul({first, elliptic_delta(phi, m, pool)});
  return pool.mul({inverse(pool, denom), *dphi});
}

// ---- atan2 ------------------------------------------------------------------------------------------

std::optional<ExprId> atan2_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool) {
  if (args.size() != 2) return std::nullopt;
  const ExprId y = args[0];
  const ExprId x = args[1];
  const auto dy = d(pool, y, var);
  if (!dy) return std::nullopt;
  const auto dx = d(pool, x, var);
  if (!dx) return std::nullopt;
  // d atan2(y, x) = (x dy − y dx) / (x² + y²)
  const ExprId x_dy = pool.mul({x, *dy});
  const ExprId minus_dx = pool.mul({num(pool, -1), *dx});
  const ExprId y_minus_dx = pool.mul({y, minus_dx});
  const ExprId numer = pool.add({x_dy, y_minus_dx});
  const ExprId x2 = square(pool, x);
  const ExprId y2 = square(pool, y);
  const ExprId denom = pool.add({x2, y2});
  return pool.mul({numer, inverse(pool, denom)});
}

}  // namespace corvenna::primitive::detail
