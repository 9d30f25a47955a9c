// corvenna/integrate: definite integrals by the fundamental theorem of calculus.
#include "core/integrate/definite.hpp"

#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <gmpxx.h>

#include "core/calculus/limit.hpp"
#include "core/integrate/detail/names.hpp"
#include "core/integrate/detail/search.hpp"
#include "core/integrate/integrate.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/real_roots.hpp"
#include "core/poly/unipoly.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate {

namespace {

std::string plain(ExprId e, const ExprPool& pool) { return kernel::to_plain(e, pool); }

// ∞ itself, or (−1)·∞ in either factor order: +1 or −1; 0 for a finite bound.
int infinite_sign(ExprId b, ExprPool& pool) {
  const ExprId inf = pool.pos_infinity();
  if (b == inf) return 1;
  const kernel::Mul* m = pool.node(b).as<kernel::Mul>();
  if (m == nullptr || m->args.size() != 2) return 0;
  if ((pool.is_minus_one(m->args[0]) && m->args[1] == inf) ||
      (pool.is_minus_one(m->args[1]) && m->args[0] == inf))
    return -1;
  return 0;
}

// The bases of negative powers and, when `logs` is set, the arguments of logarithms: where they
// vanish, the expression divides by zero or takes log(0).
struct SingularBaseWalk {
  using Result = char;
  using Error = std::monostate;

  const ExprPool* pool;
  bool logs;
  std::vector<ExprId>* out;

  std::optional<Result> enter(ExprId, const ExprNode& n) const {
    if (!kernel::is_arith_kind(n.kind())) return Result{0};
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const std::optional<mpq_class> k = pool->as_rational(p->exp);
      if (k && *k < 0) out->push_back(p->base);
    } else if (const kernel::Func* f = n.as<kernel::Func>();
               f != nullptr && logs && f->name == "log" && f->args.size() == 1) {
      out->push_back(f->args[0]);
    }
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return 0; }
};

// A bound as an exact number: Integer, Rational or a finite Float.
std::optional<mpq_class> numeric_bound(ExprId b, const ExprPool& pool) {
  if (std::optional<mpq_class> q = pool.as_rational(b)) return q;
  if (const kernel::Float* f = pool.node(b).as<kernel::Float>()) {
    const double d = f->value.to_double();
    if (std::isfinite(d)) return mpq_class(d);
  }
  return std::nullopt;
}

mpq_class eval_qpoly(const poly::QPoly& p, const mpq_class& t) {
  mpq_class v = 0;
  for (auto it = p.rbegin(); it != p.rend(); ++it) v = v * t + *it;
  return v;
}

// The interval [lo, hi]; an absent end is infinite.
struct Interval {
  std::optional<mpq_class> lo, hi;
  bool below_hi(const mpq_class& t) const { return !hi || t < *hi; }
  bool above_lo(const mpq_class& t) const { return !lo || t > *lo; }
};

// A zero strictly inside the interval: its text, and its value when it is rational.
struct InsideZero {
  std::string text;
  std::optional<mpq_class> exact;
};

// Where one polynomial vanishes relative to the interval.
struct ZeroSites {
  bool at_lo = false, at_hi = false;
  std::vector<InsideZero> inside;  // zeros strictly inside, or too near a bound to place
};

ZeroSites zeros_of(const poly::QPoly& q, const Interval& iv, ExprId x, ExprPool& pool) {
  ZeroSites z;
  if (poly::qpoly_degree(q) < 1) return z;
  if (iv.lo && sgn(eval_qpoly(q, *iv.lo)) == 0) z.at_lo = true;
  if (iv.hi && sgn(eval_qpoly(q, *iv.hi)) == 0) z.at_hi = true;
  auto up = poly::UniPoly::from_expr_over_q(poly::qpoly_to_expr(q, x, pool), x, pool);
  if (!up) return z;
  auto roots = poly::isolate_real_roots(up->poly);
  if (!roots) return z;
  for (const poly::RootInterval& r : *roots) {
    if (r.lo == r.hi) {
      if (iv.above_lo(r.lo) && iv.below_hi(r.lo))
        z.inside.push_back({plain(poly::rational_to_expr(r.lo, pool), pool), r.lo});
      continue;
    }
    // The root lies strictly between r.lo and r.hi.
    const bool outside = (iv.lo && r.hi <= *iv.lo) || (iv.hi && r.lo >= *iv.hi);
    if (outside) continue;
    const bool within = (!iv.lo || r.lo >= *iv.lo) && (!iv.hi || r.hi <= *iv.hi);
    // A root isolated around a bound where q vanishes is that bound itself.
    const bool is_bound = (z.at_lo && iv.lo && r.lo < *iv.lo && *iv.lo < r.hi) ||
                          (z.at_hi && iv.hi && r.lo < *iv.hi && *iv.hi < r.hi);
    if (!within && is_bound) continue;
    // Within, or near a bound on a side not yet known: refused either way.
    z.inside.push_back({fmt::format("{:.6g}", poly::refine_root(up->poly, r, 53).mid()),
                        std::nullopt});
  }
  return z;
}

// How each bound is evaluated once the singular points are known.
struct BoundPlan {
  bool lower_limit = false;  // the lower bound's value is a one-sided limit
  bool upper_limit = false;
  bool lower_is_left = true;  // the lower bound is the left end of the interval
};

// Whether f has a finite two-sided limit at the rational point t (a removable singularity).
bool removable_at(ExprId f, ExprId x, const mpq_class& t, ExprPool& pool) {
  auto v = calculus::limit(pool, f, x, poly::rational_to_expr(t, pool), std::nullopt);
  return v && !contains_infinity(*v, pool);
}

std::expected<BoundPlan, IntegrationError> singular_points(ExprId f, ExprId F, ExprId x,
                                                           ExprId lower, ExprId upper,
                                                           ExprPool& pool) {
  const int lower_inf = infinite_sign(lower, pool), upper_inf = infinite_sign(upper, pool);
  std::optional<mpq_class> lo = lower_inf ? std::nullopt : numeric_bound(lower, pool);
  std::optional<mpq_class> hi = upper_inf ? std::nullopt : numeric_bound(upper, pool);
  if ((!lo && !lower_inf) || (!hi && !upper_inf)) return BoundPlan{};  // a symbolic bound
  if (lo && hi && *lo == *hi) return BoundPlan{};
  const bool swapped = (lo && hi) ? *hi < *lo : (lower_inf > 0 || upper_inf < 0);
  Interval iv{swapped ? hi : lo, swapped ? lo : hi};

  bool left_limit = false, right_limit = false;
  for (int which = 0; which < 2; ++which) {
    const ExprId e = which == 0 ? f : F;
    std::vector<ExprId> bases;
    SingularBaseWalk walk{&pool, which == 1, &bases};
    (void)kernel::walk_post_order(pool, e, walk);
    absl::flat_hash_set<ExprId> seen;
    for (ExprId b : bases) {
      if (!seen.insert(b).second || integrand_is_free_of(b, x, pool)) continue;
      const auto nd = poly::ratfn_from_expr(b, x, pool);
      if (!nd) continue;
      for (const poly::QPoly* q : {&nd->first, &nd->second}) {
        const ZeroSites z = zeros_of(*q, iv, x, pool);
        for (const InsideZero& p : z.inside) {
          if (which == 0 && p.exact && removable_at(f, x, *p.exact, pool)) continue;
          return std::unexpected(IntegrationError::not_implemented(fmt::format(
              "definite integral: {} {} is singular at {} = {} inside the interval of "
              "integration",
              which == 0 ? "the integrand" : "the antiderivative", plain(e, pool),
              plain(x, pool), p.text)));
        }
        // At a bound only the antiderivative's value is in question: F continuous there is
        // the improper integral's value.
        if (which == 1) {
          left_limit = left_limit || z.at_lo;
          right_limit = right_limit || z.at_hi;
        }
      }
    }
  }
  BoundPlan plan;
  plan.lower_is_left = !swapped;
  plan.lower_limit = swapped ? right_limit : left_limit;
  plan.upper_limit = swapped ? left_limit : right_limit;
  return plan;
}

// The limit of a sum whose limit the limit code cannot take at once: the sum of the terms' limits
// when every one is finite, or an infinite one when exactly one term is infinite.
std::optional<ExprId> termwise_limit(ExprId F, ExprId x, ExprId b, calculus::LimitDirection dir,
                                     ExprPool& pool) {
  const kernel::Add* s = pool.node(F).as<kernel::Add>();
  if (s == nullptr) return std::nullopt;
  kernel::IdVec parts;
  std::optional<ExprId> infinite;
  for (ExprId t : s->args) {
    auto v = calculus::limit(pool, t, x, b, dir);
    if (!v) return std::nullopt;
    if (contains_infinity(*v, pool)) {
      if (infinite) return std::nullopt;  // ∞ − ∞ is undecided
      infinite = *v;
      continue;
    }
    parts.push_back(*v);
  }
  if (infinite) return infinite;
  return simplify::simplify(pool.add(std::move(parts)), pool).value;
}

// The one-sided limit of F at a finite bound where F itself is undefined.
std::expected<ExprId, IntegrationError> limit_at_singular_bound(ExprId F, ExprId x, ExprId b,
                                                                bool from_above, ExprPool& pool) {
  const char* side = from_above ? "+" : "-";
  const calculus::LimitDirection dir =
      from_above ? calculus::LimitDirection::Plus : calculus::LimitDirection::Minus;
  auto v = calculus::limit(pool, F, x, b, dir);
  if (!v) {
    if (std::optional<ExprId> t = termwise_limit(F, x, b, dir, pool))
      v = *t;
    else
      return std::unexpected(IntegrationError::not_implemented(
          fmt::format("improper integral at a singular bound: lim_{{{}→{}{}}} {} : {}",
                      plain(x, pool), plain(b, pool), side, plain(F, pool), v.error().message())));
  }
  if (contains_infinity(*v, pool))
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "improper integral at a singular bound: lim_{{{}→{}{}}} {} = {} is not finite (the "
        "improper integral may diverge)",
        plain(x, pool), plain(b, pool), side, plain(F, pool), plain(*v, pool))));
  return *v;
}

}  // namespace

std::expected<kernel::DerivedResult, IntegrationError> integrate_definite(ExprId f, ExprId x,
                                                                          ExprId lower,
                                                                          ExprId upper,
                                                                          ExprPool& pool) {
  std::expected<kernel::DerivedResult, IntegrationError> r = integrate(f, x, pool);
  if (!r) return r;
  const ExprId F = r->value;
  std::expected<BoundPlan, IntegrationError> plan =
      singular_points(f, F, x, lower, upper, pool);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // Whether each bound is the left end of the interval decides the side of its limit.
  const auto bound_value = [&](ExprId b, bool by_limit,
                               bool from_above) -> std::expected<ExprId, IntegrationError> {
    if (by_limit) return limit_at_singular_bound(F, x, b, from_above, pool);
    return evaluate_antiderivative_at_bound(F, x, b, pool);
  };
  std::expected<ExprId, IntegrationError> U =
      bound_value(upper, plan->upper_limit, !plan->lower_is_left);
  if (!U) return std::unexpected(std::move(U.error()));
  std::expected<ExprId, IntegrationError> L =
      bound_value(lower, plan->lower_limit, plan->lower_is_left);
  if (!L) return std::unexpected(std::move(L.error()));

  kernel::DerivedResult s =
      simplify::simplify(pool.add({*U, pool.mul({pool.integer_i32(-1), *L})}), pool);
  std::vector<RewriteStep> steps = std::move(r->steps);
  steps.reserve(steps.size() + 1 + s.steps.size());
  steps.push_back(RewriteStep{"fundamental_theorem_of_calculus", f, s.value, {}});
  for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
  return kernel::DerivedResult{s.value, std::move(steps)};
}

std::expected<ExprId, IntegrationError> evaluate_antiderivative_at_bound(ExprId F, ExprId x,
                                                                         ExprId b,
                                                                         ExprPool& pool) {
  if (infinite_sign(b, pool) == 0) return kernel::substitute(F, kernel::SubsMap{{x, b}}, pool);
  auto v = calculus::limit(pool, F, x, b, std::nullopt);
  if (!v)
    return std::unexpected(IntegrationError::not_implemented(
        fmt::format("improper integral with an infinite bound: lim_{{{}→{}}} {} : {}",
                    plain(x, pool), plain(b, pool), plain(F, pool), v.error().message())));
  if (contains_infinity(*v, pool))
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "improper integral with an infinite bound: lim_{{{}→{}}} {} = {} is not finite (the "
        "improper integral may diverge)",
        plain(x, pool), plain(b, pool), plain(F, pool), plain(*v, pool))));
  return *v;
}

bool contains_infinity(ExprId e, ExprPool& pool) {
  const ExprId inf = pool.pos_infinity();
  return detail::search(
      e, pool,
      [inf, &pool](ExprId id, const ExprNode& n) -> std::optional<char> {
        if (id == inf) return 1;
        if (!kernel::is_arith_kind(n.kind())) return 0;
        if (const kernel::Pow* p = n.as<kernel::Pow>()) {
          const kernel::Integer* k = pool.node(p->exp).as<kernel::Integer>();
          if (k != nullptr && k->value < 0 && pool.is_zero(p->base)) return 1;
        }
        return std::nullopt;
      },
      /*whole_powers=*/true);
}

}  // namespace corvenna::integrate
