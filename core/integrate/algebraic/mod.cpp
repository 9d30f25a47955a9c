// corvenna/integrate/algebraic: the entry, the generator search and the split A + B·√P.
#include "core/integrate/algebraic/mod.hpp"

#include <algorithm>
#include <bit>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/limits.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"
#include "core/integrate/algebraic/genus1_log.hpp"
#include "core/integrate/algebraic/genus_zero.hpp"
#include "core/integrate/algebraic/higher_kind.hpp"
#include "core/integrate/algebraic/parametrize.hpp"
#include "core/integrate/risch/simple_radical.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;

namespace {

constexpr std::string_view kGeneratorText =
    "algebraic integrator requires exactly one sqrt(P(x)) generator; multiple or nested "
    "generators are not supported in v1.1";
constexpr std::string_view kDecomposeText =
    "could not decompose integrand into A(x) + B(x)·sqrt(P(x)); expression structure is not "
    "supported";

bool is_rational_node(ExprId e, const ExprPool& pool) { return pool.kind(e) == NodeKind::Rational; }

// Appends radical nodes where they are met; repeats are removed by algebraic_risch, so one visit
// per distinct node is enough.
struct CollectRadicals {
  using Result = std::monostate;
  using Error = std::monostate;
  const ExprPool* pool;
  std::vector<ExprId>* out;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;  // not searched
      case NodeKind::Add:
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        if (!is_rational_node(n.as<kernel::Pow>()->exp, *pool)) return std::nullopt;
        out->push_back(id);
        return Result{};
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->name == "sqrt" && f->args.size() == 1) {
          out->push_back(id);
          return Result{};
        }
        return f->args.empty() ? std::optional<Result>(Result{}) : std::nullopt;
      }
    }
    return Result{};
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return {}; }
};

// a + b·G for each node, with whether the node holds G at all; failure is the walk's error.
struct Split {
  SqrtPair pair;
  bool has_g = false;
};

// (a + b√P)(c + d√P).
SqrtPair sqrt_pair_mul(const SqrtPair& u, const SqrtPair& v, ExprId P, ExprPool& pool) {
  return {pool.add({pool.mul({u.a, v.a}), pool.mul({u.b, v.b, P})}),
          pool.add({pool.mul({u.a, v.b}), pool.mul({u.b, v.a})})};
}

SqrtPair sqrt_pair_radical(ExprId x, ExprPool& pool) { return {pool.integer_i64(0), x}; }

SqrtPair sqrt_pair_rational(ExprId x, ExprPool& pool) { return {x, pool.integer_i64(0)}; }

struct DecomposeWalk {
  using Result = Split;
  using Error = std::monostate;
  ExprId g, p;
  ExprPool* pool;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == g) return Split{sqrt_pair_radical(pool->integer_i64(1), *pool), true};
    // Nodes the freeness test does not look into count as free of G.
    if (!kernel::is_arith_kind(n.kind()) || kernel::child_count(n) == 0)
      return Split{sqrt_pair_rational(id, *pool), false};
    if (const auto* pw = n.as<kernel::Pow>(); pw != nullptr && pw->base == g) {
      std::optional<std::int64_t> k = expr_as_small_int(pw->exp, *pool);
      std::optional<SqrtPair> r = k ? power_of_generator(*k) : std::nullopt;
      if (!r) return std::unexpected(Error{});
      return Split{*r, true};
    }
    return std::nullopt;
  }

  std::optional<SqrtPair> power_of_generator(std::int64_t k) const {
    if (k == 0) return sqrt_pair_one(*pool);
    // k/2 and (k − 1)/2 for k > 0 are exact and small; k < 0 goes through the inverse.
    if (k > 0 && k % 2 == 0)
      return sqrt_pair_rational(pool->pow(p, pool->integer_i64(k / 2)), *pool);
    if (k > 0) return sqrt_pair_radical(pool->pow(p, pool->integer_i64((k - 1) / 2)), *pool);
    return sqrt_pair_pow(sqrt_pair_radical(pool->integer_i64(1), *pool), k, p, *pool);
  }

  std::expected<Result, Error> finish(ExprId id, const ExprNode& n,
                                      std::span<const Result> kids) const {
    if (std::none_of(kids.begin(), kids.end(), [](const Split& s) { return s.has_g; }))
      return Split{sqrt_pair_rational(id, *pool), false};
    switch (n.kind()) {
      case NodeKind::Add: {
        const ExprId zero = pool->integer_i64(0);
        SqrtPair sum{zero, zero};
        for (const Split& s : kids)
          sum = {pool->add({sum.a, s.pair.a}), pool->add({sum.b, s.pair.b})};
        return Split{sum, true};
      }
      case NodeKind::Mul: {
        SqrtPair prod = sqrt_pair_one(*pool);
        for (const Split& s : kids) prod = sqrt_pair_mul(prod, s.pair, p, *pool);
        return Split{prod, true};
      }
      case NodeKind::Pow: {
        const auto* pw = n.as<kernel::Pow>();
        std::optional<std::int64_t> k = expr_as_small_int(pw->exp, *pool);
        if (!k || kids[1].has_g) return std::unexpected(Error{});
        std::optional<SqrtPair> r = sqrt_pair_pow(kids[0].pair, *k, p, *pool);
        if (!r) return std::unexpected(Error{});
        return Split{*r, true};
      }
      // G inside a function application; enter settled the other kinds.
      case NodeKind::Func: case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(Error{});
  }
};

// The value of simplify(e).
ExprId simplified(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// A′ or B′ as a RatFn, 0 for the zero constant; nothing when it is not rational in var.
std::optional<RatFn> as_ratfn(ExprId e, ExprId var, const ExprPool& pool) {
  if (is_zero_constant(e, pool)) return RatFn::from_i64(0);
  return poly::ratfn_from_expr(e, var, pool);
}

// F simplified, its simplification steps, then (rule, the integrand, the value).
kernel::DerivedResult closed_with(std::string_view rule, ExprId F, ExprId integrand, ExprPool& pool,
                                  std::vector<kernel::RewriteStep> steps = {}) {
  kernel::DerivedResult s = simplify::simplify(F, pool);
  steps.insert(steps.end(), std::make_move_iterator(s.steps.begin()),
               std::make_move_iterator(s.steps.end()));
  steps.push_back(kernel::RewriteStep{rule, integrand, s.value, {}});
  return kernel::DerivedResult{s.value, std::move(steps)};
}

// The radicand as one expanded polynomial when it is one with rational coefficients, else as
// given. Every route below reads P (its degree, its coefficients, its square factors) from an
// expanded sum, so (x − 1)·(5 − x), −(x − 1)(x − 5) and −x² + 6x − 5 must reach them alike.
ExprId normal_radicand(ExprId P, ExprId var, ExprPool& pool) {
  const std::optional<RatFn> r = poly::ratfn_from_expr(P, var, pool);
  if (!r || r->den.degree() != 0 || r->num.degree() < 0) return P;
  const QPoly p = field::qpoly_scale(r->num, 1 / r->den.coeff(0));
  return simplified(poly::qpoly_to_expr(p, var, pool), pool);
}

// The genus-one logarithm and the two elliptic outputs, in that order.
std::optional<kernel::DerivedResult> genus_one_attempts(ExprId expr, ExprId a, ExprId b, ExprId P,
                                                        ExprId var, ExprPool& pool) {
  if (std::optional<QPoly> p = poly::qpoly_from_expr(P, var, pool)) {
    std::optional<RatFn> ra = as_ratfn(a, var, pool);
    std::optional<RatFn> rb = ra ? as_ratfn(b, var, pool) : std::nullopt;
    if (rb) {
      const AlgIntegrand coefficients{std::move(*ra), std::move(*rb)};
      if (std::optional<ExprId> F = genus1_elliptic_log(*p, coefficients, var, pool))
        return closed_with("genus1_elliptic_log", *F, expr, pool);
    }
  }
  if (std::optional<ExprId> F = elliptic_firstkind_output(a, b, P, var, pool))
    return closed_with("genus1_elliptic_firstkind_output", *F, expr, pool);
  if (std::optional<ExprId> F = elliptic_higherkind_output(a, b, P, var, pool))
    return closed_with("genus1_elliptic_higherkind_output", *F, expr, pool);
  return std::nullopt;
}

}  // namespace

// ---- Shape tests --------------------------------------------------------------------------------

// The radical test reads no variable: an id outside every pool stands for none.
bool expr_has_radical(ExprId expr, const ExprPool& pool) {
  return risch::classify_integrand(expr, ExprId{~std::uint32_t{0}}, pool).any_radical;
}

bool expr_has_cbrt_radical(ExprId expr, ExprId var, const ExprPool& pool) {
  return risch::classify_integrand(expr, var, pool).cbrt_radical;
}

// ---- Generator and decomposition ----------------------------------------------------------------

void collect_radical_nodes(ExprId expr, const ExprPool& pool, std::vector<ExprId>& out) {
  CollectRadicals walk{&pool, &out};
  (void)kernel::walk_post_order(pool, expr, walk);
}

SqrtPair sqrt_pair_one(ExprPool& pool) { return {pool.integer_i64(1), pool.integer_i64(0)}; }

std::optional<SqrtPair> sqrt_pair_pow(const SqrtPair& u, std::int64_t n, ExprId P, ExprPool& pool) {
  // The one power cap: a power past the largest dense degree could never be read back as
  // rational A and B, and the tree it unfolds to is what the simplifier and the rule table walk.
  // It also leaves out −2⁶³, whose negation has no 64-bit value.
  if (n < -static_cast<std::int64_t>(kMaxDenseDegree) ||
      n > static_cast<std::int64_t>(kMaxDenseDegree))
    return std::nullopt;
  if (n < 0) {
    const ExprId minus_one = pool.integer_i64(-1);
    SqrtPair inverse;
    if (is_zero_constant(u.a, pool)) {
      inverse = {pool.integer_i64(0), pool.pow(pool.mul({u.b, P}), minus_one)};
    } else {
      const ExprId two = pool.integer_i64(2);
      const ExprId d =
          pool.add({pool.pow(u.a, two), pool.mul({minus_one, pool.mul({pool.pow(u.b, two), P})})});
      const ExprId e = pool.pow(d, minus_one);
      inverse = {pool.mul({u.a, e}), pool.mul({minus_one, u.b, e})};
    }
    return sqrt_pair_pow(inverse, -n, P, pool);
  }
  if (n == 0) return sqrt_pair_one(pool);
  // Square-and-multiply from the top bit: as many nodes as bits of n, never n of them.
  const int top = std::bit_width(static_cast<std::uint64_t>(n)) - 1;
  SqrtPair r = u;
  for (int bit = top - 1; bit >= 0; --bit) {
    r = sqrt_pair_mul(r, r, P, pool);
    if ((n >> bit) & 1) r = sqrt_pair_mul(r, u, P, pool);
  }
  return r;
}

std::optional<SqrtPair> decompose_over_sqrt(ExprId expr, ExprId generator, ExprId radicand,
                                            ExprPool& pool) {
  DecomposeWalk walk{generator, radicand, &pool};
  auto r = kernel::walk_post_order(pool, expr, walk);
  if (!r) return std::nullopt;
  return r->pair;
}

// ---- Entry points -------------------------------------------------------------------------------

std::expected<kernel::DerivedResult, IntegrationError> algebraic_risch(ExprId expr, ExprId var,
                                                                       ExprPool& pool,
                                                                       const Driver& driver) {
  std::vector<ExprId> radicals;
  collect_radical_nodes(expr, pool, radicals);
  cancel::sort(radicals.begin(), radicals.end());
  radicals.erase(std::unique(radicals.begin(), radicals.end()), radicals.end());
  if (radicals.size() != 1)
    return std::unexpected(IntegrationError::not_implemented(std::string(kGeneratorText)));
  const ExprId G = radicals[0];
  ExprId P{};
  if (const auto* f = pool.node(G).as<kernel::Func>()) {
    P = f->args[0];  // collected only with one argument
  } else {
    const auto* pw = pool.node(G).as<kernel::Pow>();
    if (pool.node(pw->exp).as<kernel::Rational>()->value != mpq_class(1, 2))
      return std::unexpected(IntegrationError::not_implemented(std::string(kGeneratorText)));
    P = pw->base;
  }
  P = normal_radicand(P, var, pool);

  std::optional<SqrtPair> split = decompose_over_sqrt(expr, G, P, pool);
  if (!split)
    return std::unexpected(IntegrationError::not_implemented(std::string(kDecomposeText)));
  const ExprId a = simplified(split->a, pool);
  const ExprId b = simplified(split->b, pool);

  if (!is_zero_constant(b, pool)) {
    if (std::optional<kernel::DerivedResult> r = genus_one_attempts(expr, a, b, P, var, pool))
      return std::move(*r);
  }

  std::vector<kernel::RewriteStep> steps;
  const ExprId zero = pool.integer_i64(0);
  ExprId ia = zero, ib = zero;
  if (!is_zero_constant(a, pool)) {
    auto r = driver.by_rules(a, var, pool, steps);
    if (!r) return std::unexpected(std::move(r.error()));
    ia = *r;
  }
  if (!is_zero_constant(b, pool)) {
    auto r = integrate_weighted_sqrt(b, P, G, var, pool, steps, driver);
    if (!r) return std::unexpected(std::move(r.error()));
    ib = *r;
  }
  ExprId sum = zero;
  if (!is_zero_constant(ia, pool) && !is_zero_constant(ib, pool))
    sum = pool.add({ia, ib});
  else if (!is_zero_constant(ia, pool))
    sum = ia;
  else if (!is_zero_constant(ib, pool))
    sum = ib;
  return closed_with("algebraic_risch", sum, expr, pool, std::move(steps));
}

std::expected<kernel::DerivedResult, IntegrationError> integrate_algebraic(ExprId expr, ExprId var,
                                                                           ExprPool& pool,
                                                                           const Driver& driver) {
  using Outcome = std::expected<kernel::DerivedResult, IntegrationError>;
  auto settled = [](StrategyOutcome&& o) -> std::optional<Outcome> {
    if (auto* r = std::get_if<kernel::DerivedResult>(&o.value)) return Outcome(std::move(*r));
    if (auto* e = std::get_if<IntegrationError>(&o.value)) return Outcome(std::unexpect, *e);
    return std::nullopt;
  };
  if (auto r = settled(algebraic_genus0_parametrize(expr, var, pool, driver))) return std::move(*r);
  if (auto r = settled(risch::simple_radical_risch(expr, var, pool, driver))) return std::move(*r);
  Outcome risch = algebraic_risch(expr, var, pool, driver);
  if (risch || risch.error().kind != IntegrationError::Kind::NotImplemented) return risch;
  // The Euler substitution's answer or error replaces the refusal; without one the refusal
  // stands (running algebraic_risch again would give the same).
  if (auto r = settled(algebraic_genus0_euler(expr, var, pool, driver))) return std::move(*r);
  return risch;
}

}  // namespace corvenna::integrate::algebraic
