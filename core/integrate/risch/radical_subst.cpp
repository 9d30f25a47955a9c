// corvenna/integrate/risch: the radical-of-exponential substitution.
//
// The walks run on the kernel's post-order driver; the substitution itself is kernel::substitute.
// The affine test reads B at θ = 0, 1, 2 only, so the numeric check of the answer is what guards a
// base that only looks affine there.
#include "core/integrate/risch/radical_subst.hpp"

#include <cmath>
#include <expected>
#include <span>
#include <variant>

#include "core/base/limits.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/ratfunc.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprNode;
using kernel::NodeKind;

namespace {

ExprId simplified(ExprId e, ExprPool& pool) { return simplify::simplify(e, pool).value; }

// p/q of a Rational node with both parts machine integers.
struct SmallRational {
  std::int64_t p;
  std::uint64_t q;
};
std::optional<SmallRational> small_rational(const ExprNode& n) {
  const kernel::Rational* r = n.as<kernel::Rational>();
  if (r == nullptr || !mpz_fits_slong_p(r->value.get_num_mpz_t()) ||
      !mpz_fits_ulong_p(r->value.get_den_mpz_t()))
    return std::nullopt;
  return SmallRational{static_cast<std::int64_t>(r->value.get_num().get_si()),
                       static_cast<std::uint64_t>(r->value.get_den().get_ui())};
}

// One-argument sqrt/cbrt: its root index, else 0.
std::uint64_t root_func_index(const ExprNode& n) {
  const kernel::Func* f = n.as<kernel::Func>();
  if (f == nullptr || f->args.size() != 1) return 0;
  if (f->name == "sqrt") return 2;
  if (f->name == "cbrt") return 3;
  return 0;
}

// Children walked: every argument of Add and Mul, the base of a Pow; nothing else.
struct OccurrenceWalk {
  using Result = char;
  using Error = std::monostate;

  ExprId x;
  const ExprPool& pool;
  std::vector<RadicalOccurrence>& out;

  std::optional<Result> enter(ExprId, const ExprNode& n) {
    if (n.kind() == NodeKind::Add || n.kind() == NodeKind::Mul) return std::nullopt;
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const std::optional<SmallRational> r = small_rational(pool.node(p->exp));
      if (!r || r->q <= 1 || poly::expr_is_free_of(p->base, x, pool)) return std::nullopt;
      out.push_back({r->q, p->base});
      return Result{0};
    }
    const std::uint64_t k = root_func_index(n);
    if (k != 0 && !poly::expr_is_free_of(n.as<kernel::Func>()->args[0], x, pool))
      out.push_back({k, n.as<kernel::Func>()->args[0]});
    return Result{0};  // no other function and no other kind is looked into
  }
  // A Pow is walked into through its base alone.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, char) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return 0; }
};

// Children walked: Add and Mul arguments, base and exponent of a Pow that is no mapped power.
struct PowerMapWalk {
  using Result = char;
  using Error = std::monostate;

  ExprId base;
  std::uint64_t n;
  ExprId u;
  ExprPool& pool;
  kernel::SubsMap& map;

  std::optional<Result> enter(ExprId id, const ExprNode& node) {
    if (node.kind() == NodeKind::Add || node.kind() == NodeKind::Mul) return std::nullopt;
    if (const kernel::Pow* p = node.as<kernel::Pow>()) {
      if (p->base != base) return std::nullopt;
      const std::optional<SmallRational> r = small_rational(pool.node(p->exp));
      std::int64_t k = 0;
      if (!r || n % r->q != 0 ||
          __builtin_mul_overflow(static_cast<std::int64_t>(n / r->q), r->p, &k))
        return std::nullopt;
      map.emplace(id, pool.pow(u, pool.integer_i64(k)));
      return Result{0};
    }
    const std::uint64_t k = root_func_index(node);
    if (k != 0 && k == n && node.as<kernel::Func>()->args[0] == base) map.emplace(id, u);
    return Result{0};
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result>) const { return 0; }
};

struct EvalWalk {
  using Result = double;
  using Error = std::monostate;

  ExprId x;
  double t;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == x) return std::optional<Result>(t);
    if (const kernel::Integer* k = n.as<kernel::Integer>())
      return std::optional<Result>(k->value.get_d());
    if (const kernel::Rational* r = n.as<kernel::Rational>())
      return std::optional<Result>(r->value.get_d());
    if (n.kind() == NodeKind::Add || n.kind() == NodeKind::Mul || n.kind() == NodeKind::Pow)
      return std::optional<Result>();
    if (const kernel::Func* f = n.as<kernel::Func>();
        f != nullptr && f->args.size() == 1 &&
        (f->name == "exp" || f->name == "log" || f->name == "sqrt" || f->name == "cbrt"))
      return std::optional<Result>();
    return std::unexpected(Error{});
  }

  // Only Add, Mul, Pow and the four functions get here.
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    if (n.kind() == NodeKind::Add) {
      double s = 0.0;
      for (double k : kids) s += k;
      return s;
    }
    if (n.kind() == NodeKind::Mul) {
      double p = 1.0;
      for (double k : kids) p *= k;
      return p;
    }
    if (n.kind() == NodeKind::Pow) return std::pow(kids[0], kids[1]);
    const std::string& name = n.as<kernel::Func>()->name;
    if (name == "exp") return std::exp(kids[0]);
    if (name == "log") return std::log(kids[0]);
    if (name == "sqrt") return std::sqrt(kids[0]);
    return std::cbrt(kids[0]);
  }
};

// a with η = a·x: η is x, or a Mul of x once and rational numbers.
std::optional<mpq_class> linear_coefficient(ExprId eta, ExprId x, const ExprPool& pool) {
  if (eta == x) return mpq_class(1);
  const kernel::Mul* m = pool.node(eta).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  mpq_class a(1);
  int xs = 0;
  for (ExprId f : m->args) {
    if (f == x) {
      ++xs;
      continue;
    }
    std::optional<mpq_class> c = pool.as_rational(f);
    if (!c) return std::nullopt;
    a *= *c;
  }
  if (xs != 1) return std::nullopt;
  return a;
}

// B with θ replaced by i, simplified, as a rational free of x.
std::optional<mpq_class> base_at(ExprId base, ExprId theta, std::int64_t i, ExprId x,
                                 ExprPool& pool) {
  const ExprId v = simplified(kernel::substitute(base, {{theta, pool.integer_i64(i)}}, pool), pool);
  if (!poly::expr_is_free_of(v, x, pool)) return std::nullopt;
  return pool.as_rational(v);
}

}  // namespace

// ---- pieces ------------------------------------------------------------------------------------

void radical_occurrences(ExprId e, ExprId x, const ExprPool& pool,
                         std::vector<RadicalOccurrence>& out) {
  OccurrenceWalk walk{x, pool, out};
  (void)kernel::walk_post_order(pool, e, walk);
}

void radical_power_map(ExprId e, ExprId base, std::uint64_t n, ExprId u, ExprPool& pool,
                       kernel::SubsMap& map) {
  PowerMapWalk walk{base, n, u, pool, map};
  (void)kernel::walk_post_order(pool, e, walk);
}

std::optional<double> eval_f64_at(ExprId e, ExprId x, double t, const ExprPool& pool) {
  EvalWalk walk{x, t};
  std::expected<double, std::monostate> v = kernel::walk_post_order(pool, e, walk);
  if (!v) return std::nullopt;
  return *v;
}

bool radsubst_check_antiderivative(ExprId F, ExprId f, ExprId x, ExprPool& pool) {
  auto d = calculus::diff(pool, F, x);
  if (!d) return false;
  const ExprId dF = simplified(d->value, pool);
  int compared = 0;
  for (double t : {0.35, 0.7, 1.3, 2.1}) {
    const std::optional<double> got = eval_f64_at(dF, x, t, pool);
    const std::optional<double> want = eval_f64_at(f, x, t, pool);
    if (!got || !want || !std::isfinite(*got) || !std::isfinite(*want)) continue;
    if (std::abs(*got - *want) > (std::abs(*want) + 1) * 1e-6) return false;
    ++compared;
  }
  return compared >= 2;
}

std::optional<ExprId> reduce_rational_in(ExprId e, ExprId u, ExprPool& pool) {
  const kernel::Mul* m = pool.node(e).as<kernel::Mul>();
  const std::span<const ExprId> factors =
      m != nullptr ? std::span<const ExprId>(m->args.data(), m->args.size())
                   : std::span<const ExprId>(&e, 1);
  kernel::IdVec num, den;
  for (ExprId f : factors) {
    const kernel::Pow* p = pool.node(f).as<kernel::Pow>();
    if (p != nullptr) {
      const ExprNode& ex = pool.node(p->exp);
      if (const kernel::Integer* k = ex.as<kernel::Integer>(); k != nullptr && sgn(k->value) < 0) {
        den.push_back(pool.pow(p->base, pool.integer(-k->value)));
        continue;
      }
      if (const kernel::Rational* r = ex.as<kernel::Rational>();
          r != nullptr && sgn(r->value) < 0) {
        den.push_back(pool.pow(p->base, pool.rational(-r->value.get_num(), r->value.get_den())));
        continue;
      }
    }
    num.push_back(f);
  }
  const auto join = [&pool](kernel::IdVec& v) {
    if (v.empty()) return pool.integer_i64(1);
    const ExprId joined = v.size() == 1 ? v[0] : pool.mul(std::move(v));
    return simplified(joined, pool);
  };
  const ExprId n = join(num);
  const ExprId d = join(den);
  auto q = poly::RationalFunction::from_expr(n, d, poly::VarList{u}, pool);
  if (!q) return std::nullopt;
  const ExprId top = q->numer.to_expr(pool);
  const ExprId bottom = q->denom.to_expr(pool);
  return simplified(pool.mul({top, pool.pow(bottom, pool.integer_i64(-1))}), pool);
}

// ---- the strategy ------------------------------------------------------------------------------

std::optional<RadicalOverExpTransform> radical_over_exp_transform(ExprId f, ExprId x,
                                                                  ExprPool& pool) {
  std::vector<RadicalOccurrence> occurrences;
  radical_occurrences(f, x, pool, occurrences);
  if (occurrences.empty()) return std::nullopt;
  for (const RadicalOccurrence& r : occurrences)
    if (r != occurrences[0]) return std::nullopt;
  const auto [n, base] = occurrences[0];
  // uⁿ and u^(n−1) are built and integrated below.
  if (n > kMaxDenseDegree) return std::nullopt;

  const std::vector<TowerGenerator> gens = tower_generators(f, x, pool);
  if (gens.size() != 1 || gens[0].kind != GeneratorKind::Exp) return std::nullopt;
  const ExprId theta = gens[0].node;
  const std::optional<mpq_class> a = linear_coefficient(gens[0].arg, x, pool);
  if (!a || *a == 0) return std::nullopt;

  std::optional<mpq_class> b[3];
  for (std::int64_t i = 0; i < 3; ++i)
    if (!(b[i] = base_at(base, theta, i, x, pool))) return std::nullopt;
  const mpq_class s = *b[1] - *b[0];
  if (s == 0 || *b[2] != *b[0] + 2 * s) return std::nullopt;

  const ExprId u = pool.symbol("__u_radsubst", kernel::Domain::Real);
  const ExprId minus_one = pool.integer_i64(-1);
  const ExprId u_n = pool.pow(u, pool.integer_i64(static_cast<std::int64_t>(n)));
  const ExprId u_n_minus_b0 =
      pool.add({u_n, pool.mul({minus_one, poly::rational_to_expr(*b[0], pool)})});
  const ExprId theta_u =
      simplified(pool.mul({u_n_minus_b0, poly::rational_to_expr(1 / s, pool)}), pool);

  kernel::SubsMap map{{theta, theta_u}};
  radical_power_map(f, base, n, u, pool, map);
  const ExprId v = kernel::substitute(f, map, pool);
  if (poly::expr_contains(v, theta, pool)) return std::nullopt;

  const ExprId dx_du =
      pool.mul({pool.integer_i64(static_cast<std::int64_t>(n)),
                pool.pow(u, pool.integer_i64(static_cast<std::int64_t>(n) - 1)),
                pool.pow(pool.mul({poly::rational_to_expr(*a, pool), u_n_minus_b0}), minus_one)});
  const ExprId y = simplified(pool.mul({v, dx_du}), pool);
  if (!poly::expr_is_free_of(y, x, pool) || !tower_generators(y, u, pool).empty())
    return std::nullopt;
  const ExprId r = reduce_rational_in(y, u, pool).value_or(y);
  return RadicalOverExpTransform{n, base, u, r};
}

StrategyOutcome risch_radical_over_exp_subst(ExprId f, ExprId x, ExprPool& pool,
                                             const Driver& driver) {
  const std::optional<RadicalOverExpTransform> tr = radical_over_exp_transform(f, x, pool);
  if (!tr) return StrategyOutcome::not_applicable();
  auto g = driver.integrate(tr->integrand, tr->u, pool);
  if (!g) return StrategyOutcome::not_applicable();
  const ExprId root =
      pool.pow(tr->base, pool.rational(mpz_class(1), mpz_class(static_cast<unsigned long>(tr->n))));
  const ExprId F = simplified(kernel::substitute(g->value, {{tr->u, root}}, pool), pool);
  if (!radsubst_check_antiderivative(F, f, x, pool)) return StrategyOutcome::not_applicable();
  return kernel::DerivedResult{F, kernel::one_step("risch_radical_over_exp_subst", f, F)};
}

}  // namespace corvenna::integrate::risch
