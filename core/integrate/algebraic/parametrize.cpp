#include "core/integrate/algebraic/parametrize.hpp"

#include <array>
#include <cmath>
#include <expected>
#include <span>
#include <variant>

#include "core/calculus/diff.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using kernel::ExprNode;
using kernel::NodeKind;

namespace {

// The exponent p/q of a radical node: a Pow with a Rational exponent, sqrt (1/2) or cbrt (1/3,
// only where cube roots count); nothing for any other node.
struct RadicalShape {
  ExprId base;
  mpq_class exponent;
};

std::optional<RadicalShape> radical_shape(const ExprNode& n, const ExprPool& pool, bool with_cbrt) {
  if (const auto* p = n.as<kernel::Pow>()) {
    if (const auto* r = pool.node(p->exp).as<kernel::Rational>())
      return RadicalShape{p->base, r->value};
    return std::nullopt;
  }
  if (const auto* f = n.as<kernel::Func>(); f != nullptr && f->args.size() == 1) {
    if (f->name == "sqrt") return RadicalShape{f->args[0], mpq_class(1, 2)};
    if (with_cbrt && f->name == "cbrt") return RadicalShape{f->args[0], mpq_class(1, 3)};
  }
  return std::nullopt;
}

struct CollectWalk {
  using Result = std::monostate;
  using Error = std::monostate;

  ExprId var;
  const ExprPool* pool;
  std::vector<RadicalOccurrence>* out;

  std::optional<Result> enter(ExprId, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        const auto* r = pool->node(p->exp).as<kernel::Rational>();
        if (r != nullptr && r->value.get_den() > 1 && r->value.get_den().fits_slong_p() &&
            !poly::expr_is_free_of(p->base, var, *pool)) {
          out->push_back({r->value.get_den().get_ui(), p->base});
          return Result{};
        }
        return std::nullopt;  // the base only (next_child)
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->args.size() == 1 && (f->name == "sqrt" || f->name == "cbrt") &&
            !poly::expr_is_free_of(f->args[0], var, *pool)) {
          out->push_back({f->name == "sqrt" ? 2U : 3U, f->args[0]});
        }
        return Result{};
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return Result{};
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == NodeKind::Pow) return std::nullopt;
    return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return {}; }
  // Each occurrence is recorded where it is met; repeats are removed by the caller.
  static constexpr bool kMemoize = false;
};

// What the variable and each radical become: x(s) and s^(p·n/q) for the parametrisation, x(t) and
// y(t)^(2p/q) for the Euler substitution.
struct RewriteContext {
  QPoly num, den;
  ExprId var;
  ExprId x_of_new;
  ExprId root_base;         // s, or y(t)
  std::int64_t root_index;  // n, or 2
  bool with_cbrt;
};

// root_base^(p·index/q) when the base is the radicand and q divides p·index; nothing otherwise,
// also when p·index passes 64 bits.
std::optional<ExprId> radical_power(const RewriteContext& c, ExprId base, std::int64_t p,
                                    std::int64_t q, ExprPool& pool) {
  if (!matches_radicand(base, c.num, c.den, c.var, pool)) return std::nullopt;
  std::int64_t pn = 0;
  if (__builtin_mul_overflow(p, c.root_index, &pn) || pn % q != 0) return std::nullopt;
  return pool.pow(c.root_base, pool.integer_i64(pn / q));
}

struct RewriteWalk {
  using Result = ExprId;
  using Error = std::monostate;

  const RewriteContext* c;
  ExprPool* pool;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == c->var) return c->x_of_new;
    if (!kernel::is_arith_kind(n.kind())) return id;
    auto shape = radical_shape(n, *pool, true);
    if (!shape) return std::nullopt;
    if (poly::expr_is_free_of(shape->base, c->var, *pool)) return id;
    const mpz_class& p = shape->exponent.get_num();
    const mpz_class& q = shape->exponent.get_den();
    const bool cbrt_refused = !c->with_cbrt && n.kind() == NodeKind::Func;
    if (cbrt_refused && shape->exponent == mpq_class(1, 3)) return std::unexpected(Error{});
    if (!p.fits_slong_p() || !q.fits_slong_p()) return std::unexpected(Error{});
    auto r = radical_power(*c, shape->base, p.get_si(), q.get_si(), *pool);
    if (!r) return std::unexpected(Error{});
    return *r;
  }

  std::expected<Result, Error> finish(ExprId id, const ExprNode& n,
                                      std::span<const Result> kids) const {
    bool same = true;
    std::size_t i = 0;
    kernel::for_each_child(n, [&](ExprId k) { same = same && kids[i++] == k; });
    if (same) return id;  // free of the variable
    switch (n.kind()) {
      case NodeKind::Add: return pool->add(kernel::IdVec(kids.begin(), kids.end()));
      case NodeKind::Mul: return pool->mul(kernel::IdVec(kids.begin(), kids.end()));
      case NodeKind::Pow:
        if (pool->node(n.as<kernel::Pow>()->exp).kind() == NodeKind::Integer) {
          return pool->pow(kids[0], n.as<kernel::Pow>()->exp);
        }
        return std::unexpected(Error{});
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;
    }
    return std::unexpected(Error{});  // another function of the variable
  }
};

std::optional<ExprId> rewrite(ExprId e, const RewriteContext& c, ExprPool& pool) {
  RewriteWalk w{&c, &pool};
  auto r = kernel::walk_post_order(pool, e, w);
  if (!r) return std::nullopt;
  return *r;
}

mpq_class coeff(const QPoly& p, std::size_t i) { return i < p.size() ? p.coeff(i) : mpq_class(0); }

// Integrates f̃·dx/dnew in `fresh`, substitutes `back` for it and keeps the answer when its
// derivative checks out.
StrategyOutcome integrate_substituted(ExprId integrand, ExprId x, ExprId radicand,
                                      const RewriteContext& c, ExprId fresh, ExprId back,
                                      std::string_view rule, ExprPool& pool,
                                      const Driver& driver) {
  auto f_new = rewrite(integrand, c, pool);
  if (!f_new) return StrategyOutcome::not_applicable();
  auto dx = calculus::diff(pool, c.x_of_new, fresh);
  if (!dx) return StrategyOutcome::not_applicable();
  const ExprId dxs = simplify::simplify(dx->value, pool).value;
  ExprId g = simplify::simplify(pool.mul({*f_new, dxs}), pool).value;
  // A rational integrand goes in expanded, as num/den: the driver's polynomial rule does not
  // multiply out products of factors in the fresh variable.
  if (auto nd = poly::fraction_from_expr(g, fresh, pool)) {
    QPoly num = std::move(nd->first);
    QPoly den = std::move(nd->second);
    if (den.degree() == 0) {
      num = field::qpoly_scale(num, 1 / den.coeff(0));
      den = field::qpoly_one();
    }
    g = poly::ratfn_to_expr(num, den, fresh, pool);
  }
  auto inner = driver.integrate(g, fresh, pool);
  if (!inner) return StrategyOutcome::not_applicable();
  const kernel::SubsMap m{{fresh, back}};
  const ExprId f = simplify::simplify(kernel::substitute(inner->value, m, pool), pool).value;
  if (!genus0_check_antiderivative(f, integrand, radicand, x, pool)) {
    return StrategyOutcome::not_applicable();
  }
  return kernel::DerivedResult{f, {kernel::RewriteStep{rule, integrand, f, {}}}};
}

// c·K + d, not simplified.
ExprId param_linear_form(ExprPool& pool, ExprId k, const mpq_class& c, const mpq_class& d) {
  return pool.add(
      {pool.mul({poly::rational_to_expr(c, pool), k}), poly::rational_to_expr(d, pool)});
}

}  // namespace

// ---- Pieces -------------------------------------------------------------------------------------

void collect_radicals(ExprId e, ExprId x, const ExprPool& pool,
                      std::vector<RadicalOccurrence>& out) {
  CollectWalk w{x, &pool, &out};
  (void)kernel::walk_post_order(pool, e, w);
}

std::optional<RadicalOccurrence> find_single_radical(ExprId e, ExprId x, const ExprPool& pool) {
  std::vector<RadicalOccurrence> found;
  collect_radicals(e, x, pool, found);
  if (found.empty()) return std::nullopt;
  for (const RadicalOccurrence& r : found) {
    if (!(r == found.front())) return std::nullopt;
  }
  return found.front();
}

bool matches_radicand(ExprId e, const QPoly& num, const QPoly& den, ExprId x,
                      const ExprPool& pool) {
  auto f = poly::ratfn_from_expr(e, x, pool);
  if (!f) return false;
  return field::qpoly_mul(f->num, den) == field::qpoly_mul(num, f->den);
}

bool genus0_check_antiderivative(ExprId antiderivative, ExprId integrand, ExprId domain, ExprId x,
                                 ExprPool& pool) {
  auto d = calculus::diff(pool, antiderivative, x);
  if (!d) return false;
  const ExprId fp = simplify::simplify(d->value, pool).value;
  constexpr std::array<double, 6> kPoints{0.3, 0.8, 1.6, 2.7, 3.9, 5.1};
  int passed = 0;
  for (double v : kPoints) {
    auto g = risch::eval_f64_at(domain, x, v, pool);
    if (!g || !(*g > 1e-6) || std::isinf(*g)) continue;
    auto a = risch::eval_f64_at(fp, x, v, pool);
    auto b = risch::eval_f64_at(integrand, x, v, pool);
    if (!a || !b || !std::isfinite(*a) || !std::isfinite(*b)) return false;
    if (std::abs(*a - *b) > (std::abs(*b) + 1) * 1e-6) return false;
    ++passed;
  }
  return passed >= 2;
}

// ---- Strategies ---------------------------------------------------------------------------------

StrategyOutcome algebraic_genus0_parametrize(ExprId integrand, ExprId x, ExprPool& pool,
                                             const Driver& driver) {
  auto rad = find_single_radical(integrand, x, pool);
  if (!rad) return StrategyOutcome::not_applicable();
  auto nd = poly::fraction_from_expr(rad->radicand, x, pool);
  if (!nd) return StrategyOutcome::not_applicable();
  QPoly num = nd->first;
  QPoly den = nd->second;
  const std::int64_t dn = num.degree();
  const std::int64_t dd = den.degree();
  if (dn > 1 || dd > 1 || (dn != 1 && dd != 1)) return StrategyOutcome::not_applicable();
  const ExprId s = pool.symbol("$param_s$", kernel::Domain::Real);
  const ExprId k = pool.pow(s, pool.integer(mpz_class(rad->index)));
  const ExprId m = param_linear_form(pool, k, -coeff(den, 0), coeff(num, 0));
  const ExprId o = param_linear_form(pool, k, coeff(den, 1), -coeff(num, 1));
  const ExprId x_of_s = pool.mul({m, pool.pow(o, pool.integer_i32(-1))});
  // The index came from a denominator that fits 63 bits.
  const RewriteContext c{
      std::move(num), std::move(den), x, x_of_s, s, static_cast<std::int64_t>(rad->index), true};
  const ExprId back = pool.pow(rad->radicand, pool.rational(1, mpz_class(rad->index)));
  return integrate_substituted(integrand, x, rad->radicand, c, s, back,
                               "algebraic_genus0_parametrize", pool, driver);
}

StrategyOutcome algebraic_genus0_euler(ExprId integrand, ExprId x, ExprPool& pool,
                                       const Driver& driver) {
  auto rad = find_single_radical(integrand, x, pool);
  if (!rad || rad->index != 2) return StrategyOutcome::not_applicable();
  auto nd = poly::fraction_from_expr(rad->radicand, x, pool);
  if (!nd) return StrategyOutcome::not_applicable();
  QPoly num = nd->first;
  if (nd->second.degree() != 0 || num.degree() != 2) {
    return StrategyOutcome::not_applicable();
  }
  const mpq_class c0 = num.coeff(0), c1 = num.coeff(1), c2 = num.coeff(2);
  const ExprId t = pool.symbol("$euler_t$", kernel::Domain::Real);
  const ExprId root = pool.func("sqrt", {rad->radicand});
  const ExprId t2 = pool.pow(t, pool.integer_i32(2));
  const ExprId minus_one = pool.integer_i32(-1);
  ExprId x_of_t, y_of_t, t_of_x;
  if (auto r = field::rational_sqrt(c2)) {
    // √P = t − r·x
    x_of_t = pool.mul({param_linear_form(pool, t2, 1, -c0),
                       pool.pow(param_linear_form(pool, t, 2 * *r, c1), minus_one)});
    y_of_t = simplify::simplify(
                 pool.add({t, pool.mul({poly::rational_to_expr(-*r, pool), x_of_t})}), pool)
                 .value;
    t_of_x = pool.add({root, pool.mul({poly::rational_to_expr(*r, pool), x})});
  } else if (auto q = field::rational_sqrt(c0)) {
    // √P = x·t + q
    x_of_t = pool.mul({param_linear_form(pool, t, 2 * *q, -c1),
                       pool.pow(param_linear_form(pool, t2, -1, c2), minus_one)});
    y_of_t = simplify::simplify(pool.add({pool.mul({x_of_t, t}), poly::rational_to_expr(*q, pool)}),
                                pool)
                 .value;
    t_of_x =
        pool.mul({pool.add({root, poly::rational_to_expr(-*q, pool)}), pool.pow(x, minus_one)});
  } else {
    return StrategyOutcome::not_applicable();
  }
  const RewriteContext c{std::move(num), field::qpoly_one(), x, x_of_t, y_of_t, 2, false};
  return integrate_substituted(integrand, x, rad->radicand, c, t, t_of_x, "algebraic_genus0_euler",
                               pool, driver);
}

}  // namespace corvenna::integrate::algebraic
