#include "core/transform/fourier.hpp"

#include <variant>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::transform {

namespace {

using Result = std::expected<ExprId, FourierError>;

std::unexpected<FourierError> no_rule(std::string text) {
  return std::unexpected(FourierError::no_rule(std::move(text)));
}

ExprId pi_symbol(ExprPool& pool) { return pool.symbol("pi", kernel::Domain::Real); }

// Whether e is |x| in one of its three spellings: abs(x), (x²)^(1/2), sqrt(x²).
bool is_abs_of(ExprId e, ExprId x, ExprPool& pool) {
  const ExprId x2 = pool.pow(x, pool.integer_i32(2));
  if (std::optional<ExprId> a = unary_arg(e, "abs", pool)) return *a == x;
  if (std::optional<ExprId> a = unary_arg(e, "sqrt", pool)) return *a == x2;
  const Pow* p = pool.node(e).as<Pow>();
  return p != nullptr && p->base == x2 && p->exp == pool.rational_i32(1, 2);
}

// A literal number that is ≤ 0 (sign < 1) or < 0 (sign < 0): the parameter makes the integral
// diverge, so the closed form would be wrong.
bool literal_at_most(ExprId e, int bound, const ExprPool& pool) {
  std::optional<int> sign = literal_sign(e, pool);
  return sign && *sign <= bound;
}

// 2·π·i, π the Real symbol "pi" and i the pool's imaginary unit.
ExprId two_pi_i(ExprPool& pool) {
  return pool.mul({pool.integer_i32(2), pi_symbol(pool), pool.imaginary_unit()});
}

// e^(−2πi·a·ξ).
ExprId phase_factor(ExprId a, ExprId xi, ExprPool& pool) {
  return exp_of(simplified_value(negated(pool.mul({two_pi_i(pool), a, xi}), pool), pool), pool);
}

// The a of a factor e^(2πi·a·x).
std::optional<ExprId> modulation_frequency(ExprId factor, ExprId x, ExprPool& pool) {
  std::optional<ExprId> w = unary_arg(factor, "exp", pool);
  if (!w) return std::nullopt;
  std::optional<AffineSplit> split = affine_split(*w, x, pool);
  if (!split || !pool.is_zero(split->offset) || pool.is_zero(split->coefficient))
    return std::nullopt;
  // The factors of c through nested products (2·π·i·a built one product at a time).
  IdVec parts = flat_factors(split->coefficient, pool);
  for (ExprId wanted : {pool.imaginary_unit(), pi_symbol(pool), pool.integer_i32(2)}) {
    auto it = std::find(parts.begin(), parts.end(), wanted);
    if (it == parts.end()) return std::nullopt;
    parts.erase(it);
  }
  const ExprId a = product_of(parts, pool);
  if (!free_of(a, pool.imaginary_unit(), pool)) return std::nullopt;
  return simplified_value(a, pool);
}

// 2a/(a² + 4π²x²) ↦ e^(−a·|ξ|).
std::optional<ExprId> fourier_lorentzian_rule(ExprId f, ExprId x, ExprId xi, ExprPool& pool) {
  std::optional<ExprId> d;
  IdVec numerator;
  for (ExprId factor : factors_of(f, pool)) {
    const Pow* p = pool.node(factor).as<Pow>();
    if (p != nullptr && pool.is_minus_one(p->exp) && !free_of(p->base, x, pool)) {
      if (d) return std::nullopt;
      d = p->base;
      continue;
    }
    numerator.push_back(factor);
  }
  if (!d) return std::nullopt;
  const ExprId big_n = product_of(numerator, pool);
  if (!free_of(big_n, x, pool)) return std::nullopt;
  const ExprId x2 = pool.pow(x, pool.integer_i32(2));
  std::optional<ExprId> k;
  IdVec constants;
  for (ExprId term : terms_of(*d, pool)) {
    if (free_of(term, x, pool)) {
      constants.push_back(term);
      continue;
    }
    std::optional<ExprId> cof = factor_cofactor(term, x2, x, pool);
    if (!cof || k) return std::nullopt;
    k = *cof;
  }
  if (!k) return std::nullopt;
  const ExprId c = sum_of(constants, pool);
  const ExprId a = simplified_value(pool.mul({big_n, pool.rational_i32(1, 2)}), pool);
  const ExprId two = pool.integer_i32(2);
  if (!pool.is_zero(simplified_value(pool.add({c, negated(pool.pow(a, two), pool)}), pool)))
    return std::nullopt;
  const ExprId four_pi2 = pool.mul({pool.integer_i32(4), pool.pow(pi_symbol(pool), two)});
  if (!pool.is_zero(simplified_value(pool.add({*k, negated(four_pi2, pool)}), pool)))
    return std::nullopt;
  const std::optional<int> sign = literal_sign(a, pool);
  if (sign && *sign == 0) return std::nullopt;  // 0/(4π²x²) is no Lorentzian
  const ExprId abs_xi = pool.func("abs", {xi});
  if (sign && *sign < 0) {
    // 2a/(a² + 4π²x²) = −2|a|/(|a|² + 4π²x²) for a < 0: the transform is −e^(a·|ξ|).
    return negated(exp_of(simplified_value(pool.mul({a, abs_xi}), pool), pool), pool);
  }
  return exp_of(simplified_value(negated(pool.mul({a, abs_xi}), pool), pool), pool);
}

Result fourier_exp_rule(ExprId u, ExprId x, ExprId xi, ExprPool& pool) {
  const ExprId two = pool.integer_i32(2);
  const ExprId x2 = pool.pow(x, two);
  const ExprId pi = pi_symbol(pool);
  // Stage 1: u as a quadratic A·x² + B·x + C, squares of affine forms expanded.
  IdVec big_a, big_b, big_c;
  bool quadratic = true;
  for (ExprId term : terms_of(u, pool)) {
    if (free_of(term, x, pool)) {
      big_c.push_back(term);
      continue;
    }
    if (std::optional<ExprId> q = factor_cofactor(term, x2, x, pool)) {
      big_a.push_back(*q);
      continue;
    }
    if (std::optional<ExprId> l = factor_cofactor(term, x, x, pool)) {
      big_b.push_back(*l);
      continue;
    }
    const IdVec factors = factors_of(term, pool);
    std::optional<std::size_t> square;
    bool ok = true;
    for (std::size_t k = 0; k < factors.size(); ++k) {
      const Pow* p = pool.node(factors[k]).as<Pow>();
      if (p != nullptr && pool.is_two(p->exp) && !free_of(p->base, x, pool)) {
        if (square) ok = false;
        square = k;
      }
    }
    std::optional<AffineSplit> lin;
    if (ok && square) lin = affine_split(pool.node(factors[*square]).as<Pow>()->base, x, pool);
    const ExprId rest = square ? product_except(factors, *square, pool) : pool.integer_i32(0);
    if (!ok || !lin || !free_of(rest, x, pool)) {
      quadratic = false;
      break;
    }
    big_a.push_back(pool.mul({rest, pool.pow(lin->coefficient, two)}));
    big_b.push_back(pool.mul({rest, two, lin->coefficient, lin->offset}));
    big_c.push_back(pool.mul({rest, pool.pow(lin->offset, two)}));
  }
  // Stage 2: the Gaussian e^(−α·x² + β·x + γ).
  if (quadratic) {
    const ExprId a_hat = simplified_value(sum_of(big_a, pool), pool);
    if (!pool.is_zero(a_hat)) {
      const ExprId alpha = simplified_value(negated(a_hat, pool), pool);
      if (!literal_at_most(alpha, 0, pool)) {
        const ExprId beta = sum_of(big_b, pool);
        const ExprId gamma = sum_of(big_c, pool);
        const ExprId x0 =
            simplified_value(pool.mul({beta, reciprocal(pool.mul({two, alpha}), pool)}), pool);
        const ExprId kappa = simplified_value(
            pool.add({gamma, pool.mul({pool.pow(beta, two),
                                       reciprocal(pool.mul({pool.integer_i32(4), alpha}), pool)})}),
            pool);
        const ExprId inv_alpha = pool.pow(alpha, pool.integer_i32(-1));
        IdVec out{
            pool.pow(pool.mul({pi, inv_alpha}), pool.rational_i32(1, 2)),
            exp_of(simplified_value(
                       negated(pool.mul({pool.pow(pi, two), pool.pow(xi, two), inv_alpha}), pool),
                       pool),
                   pool)};
        if (!pool.is_zero(x0)) out.push_back(phase_factor(x0, xi, pool));
        if (!pool.is_zero(kappa)) out.push_back(exp_of(kappa, pool));
        return simplified_value(pool.mul(std::move(out)), pool);
      }
    }
  }
  // Stage 3: the two-sided exponential e^(−a·|x|).
  if (pool.kind(u) == NodeKind::Mul) {
    const IdVec factors = factors_of(u, pool);
    for (std::size_t k = 0; k < factors.size(); ++k) {
      if (!is_abs_of(factors[k], x, pool)) continue;
      const ExprId others = product_except(factors, k, pool);
      if (!free_of(others, x, pool)) break;
      const ExprId a = simplified_value(negated(others, pool), pool);
      if (literal_at_most(a, 0, pool))
        return no_rule(
            fmt::format("exp(−a·|x|) with a = {} ≤ 0 (the integral diverges)", shown(a, pool)));
      return pool.mul(
          {pool.mul({two, a}),
           reciprocal(pool.add({pool.pow(a, two), pool.mul({pool.integer_i32(4), pool.pow(pi, two),
                                                            pool.pow(xi, two)})}),
                      pool)});
    }
  }
  // Stage 4: the pure modulation e^(2πi·a·x).
  if (std::optional<ExprId> a = modulation_frequency(exp_of(u, pool), x, pool))
    return pool.func("diracdelta", {simplified_value(pool.add({xi, negated(*a, pool)}), pool)});
  return no_rule(
      fmt::format("exp({}): not a recognised Gaussian / two-sided-exponential / modulation form",
                  shown(u, pool)));
}

Result fourier_function_rule(std::string_view name, ExprId arg, ExprId x, ExprId xi,
                             ExprPool& pool) {
  if (name == "exp") return fourier_exp_rule(arg, x, xi, pool);
  if (name == "diracdelta") {
    std::optional<AffineSplit> split = affine_split(arg, x, pool);
    if (!split)
      return no_rule(fmt::format("diracdelta of non-affine argument: {}", shown(arg, pool)));
    if (!pool.is_one(split->coefficient))
      return no_rule("diracdelta(c·x − a): coefficient of x must be 1");
    return phase_factor(simplified_value(negated(split->offset, pool), pool), xi, pool);
  }
  return no_rule(fmt::format("{}(...)", name));
}

// The rule engine, unsimplified.
Result fourier_rec(ExprId f, ExprId x, ExprId xi, std::uint32_t depth, ExprPool& pool) {
  // A shared sub-expression is transformed at every occurrence, so the calls within the depth
  // bound can number exponentially many in it.
  cancel::check();
  if (depth > kMaxTransformDepth) return std::unexpected(FourierError::too_deep(kMaxTransformDepth));
  if (free_of(f, x, pool)) return pool.mul({f, pool.func("diracdelta", {xi})});
  if (std::optional<ExprId> l = fourier_lorentzian_rule(f, x, xi, pool)) return *l;
  const ExprNode& n = pool.node(f);
  switch (n.kind()) {
    case NodeKind::Add: {
      IdVec out;
      for (ExprId term : n.as<kernel::Add>()->args) {
        Result r = fourier_rec(term, x, xi, depth + 1, pool);
        if (!r) return r;
        out.push_back(*r);
      }
      return sum_of(out, pool);
    }
    case NodeKind::Mul: {
      IdVec free, dependent;
      for (ExprId factor : flat_factors(f, pool))
        (free_of(factor, x, pool) ? free : dependent).push_back(factor);
      const std::optional<ExprId> c =
          free.empty() ? std::nullopt : std::optional<ExprId>(product_of(free, pool));
      auto times_c = [&](ExprId r) { return c ? pool.mul({*c, r}) : r; };
      if (dependent.empty())
        return fourier_rec(c.value_or(pool.integer_i32(1)), x, xi, depth + 1, pool);
      // One-sided exponential θ(x)·e^(c·x).
      for (std::size_t k = 0; k < dependent.size(); ++k) {
        std::optional<ExprId> h = unary_arg(dependent[k], "heaviside", pool);
        if (!h || *h != x) continue;
        const ExprId rest = product_except(dependent, k, pool);
        if (pool.is_one(rest)) break;
        constexpr std::string_view kNotOneSided =
            "θ(x)·g(x): g is not a recognised one-sided exponential";
        std::optional<ExprId> w = unary_arg(rest, "exp", pool);
        if (!w) return no_rule(std::string(kNotOneSided));
        std::optional<AffineSplit> split = affine_split(*w, x, pool);
        if (!split) return no_rule("one-sided exp: non-affine");
        if (!pool.is_zero(split->offset) || pool.is_zero(split->coefficient))
          return no_rule(std::string(kNotOneSided));
        const ExprId rate = simplified_value(split->coefficient, pool);
        // θ(x)·e^(c·x) is integrable only for Re c < 0.
        if (std::optional<int> sign = literal_sign(rate, pool); sign && *sign >= 0)
          return no_rule(fmt::format("θ(x)·e^(c·x) with c = {} ≥ 0 (the integral diverges)",
                                     shown(rate, pool)));
        const ExprId r =
            reciprocal(pool.add({simplified_value(negated(split->coefficient, pool), pool),
                                 pool.mul({two_pi_i(pool), xi})}),
                       pool);
        return times_c(r);
      }
      // Modulation e^(2πi·a·x)·g(x) -> G(ξ − a).
      for (std::size_t k = 0; k < dependent.size(); ++k) {
        std::optional<ExprId> a = modulation_frequency(dependent[k], x, pool);
        if (!a) continue;
        Result r = fourier_rec(product_except(dependent, k, pool), x, xi, depth + 1, pool);
        if (!r) return r;
        const ExprId moved = simplified_value(pool.add({xi, negated(*a, pool)}), pool);
        return times_c(substitute_one(*r, xi, moved, pool));
      }
      const ExprId g = product_of(dependent, pool);
      if (pool.kind(g) == NodeKind::Mul) return no_rule(shown(g, pool));
      Result r = fourier_rec(g, x, xi, depth + 1, pool);
      if (!r) return r;
      return times_c(*r);
    }
    case NodeKind::Func: {
      const Func* fn = n.as<Func>();
      if (fn->args.size() != 1) return no_rule(shown(f, pool));
      return fourier_function_rule(fn->name, fn->args[0], x, xi, pool);
    }
    default: return no_rule(shown(f, pool));  // every other kind has no rule
  }
}

// Bottom-up over the arithmetic kinds; every other node is kept as it is. The exponent of a power
// is not tidied (only its base is visited).
struct Tidy {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool& pool;

  std::optional<ExprId> enter(ExprId id, const ExprNode& n) const {
    if (kernel::is_arith_kind(n.kind())) return std::nullopt;
    return id;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const ExprId&) const {
    const std::size_t count = kernel::child_count(n);
    if (n.kind() == NodeKind::Pow || i + 1 >= count) return std::nullopt;
    return i + 1;
  }
  ExprId finish(ExprId id, const ExprNode& n, std::span<const ExprId> kids) {
    switch (n.kind()) {
      case NodeKind::Add: return pool.add(IdVec(kids.begin(), kids.end()));
      case NodeKind::Mul: {
        IdVec kept;
        for (ExprId k : kids)
          if (!pool.is_one(k)) kept.push_back(k);
        return product_of(kept, pool);
      }
      case NodeKind::Pow: {
        const ExprId base = kids[0];
        const ExprId k = n.as<Pow>()->exp;
        if (pool.is_one(base)) return base;
        std::optional<std::int64_t> e = pool.as_i64(k);
        if (e && *e % 2 == 0)
          if (std::optional<ExprId> u = strip_minus(base, pool)) return pool.pow(*u, k);
        return pool.pow(base, k);
      }
      case NodeKind::Func: {
        const Func* fn = n.as<Func>();
        if (kids.size() == 1) {
          if (fn->name == "exp" && pool.is_zero(kids[0])) return pool.integer_i32(1);
          if (fn->name == "abs" || fn->name == "diracdelta")
            if (std::optional<ExprId> u = strip_minus(kids[0], pool))
              return pool.func_cloned_name(fn->name, {*u});
        }
        return pool.func_cloned_name(fn->name, IdVec(kids.begin(), kids.end()));
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return id;
  }
};

}  // namespace

std::optional<ExprId> strip_minus(ExprId e, ExprPool& pool) {
  const Mul* m = pool.node(e).as<Mul>();
  if (m == nullptr) return std::nullopt;
  const IdVec& args = m->args;
  for (std::size_t k = 0; k < args.size(); ++k)
    if (pool.is_minus_one(args[k])) return product_except(args, k, pool);
  return std::nullopt;
}

ExprId fourier_tidy(ExprId e, ExprPool& pool) {
  Tidy v{pool};
  return *kernel::walk_post_order(pool, e, v);
}

Result fourier_transform(ExprId f, ExprId x, ExprId xi, ExprPool& pool) {
  if (x == xi) return std::unexpected(FourierError::same_variable());
  if (holds_infinity(f, x, xi, pool)) return no_rule(std::string(kInfiniteInput));
  Result r = fourier_rec(f, x, xi, 0, pool);
  if (!r) return r;
  return fourier_tidy(simplified_value(*r, pool), pool);
}

Result inverse_fourier_transform(ExprId g, ExprId xi, ExprId x, ExprPool& pool) {
  if (xi == x) return std::unexpected(FourierError::same_variable());
  Result r = fourier_transform(g, xi, x, pool);
  if (!r) return r;
  return fourier_tidy(simplified_value(substitute_one(*r, x, negated(x, pool), pool), pool), pool);
}

ExprId fourier_of_derivative(ExprId big_f, ExprId xi, std::int32_t n, ExprPool& pool) {
  const ExprId factor = pool.pow(pool.mul({two_pi_i(pool), xi}), pool.integer_i32(n));
  return fourier_tidy(simplified_value(pool.mul({factor, big_f}), pool), pool);
}

}  // namespace corvenna::transform
