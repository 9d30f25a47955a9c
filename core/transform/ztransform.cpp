#include "core/transform/ztransform.hpp"

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/poly/apart.hpp"

namespace corvenna::transform {

namespace {

using Result = std::expected<ExprId, ZTransformError>;

std::unexpected<ZTransformError> no_rule(std::string text) {
  return std::unexpected(ZTransformError::no_rule(std::move(text)));
}
std::unexpected<ZTransformError> cannot_invert(std::string text) {
  return std::unexpected(ZTransformError::cannot_invert(std::move(text)));
}

// G(b) = z·(z − b)^(−1), the transform of bⁿ.
ExprId geometric(ExprId b, ExprId z, ExprPool& pool) {
  return pool.mul({z, reciprocal(pool.add({z, negated(b, pool)}), pool)});
}

// (z − 1)^k as (z + (−1))^k.
ExprId z_minus_one_pow(ExprId z, std::int32_t k, ExprPool& pool) {
  return pool.pow(pool.add({z, pool.integer_i32(-1)}), pool.integer_i32(k));
}

// baseⁿ, with 1ⁿ written as 1: the simplifier does not fold it, and z/(z − 1)² is plainly n.
ExprId nth_power(ExprId base, ExprId n, ExprPool& pool) {
  return pool.is_one(base) ? base : pool.pow(base, n);
}

// sin(ω·n) and cos(ω·n).
Result z_trig_rule(std::string_view name, ExprId arg, ExprId n, ExprId z, ExprPool& pool) {
  if (name != "sin" && name != "cos") return no_rule(fmt::format("{}(...)", name));
  std::optional<AffineSplit> split = affine_split(arg, n, pool);
  if (!split) return no_rule(fmt::format("{} of non-affine argument: {}", name, shown(arg, pool)));
  if (!pool.is_zero(split->offset) || pool.is_zero(split->coefficient))
    return no_rule(fmt::format("{}(ω n): argument must be a nonzero multiple of n", name));
  const ExprId omega = split->coefficient;
  const ExprId cos_w = pool.func("cos", {omega});
  const ExprId d =
      pool.add({pool.pow(z, pool.integer_i32(2)),
                negated(pool.mul({pool.integer_i32(2), z, cos_w}), pool), pool.integer_i32(1)});
  const ExprId top = name == "sin" ? pool.mul({z, pool.func("sin", {omega})})
                                   : pool.mul({z, pool.add({z, negated(cos_w, pool)})});
  return pool.mul({top, reciprocal(d, pool)});
}

// The rule engine, unsimplified.
Result z_rec(ExprId expr, ExprId n, ExprId z, ExprPool& pool, std::uint32_t depth);

// The two product theorems on the product of the factors that depend on n.
Result z_product_rule(ExprId product, ExprId n, ExprId z, ExprPool& pool, std::uint32_t depth) {
  const IdVec factors = factors_of(product, pool);
  // Scaling: bⁿ·r[n] -> R(z/b).
  for (std::size_t k = 0; k < factors.size(); ++k) {
    const Pow* p = pool.node(factors[k]).as<Pow>();
    if (p == nullptr || p->exp != n || !free_of(p->base, n, pool)) continue;
    const ExprId base = p->base;
    Result r = z_rec(product_except(factors, k, pool), n, z, pool, depth + 1);
    if (!r) return r;
    const ExprId w = simplified_value(pool.mul({z, reciprocal(base, pool)}), pool);
    return substitute_one(*r, z, w, pool);
  }
  // Multiplication by nᵏ: (−z·d/dz)ᵏ R(z).
  for (std::size_t k = 0; k < factors.size(); ++k) {
    std::uint64_t power = 0;
    if (factors[k] == n) {
      power = 1;
    } else if (const Pow* p = pool.node(factors[k]).as<Pow>(); p != nullptr && p->base == n) {
      std::optional<std::uint64_t> e = small_natural(p->exp, pool);
      if (!e || *e == 0) continue;
      power = *e;
    } else {
      continue;
    }
    if (power > kMaxTransformPower)
      return no_rule(fmt::format("n^k with k = {} above the bound {} of the transforms", power,
                                 kMaxTransformPower));
    Result r = z_rec(product_except(factors, k, pool), n, z, pool, depth + 1);
    if (!r) return r;
    ExprId acc = *r;
    for (std::uint64_t i = 0; i < power; ++i) {
      std::optional<ExprId> d = calculus::diff_value(pool, acc, z);
      if (!d) return no_rule("differentiation theorem failed");
      acc = simplified_value(pool.mul({pool.integer_i32(-1), z, *d}), pool);
    }
    return acc;
  }
  if (pool.kind(product) == NodeKind::Mul) return no_rule(shown(product, pool));
  return z_rec(product, n, z, pool, depth + 1);
}

Result z_rec(ExprId expr, ExprId n, ExprId z, ExprPool& pool, std::uint32_t depth) {
  // A shared sub-expression is transformed at every occurrence, so the calls within the depth
  // bound can number exponentially many in it.
  cancel::check();
  if (depth > kMaxTransformDepth) return std::unexpected(ZTransformError::too_deep(kMaxTransformDepth));
  if (free_of(expr, n, pool)) return pool.mul({expr, geometric(pool.integer_i32(1), z, pool)});
  if (expr == n) return pool.mul({z, reciprocal(z_minus_one_pow(z, 2, pool), pool)});
  const ExprNode& node = pool.node(expr);
  switch (node.kind()) {
    case NodeKind::Add: {
      IdVec out;
      for (ExprId term : node.as<kernel::Add>()->args) {
        Result r = z_rec(term, n, z, pool, depth + 1);
        if (!r) return r;
        out.push_back(*r);
      }
      return sum_of(out, pool);
    }
    case NodeKind::Mul: {
      IdVec free, dependent;
      for (ExprId factor : flat_factors(expr, pool))
        (free_of(factor, n, pool) ? free : dependent).push_back(factor);
      if (dependent.empty())
        return pool.mul({free.empty() ? pool.integer_i32(1) : product_of(free, pool),
                         geometric(pool.integer_i32(1), z, pool)});
      Result r = z_product_rule(product_of(dependent, pool), n, z, pool, depth);
      if (!r || free.empty()) return r;
      return pool.mul({product_of(free, pool), *r});
    }
    case NodeKind::Pow: {
      const Pow* p = node.as<Pow>();
      if (p->base == n) {
        std::optional<std::uint64_t> k = small_natural(p->exp, pool);
        if (k && *k == 2)
          return pool.mul({pool.mul({z, pool.add({z, pool.integer_i32(1)})}),
                           reciprocal(z_minus_one_pow(z, 3, pool), pool)});
        return no_rule(fmt::format("n^e (only n and n^2 are tabulated): {}", shown(expr, pool)));
      }
      if (p->exp == n) {
        if (free_of(p->base, n, pool)) return geometric(p->base, z, pool);
        return no_rule(fmt::format("base^n with base depending on n: {}", shown(expr, pool)));
      }
      return no_rule(shown(expr, pool));
    }
    case NodeKind::Func: {
      const Func* fn = node.as<Func>();
      if (fn->args.size() != 1) return no_rule(shown(expr, pool));
      return z_trig_rule(fn->name, fn->args[0], n, z, pool);
    }
    default: return no_rule(shown(expr, pool));  // every other kind has no rule
  }
}

}  // namespace

Result z_transform(ExprId a, ExprId n, ExprId z, ExprPool& pool) {
  if (n == z) return std::unexpected(ZTransformError::same_variable());
  if (holds_infinity(a, n, z, pool)) return no_rule(std::string(kInfiniteInput));
  Result r = z_rec(a, n, z, pool, 0);
  if (!r) return r;
  return simplified_value(*r, pool);
}

ExprId z_shift_delay(ExprId x, ExprId z, std::uint32_t k, ExprPool& pool) {
  if (k == 0) return x;
  return simplified_value(pool.mul({pool.pow(z, pool.integer_i64(-std::int64_t{k})), x}), pool);
}

ExprId z_shift_advance(ExprId x, ExprId z, std::uint32_t k, std::span<const ExprId> initial_values,
                       ExprPool& pool) {
  IdVec terms{pool.mul({pool.pow(z, pool.integer_i64(k)), x})};
  for (std::uint32_t i = 0; i < k; ++i) {
    const ExprId v = i < initial_values.size() ? initial_values[i] : pool.integer_i32(0);
    if (pool.is_zero(v)) continue;
    terms.push_back(pool.mul({pool.integer_i32(-1), pool.pow(z, pool.integer_i64(k - i)), v}));
  }
  return simplified_value(sum_of(terms, pool), pool);
}

// --- inverse ---------------------------------------------------------------------------------

namespace {

Result invert_conjugate_pair(ExprId numerator, ExprId d, std::uint64_t k, ExprId z, ExprId n,
                             ExprPool& pool) {
  if (k != 1)
    return cannot_invert(
        fmt::format("repeated complex-conjugate pole of order {} (only k = 1 is tabulated)", k));
  const ExprId two = pool.integer_i32(2);
  const ExprId z2 = pool.pow(z, two);
  std::optional<ExprId> lead;
  IdVec linear, constants;
  bool bad = false;
  for (ExprId term : terms_of(d, pool)) {
    if (free_of(term, z, pool)) {
      constants.push_back(term);
    } else if (std::optional<ExprId> c2 = factor_cofactor(term, z2, z, pool)) {
      if (lead) bad = true;
      lead = *c2;
    } else if (std::optional<ExprId> c1 = factor_cofactor(term, z, z, pool)) {
      linear.push_back(*c1);
    } else {
      bad = true;
    }
  }
  if (bad || !lead || !pool.is_one(simplified_value(*lead, pool)))
    return cannot_invert(fmt::format("non-monic / non-quadratic denominator: {}", shown(d, pool)));
  const ExprId b = sum_of(linear, pool);
  const ExprId c = sum_of(constants, pool);
  const ExprId delta = simplified_value(
      pool.add({pool.pow(b, two), negated(pool.mul({pool.integer_i32(4), c}), pool)}), pool);
  std::optional<mpq_class> dv = pool.as_rational(delta);
  if (!dv)
    return cannot_invert(
        fmt::format("quadratic denominator with non-literal discriminant: {}", shown(d, pool)));
  if (sgn(*dv) >= 0)
    return cannot_invert(
        fmt::format("real-root quadratic denominator (discriminant ≥ 0): {}", shown(d, pool)));
  IdVec p_parts, q_parts;
  for (ExprId term : terms_of(numerator, pool)) {
    if (std::optional<ExprId> p = factor_cofactor(term, z2, z, pool)) {
      p_parts.push_back(*p);
    } else if (std::optional<ExprId> q = factor_cofactor(term, z, z, pool)) {
      q_parts.push_back(*q);
    } else {
      return cannot_invert(fmt::format("complex-pole numerator not of the form P·z² + Q·z: {}",
                                       shown(numerator, pool)));
    }
  }
  const ExprId big_p = sum_of(p_parts, pool);
  const ExprId big_q = sum_of(q_parts, pool);
  const ExprId half = pool.rational_i32(1, 2);
  const ExprId rho = simplified_value(pool.pow(c, half), pool);
  const ExprId cos_t =
      simplified_value(pool.mul({negated(b, pool), reciprocal(pool.mul({two, rho}), pool)}), pool);
  const ExprId sin_t = simplified_value(
      pool.pow(pool.add({pool.integer_i32(1), negated(pool.pow(cos_t, two), pool)}), half), pool);
  const ExprId theta = pool.func("acos", {cos_t});
  const ExprId theta_n = simplified_value(pool.mul({theta, n}), pool);
  const ExprId big_b =
      simplified_value(pool.mul({pool.add({big_q, pool.mul({big_p, pool.mul({rho, cos_t})})}),
                                 reciprocal(pool.mul({rho, sin_t}), pool)}),
                       pool);
  return simplified_value(pool.mul({nth_power(rho, n, pool),
                                    pool.add({pool.mul({big_p, pool.func("cos", {theta_n})}),
                                              pool.mul({big_b, pool.func("sin", {theta_n})})})}),
                          pool);
}

Result invert_real_pole(ExprId numerator, ExprId d, std::uint64_t k, ExprId z, ExprId n,
                        ExprPool& pool) {
  // The numerator as A·z^p.
  std::uint64_t p = 0;
  IdVec a_parts;
  auto power_of_z = [&](ExprId e) -> std::optional<std::uint64_t> {
    if (e == z) return 1;
    const Pow* pw = pool.node(e).as<Pow>();
    if (pw != nullptr && pw->base == z) return small_natural(pw->exp, pool);
    return std::nullopt;
  };
  const std::string not_az =
      fmt::format("linear-pole numerator not of the form A·z^p: {}", shown(numerator, pool));
  if (std::optional<std::uint64_t> e = power_of_z(numerator)) {
    p = *e;
  } else if (free_of(numerator, z, pool)) {
    a_parts.push_back(numerator);
  } else if (pool.kind(numerator) == NodeKind::Mul) {
    for (ExprId f : factors_of(numerator, pool)) {
      if (std::optional<std::uint64_t> e = power_of_z(f)) {
        if (__builtin_add_overflow(p, *e, &p)) return cannot_invert(not_az);
      } else if (free_of(f, z, pool)) {
        a_parts.push_back(f);
      } else {
        return cannot_invert(not_az);
      }
    }
  } else {
    return cannot_invert(not_az);
  }
  const ExprId big_a = product_of(a_parts, pool);
  if (p != 1)
    return cannot_invert(
        fmt::format("numerator power of z ({}) not in the table (expected A·z)", p));
  std::optional<std::uint64_t> degree = poly_degree_in(d, z, pool);
  if (!degree) return cannot_invert(shown(d, pool));
  if (*degree != 1)
    return cannot_invert(
        fmt::format("denominator factor of degree {} (only linear poles are tabulated): {}",
                    *degree, shown(d, pool)));
  std::optional<AffineSplit> split = affine_split(d, z, pool);
  if (!split) return cannot_invert(shown(d, pool));
  if (!pool.is_one(split->coefficient)) return cannot_invert("non-monic linear denominator");
  const ExprId pole = simplified_value(negated(split->offset, pool), pool);
  if (k == 1) {
    if (pool.is_zero(pole))
      return cannot_invert(
          "A·z/z term reduces to a Kronecker delta (no discrete-impulse primitive)");
    if (pool.is_one(pole)) return big_a;
    return pool.mul({big_a, pool.pow(pole, n)});
  }
  if (k == 2) {
    if (pool.is_zero(pole))
      return cannot_invert("A·z/z² term has no causal-sequence inverse in the table");
    return pool.mul({simplified_value(pool.mul({big_a, reciprocal(pole, pool)}), pool), n,
                     nth_power(pole, n, pool)});
  }
  return cannot_invert(
      fmt::format("repeated linear pole of order {} (only k = 1, 2 are tabulated)", k));
}

// The inverse of one partial fraction of X(z)/z multiplied by z, unsimplified.
Result inverse_z_term(ExprId term, ExprId z, ExprId n, ExprPool& pool) {
  std::optional<PoleTerm> pole = split_pole_term(term, pool);
  if (!pole) return cannot_invert(shown(term, pool));
  const std::optional<ExprId> d = pole->base;
  const std::uint64_t k = pole->order;
  const ExprId big_n = pole->numerator;
  if (!d)
    return cannot_invert(
        fmt::format("constant term {} (Kronecker delta δ[n] — no discrete-impulse primitive)",
                    shown(term, pool)));
  std::optional<std::uint64_t> degree = poly_degree_in(*d, z, pool);
  if (degree && *degree == 2) return invert_conjugate_pair(big_n, *d, k, z, n, pool);
  return invert_real_pole(big_n, *d, k, z, n, pool);
}

}  // namespace

Result inverse_z_transform(ExprId big_x, ExprId z, ExprId n, ExprPool& pool) {
  if (z == n) return std::unexpected(ZTransformError::same_variable());
  if (holds_infinity(big_x, z, n, pool)) return cannot_invert(std::string(kInfiniteInput));
  const ExprId y = simplified_value(pool.mul({big_x, reciprocal(z, pool)}), pool);
  std::expected<ExprId, poly::ApartError> parts = poly::apart(y, z, pool);
  if (!parts) return cannot_invert(fmt::format("apart failed: {}", parts.error().message()));
  IdVec results;
  for (ExprId part : terms_of(*parts, pool)) {
    const ExprId t = simplified_value(pool.mul({part, z}), pool);
    Result r = inverse_z_term(t, z, n, pool);
    if (!r) return r;
    results.push_back(*r);
  }
  return simplified_value(sum_of(results, pool), pool);
}

}  // namespace corvenna::transform
