#include "core/transform/laplace.hpp"

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/poly/apart.hpp"

namespace corvenna::transform {

namespace {

using Result = std::expected<ExprId, LaplaceError>;

std::unexpected<LaplaceError> no_rule(std::string text) {
  return std::unexpected(LaplaceError::no_rule(std::move(text)));
}
std::unexpected<LaplaceError> cannot_invert(std::string text) {
  return std::unexpected(LaplaceError::cannot_invert(std::move(text)));
}

std::string power_bound_text(std::uint64_t n) {
  return fmt::format("t^n with n = {} above the bound {} of the transforms", n, kMaxTransformPower);
}

// e^(−a·s) for the step or impulse at t = a.
ExprId delay_factor(ExprId a, ExprId s, ExprPool& pool) {
  return exp_of(simplified_value(negated(pool.mul({a, s}), pool), pool), pool);
}

// The location a of a unit step or impulse whose argument is t − a (coefficient of t the
// Integer 1), or the error text naming the shape that failed.
std::expected<ExprId, std::string> step_location(std::string_view name, ExprId arg, ExprId t,
                                                 ExprPool& pool) {
  std::optional<AffineSplit> split = affine_split(arg, t, pool);
  if (!split)
    return std::unexpected(fmt::format("{} of non-affine argument: {}", name, shown(arg, pool)));
  if (!pool.is_one(split->coefficient))
    return std::unexpected(fmt::format("{}(c·t − a): coefficient of t must be 1", name));
  return simplified_value(negated(split->offset, pool), pool);
}

// A step or impulse at a literal a < 0 lies before the integral's range t ≥ 0: the shift rules,
// which assume a ≥ 0, would give e^(−a·s) for what is really the step 1 (or the impulse 0).
bool before_origin(ExprId a, const ExprPool& pool) {
  std::optional<int> sign = literal_sign(a, pool);
  return sign && *sign < 0;
}

// The table entries for the one-argument functions.
Result laplace_table(std::string_view name, ExprId arg, ExprId t, ExprId s, ExprPool& pool) {
  if (name == "exp") {
    std::optional<AffineSplit> split = affine_split(arg, t, pool);
    if (!split) return no_rule(fmt::format("exp of non-affine argument: {}", shown(arg, pool)));
    if (!pool.is_zero(split->offset)) return no_rule("exp(a t + b): nonzero constant offset");
    return reciprocal(pool.add({s, negated(split->coefficient, pool)}), pool);
  }
  if (name == "sin" || name == "cos" || name == "sinh" || name == "cosh") {
    std::optional<AffineSplit> split = affine_split(arg, t, pool);
    if (!split)
      return no_rule(fmt::format("{} of non-affine argument: {}", name, shown(arg, pool)));
    if (!pool.is_zero(split->offset) || pool.is_zero(split->coefficient))
      return no_rule(fmt::format("{}(b t): argument must be a nonzero multiple of t", name));
    const ExprId b = split->coefficient;
    const ExprId two = pool.integer_i32(2);
    const ExprId big_s = pool.pow(s, two);
    ExprId big_b = pool.pow(b, two);
    if (name == "sinh" || name == "cosh") big_b = negated(big_b, pool);
    const ExprId inv = reciprocal(pool.add({big_s, big_b}), pool);
    const bool odd = name == "sin" || name == "sinh";
    return pool.mul({odd ? b : s, inv});
  }
  if (name == "heaviside" || name == "diracdelta") {
    std::expected<ExprId, std::string> a = step_location(name, arg, t, pool);
    if (!a) return no_rule(std::move(a.error()));
    if (before_origin(*a, pool))
      return name == "heaviside" ? reciprocal(s, pool) : pool.integer_i32(0);
    const ExprId e = delay_factor(*a, s, pool);
    return name == "heaviside" ? pool.mul({e, reciprocal(s, pool)}) : e;
  }
  return no_rule(fmt::format("{}(...)", name));
}

// The rule engine, unsimplified; depth counts the recursion from 0.
Result laplace_rec(ExprId f, ExprId t, ExprId s, std::uint32_t depth, ExprPool& pool);

// The three product theorems on the product G of the factors that depend on t.
Result laplace_product_rule(ExprId g, ExprId t, ExprId s, std::uint32_t depth, ExprPool& pool) {
  const IdVec factors = factors_of(g, pool);
  // Frequency shift: exp(c·t)·r(t) -> R(s − c).
  for (std::size_t k = 0; k < factors.size(); ++k) {
    std::optional<ExprId> w = unary_arg(factors[k], "exp", pool);
    if (!w) continue;
    std::optional<AffineSplit> split = affine_split(*w, t, pool);
    if (!split || !pool.is_zero(split->offset) || pool.is_zero(split->coefficient)) continue;
    Result r = laplace_rec(product_except(factors, k, pool), t, s, depth + 1, pool);
    if (!r) return r;
    const ExprId shifted = simplified_value(pool.add({s, negated(split->coefficient, pool)}), pool);
    return substitute_one(*r, s, shifted, pool);
  }
  // Time shift: heaviside(t − a)·r(t) -> e^(−a·s)·L{r(t + a)}.
  for (std::size_t k = 0; k < factors.size(); ++k) {
    std::optional<ExprId> w = unary_arg(factors[k], "heaviside", pool);
    if (!w) continue;
    std::optional<AffineSplit> split = affine_split(*w, t, pool);
    if (!split || !pool.is_one(split->coefficient)) continue;
    const ExprId a = simplified_value(negated(split->offset, pool), pool);
    const ExprId rest = product_except(factors, k, pool);
    // A step before the origin is 1 on the whole range: the transform of the rest alone.
    if (before_origin(a, pool)) return laplace_rec(rest, t, s, depth + 1, pool);
    const ExprId e = delay_factor(a, s, pool);
    if (pool.is_one(rest)) return pool.mul({e, reciprocal(s, pool)});
    const ExprId moved = simplified_value(
        substitute_one(rest, t, simplified_value(pool.add({t, a}), pool), pool), pool);
    Result r = laplace_rec(moved, t, s, depth + 1, pool);
    if (!r) return r;
    return pool.mul({e, *r});
  }
  // Multiplication by tⁿ: (−1)ⁿ·dⁿR/dsⁿ.
  for (std::size_t k = 0; k < factors.size(); ++k) {
    std::uint64_t power = 0;
    if (factors[k] == t) {
      power = 1;
    } else if (const Pow* p = pool.node(factors[k]).as<Pow>(); p != nullptr && p->base == t) {
      std::optional<std::uint64_t> e = small_natural(p->exp, pool);
      if (!e || *e == 0) continue;
      power = *e;
    } else {
      continue;
    }
    if (power > kMaxTransformPower) return no_rule(power_bound_text(power));
    Result r = laplace_rec(product_except(factors, k, pool), t, s, depth + 1, pool);
    if (!r) return r;
    ExprId acc = *r;
    for (std::uint64_t i = 0; i < power; ++i) {
      std::optional<ExprId> d = calculus::diff_value(pool, acc, s);
      if (!d) return no_rule("frequency-diff failed");
      acc = *d;
    }
    return pool.mul({pool.integer_i32(power % 2 == 1 ? -1 : 1), acc});
  }
  if (pool.kind(g) == NodeKind::Mul) return no_rule(shown(g, pool));
  return laplace_rec(g, t, s, depth + 1, pool);
}

Result laplace_rec(ExprId f, ExprId t, ExprId s, std::uint32_t depth, ExprPool& pool) {
  // A shared sub-expression is transformed at every occurrence, so the calls within the depth
  // bound can number exponentially many in it.
  cancel::check();
  if (depth > kMaxTransformDepth) return std::unexpected(LaplaceError::too_deep(kMaxTransformDepth));
  if (free_of(f, t, pool)) return pool.mul({f, reciprocal(s, pool)});
  if (f == t) return reciprocal(pool.pow(s, pool.integer_i32(2)), pool);
  const kernel::ExprNode& n = pool.node(f);
  switch (n.kind()) {
    case NodeKind::Add: {
      IdVec out;
      for (ExprId term : n.as<kernel::Add>()->args) {
        Result r = laplace_rec(term, t, s, depth + 1, pool);
        if (!r) return r;
        out.push_back(*r);
      }
      return sum_of(out, pool);
    }
    case NodeKind::Mul: {
      IdVec free;
      IdVec dependent;
      for (ExprId factor : flat_factors(f, pool))
        (free_of(factor, t, pool) ? free : dependent).push_back(factor);
      if (dependent.empty())
        return pool.mul(
            {free.empty() ? pool.integer_i32(1) : product_of(free, pool), reciprocal(s, pool)});
      Result r = laplace_product_rule(product_of(dependent, pool), t, s, depth, pool);
      if (!r || free.empty()) return r;
      return pool.mul({product_of(free, pool), *r});
    }
    case NodeKind::Pow: {
      const Pow* p = n.as<Pow>();
      if (p->base != t) return no_rule(shown(f, pool));
      std::optional<std::uint64_t> k = small_natural(p->exp, pool);
      if (!k) return no_rule(fmt::format("t^e with non-integer exponent: {}", shown(f, pool)));
      if (*k > kMaxTransformPower) return no_rule(power_bound_text(*k));
      return pool.mul(
          {factorial_node(*k, pool),
           reciprocal(pool.pow(s, pool.integer_i64(static_cast<std::int64_t>(*k) + 1)), pool)});
    }
    case NodeKind::Func: {
      const Func* fn = n.as<Func>();
      if (fn->args.size() != 1) return no_rule(shown(f, pool));
      return laplace_table(fn->name, fn->args[0], t, s, pool);
    }
    default: return no_rule(shown(f, pool));  // every other kind has no rule
  }
}

}  // namespace

Result laplace_transform(ExprId f, ExprId t, ExprId s, ExprPool& pool) {
  if (t == s) return std::unexpected(LaplaceError::same_variable());
  if (holds_infinity(f, t, s, pool)) return no_rule(std::string(kInfiniteInput));
  Result r = laplace_rec(f, t, s, 0, pool);
  if (!r) return r;
  return simplified_value(*r, pool);
}

ExprId laplace_of_derivative(ExprId big_f, ExprId s, std::uint32_t n,
                             std::span<const ExprId> initial_values, ExprPool& pool) {
  IdVec terms{pool.mul({pool.pow(s, pool.integer_i64(n)), big_f})};
  for (std::uint32_t i = 0; i < n; ++i) {
    const ExprId v = i < initial_values.size() ? initial_values[i] : pool.integer_i32(0);
    if (pool.is_zero(v)) continue;
    terms.push_back(pool.mul({pool.integer_i32(-1), pool.pow(s, pool.integer_i64(n - 1 - i)), v}));
  }
  return simplified_value(sum_of(terms, pool), pool);
}

// --- inverse ---------------------------------------------------------------------------------

namespace {

// term divided by the factor base^k.
std::optional<ExprId> power_cofactor(ExprId term, ExprId base, std::uint64_t k, ExprPool& pool) {
  auto is_power = [&](ExprId e) {
    if (e == base) return k == 1;
    const Pow* p = pool.node(e).as<Pow>();
    if (p == nullptr || p->base != base) return false;
    std::optional<std::uint64_t> e_k = small_natural(p->exp, pool);
    return e_k && *e_k == k;
  };
  if (is_power(term)) return pool.integer_i32(1);
  const Mul* m = pool.node(term).as<Mul>();
  if (m == nullptr) return std::nullopt;
  IdVec rest;
  bool dropped = false;
  for (ExprId f : m->args) {
    if (is_power(f)) {
      dropped = true;
    } else {
      rest.push_back(f);
    }
  }
  if (!dropped) return std::nullopt;
  return product_of(rest, pool);
}

Result invert_quadratic(ExprId numerator, ExprId d, std::uint64_t n, ExprId s, ExprId t,
                        ExprPool& pool) {
  if (n != 1) return cannot_invert("repeated irreducible quadratic pole (n ≥ 2) not in table");
  ExprId lead = pool.integer_i32(0);
  ExprId b = pool.integer_i32(0);
  IdVec constants;
  for (ExprId term : terms_of(d, pool)) {
    std::optional<std::uint64_t> k = monomial_degree(term, s, pool);
    std::optional<ExprId> cof;
    if (k && *k == 0) {
      constants.push_back(term);
      continue;
    }
    if (k && (*k == 1 || *k == 2)) cof = power_cofactor(term, s, *k, pool);
    if (!cof) return cannot_invert(shown(d, pool));
    (*k == 1 ? b : lead) = *cof;
  }
  const ExprId c = sum_of(constants, pool);
  if (!pool.is_one(lead)) return cannot_invert("non-monic quadratic denominator");
  const ExprId half = pool.rational_i32(1, 2);
  const ExprId alpha = simplified_value(pool.mul({negated(b, pool), half}), pool);
  const ExprId omega2 = simplified_value(
      pool.add({c, negated(pool.mul({pool.pow(b, pool.integer_i32(2)), pool.rational_i32(1, 4)}),
                           pool)}),
      pool);
  std::optional<AffineSplit> ab = affine_split(numerator, s, pool);
  if (!ab) return cannot_invert(shown(numerator, pool));
  const ExprId big_a = ab->coefficient;
  const ExprId big_b = ab->offset;
  const ExprId growth = exp_of(pool.mul({alpha, t}), pool);
  const ExprId shifted = pool.add({big_b, pool.mul({big_a, alpha})});  // B + A·α
  const std::optional<int> sign = literal_sign(omega2, pool);
  if (sign && *sign == 0) {
    // A double real pole at α: the limit ω → 0 of the oscillating form, e^(αt)·(A + (B + Aα)·t).
    return pool.mul({growth, pool.add({big_a, pool.mul({shifted, t})})});
  }
  if (sign && *sign < 0) {
    // Real poles α ± κ: the sine of √(ω²) would be the sine of an imaginary number (NaN when
    // evaluated); the hyperbolic form is the same function in real terms.
    const ExprId kappa =
        simplified_value(pool.pow(simplified_value(negated(omega2, pool), pool), half), pool);
    const ExprId kt = pool.mul({kappa, t});
    return pool.mul(
        {growth, pool.add({pool.mul({big_a, pool.func("cosh", {kt})}),
                           pool.mul({pool.mul({shifted, pool.pow(kappa, pool.integer_i32(-1))}),
                                     pool.func("sinh", {kt})})})});
  }
  const ExprId omega = simplified_value(pool.pow(omega2, half), pool);
  const ExprId wt = pool.mul({omega, t});
  return pool.mul(
      {growth, pool.add({pool.mul({big_a, pool.func("cos", {wt})}),
                         pool.mul({pool.mul({shifted, pool.pow(omega, pool.integer_i32(-1))}),
                                   pool.func("sin", {wt})})})});
}

// The inverse of one partial-fraction term, unsimplified.
Result inverse_laplace_term(ExprId term, ExprId s, ExprId t, ExprPool& pool) {
  std::optional<PoleTerm> pole = split_pole_term(term, pool);
  if (!pole) return cannot_invert(shown(term, pool));
  const std::optional<ExprId> d = pole->base;
  const std::uint64_t n = pole->order;
  if (!d)
    return cannot_invert(fmt::format(
        "polynomial part {} (δ / derivatives of δ — improper rational)", shown(term, pool)));
  const ExprId big_n = pole->numerator;
  std::optional<std::uint64_t> degree = poly_degree_in(*d, s, pool);
  if (degree && *degree == 1) {
    if (!free_of(big_n, s, pool))
      return cannot_invert(
          fmt::format("linear-pole numerator depends on s: {}", shown(big_n, pool)));
    std::optional<AffineSplit> split = affine_split(*d, s, pool);
    if (!split) return cannot_invert(shown(*d, pool));
    if (!pool.is_one(split->coefficient)) return cannot_invert("non-monic linear denominator");
    if (n - 1 > kMaxTransformPower)
      return cannot_invert(fmt::format(
          "linear pole of order {} above the bound {} of the transforms", n, kMaxTransformPower));
    const ExprId a = simplified_value(negated(split->offset, pool), pool);
    const ExprId growth = exp_of(pool.mul({a, t}), pool);
    if (n == 1) return pool.mul({big_n, growth});
    return pool.mul({big_n, growth, pool.pow(t, pool.integer_i64(static_cast<std::int64_t>(n - 1))),
                     pool.pow(factorial_node(n - 1, pool), pool.integer_i32(-1))});
  }
  if (degree && *degree == 2) return invert_quadratic(big_n, *d, n, s, t, pool);
  return cannot_invert(fmt::format("denominator factor of degree > 2: {}", shown(*d, pool)));
}

}  // namespace

Result inverse_laplace_transform(ExprId big_f, ExprId s, ExprId t, ExprPool& pool) {
  if (s == t) return std::unexpected(LaplaceError::same_variable());
  if (holds_infinity(big_f, s, t, pool)) return cannot_invert(std::string(kInfiniteInput));
  const IdVec factors = factors_of(big_f, pool);
  for (std::size_t k = 0; k < factors.size(); ++k) {
    std::optional<ExprId> w = unary_arg(factors[k], "exp", pool);
    if (!w) continue;
    std::optional<AffineSplit> split = affine_split(*w, s, pool);
    if (!split || !pool.is_zero(split->offset) || pool.is_zero(split->coefficient)) continue;
    const ExprId a = simplified_value(negated(split->coefficient, pool), pool);
    // e^(c·s) with c > 0 grows as s → ∞, which no transform of a function on t ≥ 0 does: the
    // shifted step heaviside(t + c) would transform to something else.
    if (before_origin(a, pool))
      return cannot_invert(
          fmt::format("advance factor {} (no inverse on t ≥ 0)", shown(factors[k], pool)));
    Result r = inverse_laplace_transform(product_except(factors, k, pool), s, t, pool);
    if (!r) return r;
    const ExprId shifted = simplified_value(pool.add({t, negated(a, pool)}), pool);
    return simplified_value(
        pool.mul({pool.func("heaviside", {shifted}), substitute_one(*r, t, shifted, pool)}), pool);
  }
  std::expected<ExprId, poly::ApartError> parts = poly::apart(big_f, s, pool);
  if (!parts) return cannot_invert(fmt::format("apart failed: {}", parts.error().message()));
  IdVec results;
  for (ExprId term : terms_of(*parts, pool)) {
    Result r = inverse_laplace_term(term, s, t, pool);
    if (!r) return r;
    results.push_back(*r);
  }
  return simplified_value(sum_of(results, pool), pool);
}

}  // namespace corvenna::transform
