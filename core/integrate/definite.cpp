// corvenna/integrate: definite integrals by the fundamental theorem of calculus.
#include "core/integrate/definite.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>
#include <gmpxx.h>

#include "core/ball_eval/ball_eval.hpp"
#include "core/base/cancel.hpp"
#include "core/calculus/diff.hpp"
#include "core/calculus/limit.hpp"
#include "core/integrate/detail/names.hpp"
#include "core/integrate/integrate.hpp"
#include "core/integrate/strategy/search.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/kernel/walk.hpp"
#include "core/field/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/poly/real_roots.hpp"
#include "core/poly/unipoly.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate {

namespace {

using Failure = std::unexpected<IntegrationError>;

std::string plain(ExprId e, const ExprPool& pool) { return kernel::to_plain(e, pool); }

IntegrationError refusal(std::string text) {
  return IntegrationError::not_implemented(std::move(text));
}

// ∞ itself, or (−1)·∞ in either factor order: +1 or −1; 0 for a finite bound.
int infinite_sign(ExprId b, ExprPool& pool) {
  if (pool.is_pos_infinity(b)) return 1;
  return calculus::is_neg_infinity(pool, b) ? -1 : 0;
}

// +∞ anywhere (ExprPool::is_pos_infinity), or Pow(B, k) with k < 0 and B zero or a positive power
// of zero, which divides by zero.
bool has_infinity(ExprId e, const ExprPool& pool) {
  const auto is_zero_value = [&pool](ExprId b) {
    for (;;) {
      if (pool.is_zero(b)) return true;
      const kernel::Pow* p = pool.node(b).as<kernel::Pow>();
      if (p == nullptr) return false;
      const std::optional<mpq_class> k = pool.as_rational(p->exp);
      if (!k || sgn(*k) <= 0) return false;
      b = p->base;
    }
  };
  return detail::search(
      e, pool,
      [&pool, &is_zero_value](ExprId id, const ExprNode& n) -> std::optional<char> {
        if (pool.is_pos_infinity(id)) return 1;
        if (!kernel::is_arith_kind(n.kind())) return 0;
        if (const kernel::Pow* p = n.as<kernel::Pow>()) {
          const std::optional<mpq_class> k = pool.as_rational(p->exp);
          if (k && sgn(*k) < 0 && is_zero_value(p->base)) return 1;
        }
        return std::nullopt;
      },
      /*whole_powers=*/true);
}

// A bound as an exact number: Integer, Rational or a finite Float.
std::optional<mpq_class> numeric_bound(ExprId b, const ExprPool& pool) {
  if (std::optional<mpq_class> q = pool.as_rational(b)) return q;
  if (const kernel::Float* f = pool.node(b).as<kernel::Float>()) {
    const double d = f->value.to_double();
    if (std::isfinite(d)) return mpq_class(d);
  }
  return std::nullopt;
}

// Whether x occurs in e, RootSum bodies included (the driver's free-of test does not look there).
class Dependence {
 public:
  Dependence(ExprId x, const ExprPool& pool) : x_(x), pool_(pool) {}
  bool on_x(ExprId e) {
    if (auto it = memo_.find(e); it != memo_.end()) return it->second;
    // Children first, on an explicit stack: sums can be nested very deep.
    std::vector<std::pair<ExprId, bool>> stack{{e, false}};
    while (!stack.empty()) {
      cancel::tick();
      auto [id, expanded] = stack.back();
      stack.pop_back();
      if (memo_.contains(id)) continue;
      const ExprNode& n = pool_.node(id);
      const std::size_t k = kernel::child_count(n);
      if (!expanded) {
        stack.emplace_back(id, true);
        for (std::size_t i = 0; i < k; ++i)
          if (!memo_.contains(kernel::child_at(n, i)))
            stack.emplace_back(kernel::child_at(n, i), false);
        continue;
      }
      bool dep = id == x_;
      for (std::size_t i = 0; i < k && !dep; ++i) dep = memo_.at(kernel::child_at(n, i));
      memo_.emplace(id, dep);
    }
    return memo_.at(e);
  }

 private:
  ExprId x_;
  const ExprPool& pool_;
  absl::flat_hash_map<ExprId, bool> memo_;
};

// What the interval test needs of one expression: the bases whose zeros make it singular (the
// bases of negative powers, the arguments of logarithms, cos u for tan u and sec u, sin u for
// cot u and csc u), its RootSums, and the first part whose continuity is not known.
struct Singularities {
  std::vector<ExprId> bases;
  std::vector<ExprId> root_sums;
  std::optional<std::string> unknown;
};

bool is_negative_number(ExprId e, const ExprPool& pool) {
  if (std::optional<mpq_class> q = pool.as_rational(e)) return sgn(*q) < 0;
  if (const kernel::Float* f = pool.node(e).as<kernel::Float>()) return f->value.to_double() < 0;
  return false;
}

bool is_number(ExprId e, const ExprPool& pool) {
  const NodeKind k = pool.node(e).kind();
  return k == NodeKind::Integer || k == NodeKind::Rational || k == NodeKind::Float;
}

class SingularityScan {
 public:
  SingularityScan(ExprId x, ExprPool& pool, Dependence& dep) : x_(x), pool_(pool), dep_(dep) {}

  Singularities scan(ExprId e) {
    Singularities out;
    out_ = &out;
    seen_.clear();
    bases_seen_.clear();
    std::vector<ExprId> stack{e};
    while (!stack.empty() && !out.unknown) {
      cancel::tick();
      const ExprId id = stack.back();
      stack.pop_back();
      if (!seen_.insert(id).second) continue;
      visit(id, stack);
    }
    return out;
  }

 private:
  // Continuous wherever their argument is, with F′ = f on the real line also where the value is
  // complex: they add no singular points of their own. (asin, acos and acosh are left out: past
  // ±1 the sign of their derivative's root depends on the branch.)
  static bool continuous_function(const std::string& name) {
    static const char* const kNames[] = {"exp",  "sin",   "cos", "sqrt", "atan", "sinh",
                                         "cosh", "tanh", "asinh", "erf", "erfc", "abs"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return name == n; });
  }

  void visit(ExprId id, std::vector<ExprId>& stack) {
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: return;
      case NodeKind::Add: case NodeKind::Mul:
        for (std::size_t i = 0; i < kernel::child_count(n); ++i)
          stack.push_back(kernel::child_at(n, i));
        return;
      case NodeKind::Pow: {
        const kernel::Pow& p = *n.as<kernel::Pow>();
        if (!is_number(p.exp, pool_) && dep_.on_x(id)) {
          // B^g(x), or a symbolic exponent whose sign is unknown.
          if (dep_.on_x(p.base) || !pool_.as_rational(p.base) ||
              sgn(*pool_.as_rational(p.base)) <= 0) {
            out_->unknown = plain(id, pool_);
            return;
          }
          stack.push_back(p.exp);
          return;
        }
        if (is_negative_number(p.exp, pool_)) add_base(p.base);
        stack.push_back(p.base);
        return;
      }
      case NodeKind::Func: {
        const kernel::Func& f = *n.as<kernel::Func>();
        if (!dep_.on_x(id)) return;  // a constant
        if (f.args.size() != 1) {
          out_->unknown = plain(id, pool_);
          return;
        }
        const ExprId u = f.args[0];
        if (f.name == "log") {
          add_base(u);
        } else if (f.name == "tan" || f.name == "sec") {
          add_base(pool_.func("cos", {u}));
        } else if (f.name == "cot" || f.name == "csc") {
          add_base(pool_.func("sin", {u}));
        } else if (f.name == "atanh") {
          add_base(pool_.add({u, pool_.integer_i32(-1)}));
          add_base(pool_.add({u, pool_.integer_i32(1)}));
        } else if (!continuous_function(f.name)) {
          out_->unknown = plain(id, pool_);
          return;
        }
        stack.push_back(u);
        return;
      }
      case NodeKind::RootSum:
        if (dep_.on_x(id)) out_->root_sums.push_back(id);
        return;
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO:
        if (dep_.on_x(id)) out_->unknown = plain(id, pool_);
        return;
    }
  }

  // B, split into the factors that can vanish: a product by its factors, a positive power or a
  // square root by its base; exp(u) never vanishes.
  void add_base(ExprId b) {
    std::vector<ExprId> todo{b};
    while (!todo.empty()) {
      cancel::tick();
      const ExprId e = todo.back();
      todo.pop_back();
      if (!dep_.on_x(e) || !bases_seen_.insert(e).second) continue;
      const ExprNode& n = pool_.node(e);
      if (const kernel::Mul* m = n.as<kernel::Mul>()) {
        todo.insert(todo.end(), m->args.begin(), m->args.end());
        continue;
      }
      if (const kernel::Pow* p = n.as<kernel::Pow>();
          p != nullptr && is_number(p->exp, pool_) && !is_negative_number(p->exp, pool_) &&
          !pool_.is_zero(p->exp)) {
        todo.push_back(p->base);
        continue;
      }
      if (const kernel::Func* f = n.as<kernel::Func>(); f != nullptr && f->args.size() == 1) {
        if (f->name == "exp") continue;
        if (f->name == "sqrt") {
          todo.push_back(f->args[0]);
          continue;
        }
      }
      out_->bases.push_back(e);
    }
  }

  ExprId x_;
  ExprPool& pool_;
  Dependence& dep_;
  Singularities* out_ = nullptr;
  absl::flat_hash_set<ExprId> seen_, bases_seen_;
};

// ---- where a base vanishes on the interval ------------------------------------------------------

// The interval [lo, hi]; an absent end is infinite.
struct Interval {
  std::optional<mpq_class> lo, hi;
  bool below_hi(const mpq_class& t) const { return !hi || t < *hi; }
  bool above_lo(const mpq_class& t) const { return !lo || t > *lo; }
};

// A zero strictly inside the interval: its text, and its value when it is known exactly. Not
// certain: the base is only not shown to be non-zero near the point.
struct InsideZero {
  std::string text;
  std::optional<mpq_class> exact;
  bool certain = true;
};

// Where one base vanishes relative to the interval.
struct ZeroSites {
  bool at_lo = false, at_hi = false;
  std::vector<InsideZero> inside;  // zeros strictly inside, or too near a bound to place
};

void polynomial_zeros(const field::QPoly& q_in, const Interval& iv, ExprId x, ExprPool& pool,
                      ZeroSites& z) {
  if (q_in.degree() < 1) return;
  // Squarefree, so that q changes sign across each of its roots.
  const field::QPoly q =
      field::qpoly_quo(q_in, field::qpoly_gcd(q_in, field::qpoly_derivative(q_in)));
  const bool zero_lo = iv.lo && sgn(field::qpoly_eval(q, *iv.lo)) == 0;
  const bool zero_hi = iv.hi && sgn(field::qpoly_eval(q, *iv.hi)) == 0;
  z.at_lo = z.at_lo || zero_lo;
  z.at_hi = z.at_hi || zero_hi;
  auto up = poly::UniPoly::from_expr_over_q(poly::qpoly_to_expr(q, x, pool), x, pool);
  auto roots = up ? poly::isolate_real_roots(up->poly)
                  : std::expected<std::vector<poly::RootInterval>, poly::RealRootError>(
                        std::unexpected(poly::RealRootError{}));
  if (!roots) {
    z.inside.push_back({"an unplaced root of " + plain(poly::qpoly_to_expr(q, x, pool), pool),
                        std::nullopt});
    return;
  }
  for (poly::RootInterval r : *roots) {
    // A bound strictly inside an isolating interval where q does not vanish splits it: the root
    // lies on the side where q changes sign.
    for (const std::optional<mpq_class>& e : {iv.lo, iv.hi}) {
      if (!e || r.lo == r.hi || !(r.lo < *e && *e < r.hi)) continue;
      const int at_e = sgn(field::qpoly_eval(q, *e));
      if (at_e == 0) continue;
      if (sgn(field::qpoly_eval(q, r.lo)) != at_e)
        r.hi = *e;
      else
        r.lo = *e;
    }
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
    const bool is_bound = (zero_lo && r.lo < *iv.lo && *iv.lo < r.hi) ||
                          (zero_hi && r.lo < *iv.hi && *iv.hi < r.hi);
    if (!within && is_bound) continue;
    // Within, or near a bound on a side not yet known: refused either way.
    z.inside.push_back({fmt::format("{:.6g}", poly::refine_root(up->poly, r, 53).mid()),
                        std::nullopt});
  }
}

constexpr std::uint32_t kBallPrecision = 128;
// Bisection of a cell stops at this fraction of the interval's width; a cell still holding a
// possible zero then is reported as one.
constexpr int kMaxDepth = 44;
constexpr int kMaxCells = 6000;

// The ball of e over the closed cell [s, t] (a point when s = t), or absent.
std::optional<ball::ArbBall> ball_over(ExprId e, ExprId x, const mpq_class& s, const mpq_class& t,
                                       const ExprPool& pool) {
  balleval::BallEnv env(kBallPrecision);
  if (s == t) {
    env.insert(x, ball::ArbBall::from_rational(s, kBallPrecision));
  } else {
    const double mid = mpq_class((s + t) / 2).get_d();
    // The double midpoint and radius are widened so that the ball covers the exact cell.
    const double half = mpq_class((t - s) / 2).get_d();
    const double rad = half * (1 + 1e-9) + std::abs(mid) * 1e-15 + 1e-300;
    env.insert(x, ball::ArbBall(mid, rad, kBallPrecision));
  }
  std::optional<ball::ArbBall> v = env.eval(e, pool);
  if (!v || !std::isfinite(v->mid()) || !std::isfinite(v->rad())) return std::nullopt;
  return v;
}

bool excludes_zero(const std::optional<ball::ArbBall>& v) { return v && !v->contains(0.0); }

bool exact_zero(const std::optional<ball::ArbBall>& v) {
  return v && v->is_exact() && v->mid() == 0.0;
}

// The rational of least denominator (up to 64) within the cell [s, t], when there is one.
std::optional<mpq_class> simple_rational_in(const mpq_class& s, const mpq_class& t) {
  for (long d = 1; d <= 64; ++d) {
    const mpz_class sd = s.get_num() * d;
    mpz_class n;
    mpz_cdiv_q(n.get_mpz_t(), sd.get_mpz_t(), s.get_den_mpz_t());
    mpq_class c(n, mpz_class(d));
    c.canonicalize();
    if (c <= t) return c;
  }
  return std::nullopt;
}

// Whether e holds a symbol other than x (a parameter, whose values the interval test cannot try).
bool has_other_symbol(ExprId e, ExprId x, const ExprPool& pool) {
  return detail::search(
      e, pool,
      [x](ExprId id, const ExprNode& n) -> std::optional<char> {
        if (n.kind() == NodeKind::Symbol) return id != x ? 1 : 0;
        if (kernel::child_count(n) == 0) return 0;
        if (!kernel::is_arith_kind(n.kind())) return 1;
        return std::nullopt;
      },
      /*whole_powers=*/true);
}

// Zeros of a non-rational base on a finite interval by bisection in ball arithmetic: a cell whose
// ball excludes 0 holds no zero; a cell at a bound where the base vanishes exactly and is strictly
// monotone holds only that zero; a cell still undecided at the finest width holds a possible zero
// (at a bound, the bound's one-sided limit decides; inside, the integral is refused).
// False when the base has no ball value at the bounds nor between them (a complex constant, say):
// then nothing is decided.
bool ball_zeros(ExprId b, const mpq_class& lo, const mpq_class& hi, ExprId x, ExprPool& pool,
                ZeroSites& z) {
  const std::optional<ball::ArbBall> at_lo = ball_over(b, x, lo, lo, pool);
  const std::optional<ball::ArbBall> at_hi = ball_over(b, x, hi, hi, pool);
  const mpq_class mid = (lo + hi) / 2;
  if (!at_lo && !at_hi && !ball_over(b, x, mid, mid, pool)) return false;
  const bool zero_lo = exact_zero(at_lo), zero_hi = exact_zero(at_hi);
  // A possible zero in the finest cell at a bound is the bound's own only where the base may
  // vanish or be undefined there; beside a bound where it is plainly non-zero it is inside.
  const bool lo_possible = !excludes_zero(at_lo), hi_possible = !excludes_zero(at_hi);
  std::optional<ExprId> db;
  if (zero_lo || zero_hi) {
    if (auto d = calculus::diff(pool, b, x)) db = d->value;
  }
  const mpq_class width = hi - lo;
  const mpq_class finest = width / (mpq_class(mpz_class(1) << kMaxDepth));
  std::deque<std::pair<mpq_class, mpq_class>> cells{{lo, hi}};
  int evaluated = 0;
  while (!cells.empty()) {
    cancel::check();  // each cell evaluates the whole base in balls
    auto [s, t] = std::move(cells.front());
    cells.pop_front();
    if (++evaluated > kMaxCells) {
      z.inside.push_back(
          {fmt::format("{:.6g}", mpq_class((s + t) / 2).get_d()), std::nullopt, false});
      return true;
    }
    if (excludes_zero(ball_over(b, x, s, t, pool))) continue;
    const bool touches_lo = s == lo, touches_hi = t == hi;
    if (db && ((touches_lo && zero_lo && !touches_hi) || (touches_hi && zero_hi && !touches_lo)) &&
        excludes_zero(ball_over(*db, x, s, t, pool))) {
      (touches_lo ? z.at_lo : z.at_hi) = true;
      continue;
    }
    if (t - s <= finest) {
      if (touches_lo && !touches_hi && lo_possible) {
        z.at_lo = true;
      } else if (touches_hi && !touches_lo && hi_possible) {
        z.at_hi = true;
      } else {
        InsideZero p{fmt::format("{:.6g}", mpq_class((s + t) / 2).get_d()), std::nullopt, false};
        if (std::optional<mpq_class> c = simple_rational_in(s, t);
            c && exact_zero(ball_over(b, x, *c, *c, pool))) {
          p = {plain(poly::rational_to_expr(*c, pool), pool), *c, true};
        }
        z.inside.push_back(std::move(p));
        // Cells beside this one would report the same zero again.
        while (!cells.empty() && cells.front().first <= t) cells.pop_front();
      }
      continue;
    }
    const mpq_class m = (s + t) / 2;
    cells.emplace_back(s, m);
    cells.emplace_back(m, t);
  }
  return true;
}

// ---- bases rational in one exponential ----------------------------------------------------------

// b = R(T) with T = exp(c·x) for a rational c ≠ 0 and R rational over Q: the numerator and
// denominator of R in T, and c. Every exponential of b must be exp(k·x) with k a rational multiple
// of c, and nothing else of b may hold x.
struct ExpRational {
  field::QPoly num, den;
  mpq_class c;
};

std::optional<ExpRational> read_exp_rational(ExprId b, ExprId x, ExprPool& pool) {
  std::vector<std::pair<ExprId, mpq_class>> exps;  // exp(k·x) and k
  std::vector<ExprId> stack{b};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    cancel::tick();
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const ExprNode& n = pool.node(id);
    if (const kernel::Func* f = n.as<kernel::Func>();
        f != nullptr && f->name == "exp" && f->args.size() == 1) {
      const auto nd = poly::fraction_from_expr(f->args[0], x, pool);
      if (!nd || nd->second.degree() != 0 || nd->first.degree() != 1 ||
          sgn(nd->first.coeff(0)) != 0)
        return std::nullopt;
      exps.emplace_back(id, nd->first.coeff(1) / nd->second.coeff(0));
      continue;
    }
    if (!kernel::is_arith_kind(n.kind()) && kernel::child_count(n) != 0) return std::nullopt;
    for (std::size_t i = 0; i < kernel::child_count(n); ++i) stack.push_back(kernel::child_at(n, i));
  }
  if (exps.empty()) return std::nullopt;
  // c: the rational gcd of the k, so that each exp(k·x) is a whole power of T.
  mpz_class g_num = 0, l_den = 1;
  for (const auto& [id, k] : exps) {
    mpz_gcd(g_num.get_mpz_t(), g_num.get_mpz_t(), k.get_num_mpz_t());
    mpz_lcm(l_den.get_mpz_t(), l_den.get_mpz_t(), k.get_den_mpz_t());
  }
  mpq_class c(g_num, l_den);
  c.canonicalize();
  const ExprId T = pool.symbol("$exp_t$", kernel::Domain::Real);
  kernel::SubsMap map;
  for (const auto& [id, k] : exps) {
    const mpq_class power = k / c;
    if (power.get_den() != 1 || !power.get_num().fits_slong_p()) return std::nullopt;
    map.emplace(id, pool.pow(T, pool.integer_i64(power.get_num().get_si())));
  }
  const ExprId r = kernel::substitute(b, map, pool);
  auto nd = poly::fraction_from_expr(r, T, pool);
  if (!nd) return std::nullopt;
  return ExpRational{std::move(nd->first), std::move(nd->second), c};
}

// The sign of (the root of p in r) − exp(q), or 0 when the balls do not separate them.
int compare_root_with_exp(const flint::FlintPoly& p, const poly::RootInterval& r,
                          const mpq_class& q) {
  for (std::uint32_t prec = 64; prec <= 2048; prec *= 2) {
    const ball::ArbBall root =
        r.lo == r.hi ? ball::ArbBall::from_rational(r.lo, prec) : poly::refine_root(p, r, prec);
    const ball::ArbBall d = root.sub(ball::ArbBall::from_rational(q, prec).exp());
    if (std::isfinite(d.mid()) && !d.contains(0.0)) return d.mid() > 0 ? 1 : -1;
  }
  return 0;
}

// Zeros of R(exp(c·x)) on the interval: the positive roots t of R's numerator and denominator,
// each the point x = log(t)/c, placed against the bounds exactly (exp of a non-zero rational is
// transcendental, so it is never a root; exp(0) = 1 is compared as a rational).
bool exp_rational_zeros(const ExpRational& er, const Interval& iv, ZeroSites& z) {
  for (const field::QPoly* q_in : {&er.num, &er.den}) {
    if (q_in->degree() < 1) continue;
    const field::QPoly q =
        field::qpoly_quo(*q_in, field::qpoly_gcd(*q_in, field::qpoly_derivative(*q_in)));
    const std::vector<mpz_class> ints = field::qpoly_numerator(q);
    const flint::FlintPoly p = flint::FlintPoly::from_integer_coeffs(ints);
    auto roots = poly::isolate_real_roots(p);
    if (!roots) return false;
    for (poly::RootInterval r : *roots) {
      if (r.hi <= 0) continue;  // exp(c·x) > 0
      if (r.lo < 0) {
        // 0 is no root here (it would have a point interval): the sign of q decides the side.
        if (sgn(field::qpoly_eval(q, r.lo)) != sgn(field::qpoly_eval(q, mpq_class(0)))) continue;
        r.lo = 0;
      }
      // Place the root t against T(e) = exp(c·e) at each finite bound e: −1, 0 or +1.
      int side[2] = {0, 0};  // against the lower and the upper end, in x
      for (int i = 0; i < 2; ++i) {
        const std::optional<mpq_class>& e = i == 0 ? iv.lo : iv.hi;
        if (!e) {
          side[i] = i == 0 ? 1 : -1;  // an infinite end is beyond every finite point
          continue;
        }
        const mpq_class ce = er.c * *e;
        int s = 0;  // sign of t − T(e)
        if (sgn(ce) == 0) {
          if (r.lo == r.hi) {
            s = sgn(r.lo - 1);
          } else if (r.hi <= 1) {
            s = -1;
          } else if (r.lo >= 1) {
            s = 1;
          } else {
            // 1 is no root here (it would have a point interval).
            s = sgn(field::qpoly_eval(q, r.lo)) != sgn(field::qpoly_eval(q, mpq_class(1))) ? -1 : 1;
          }
        } else {
          s = compare_root_with_exp(p, r, ce);
          if (s == 0) return false;
        }
        // x − e has the sign of (t − T(e))·sign(c).
        side[i] = s * sgn(er.c);
      }
      if (side[0] < 0 || side[1] > 0) continue;  // beyond an end
      if (side[0] == 0) {
        z.at_lo = true;
        continue;
      }
      if (side[1] == 0) {
        z.at_hi = true;
        continue;
      }
      if (r.lo == r.hi && r.lo == 1) {
        z.inside.push_back({"0", mpq_class(0)});
        continue;
      }
      const double t = r.lo == r.hi ? r.lo.get_d() : poly::refine_root(p, r, 64).mid();
      const double xv = std::log(t) / er.c.get_d();
      z.inside.push_back({fmt::format("{:.6g}", xv), std::nullopt});
    }
  }
  return true;
}

// Where b vanishes on the interval; an error when that cannot be decided.
std::expected<ZeroSites, IntegrationError> zeros_of(ExprId b, const Interval& iv, ExprId x,
                                                    ExprPool& pool) {
  ZeroSites z;
  if (const auto nd = poly::fraction_from_expr(b, x, pool)) {
    for (const field::QPoly* q : {&nd->first, &nd->second}) polynomial_zeros(*q, iv, x, pool, z);
    return z;
  }
  if (has_other_symbol(b, x, pool))
    return Failure(refusal(fmt::format(
        "definite integral: cannot decide where {} vanishes on the interval", plain(b, pool))));
  if (const std::optional<ExpRational> er = read_exp_rational(b, x, pool);
      er && exp_rational_zeros(*er, iv, z))
    return z;
  z = ZeroSites{};
  if (iv.lo && iv.hi && ball_zeros(b, *iv.lo, *iv.hi, x, pool, z)) return z;
  if (iv.lo && iv.hi)
    return Failure(refusal(fmt::format(
        "definite integral: cannot decide where {} vanishes on the interval", plain(b, pool))));
  return Failure(refusal(fmt::format(
      "definite integral: cannot decide where {} vanishes on an unbounded interval",
      plain(b, pool))));
}

// ---- RootSums in the antiderivative ---------------------------------------------------------------

// A RootSum Σ_{h(α)=0} α·log(x + c(α)) of the rational integrator: h as a polynomial over Q in the
// bound symbol and the argument of the log. Only this shape is evaluated: x + c(α) with c(α)
// non-real never vanishes for real x, and with c(α) real it vanishes only at a pole of the
// integrand, so each log stays continuous on an interval free of the integrand's poles.
struct LogRootSum {
  ExprId node;
  field::QPoly h;
  ExprId var;
  ExprId arg;  // x + c(var)
};

std::optional<LogRootSum> read_root_sum(ExprId id, ExprId x, ExprPool& pool, Dependence& dep) {
  const kernel::RootSum& r = *pool.node(id).as<kernel::RootSum>();
  std::optional<field::QPoly> h = poly::qpoly_from_expr(r.poly, r.var, pool);
  if (!h || h->degree() < 1 || dep.on_x(r.poly)) return std::nullopt;
  const kernel::Mul* m = pool.node(r.expr).as<kernel::Mul>();
  if (m == nullptr || m->args.size() != 2) return std::nullopt;
  const ExprId a = m->args[0] == r.var ? m->args[1] : m->args[1] == r.var ? m->args[0] : r.var;
  const kernel::Func* lg = pool.node(a).as<kernel::Func>();
  if (a == r.var || lg == nullptr || lg->name != "log" || lg->args.size() != 1)
    return std::nullopt;
  auto d = calculus::diff(pool, lg->args[0], x);
  if (!d || simplify::simplify(d->value, pool).value != pool.integer_i32(1)) return std::nullopt;
  return LogRootSum{id, std::move(*h), r.var, lg->args[0]};
}

bool is_zero_power(const ExprNode& n, const ExprPool& pool) {
  const kernel::Pow* p = n.as<kernel::Pow>();
  if (p == nullptr || !pool.is_zero(p->base)) return false;
  const std::optional<mpq_class> k = pool.as_rational(p->exp);
  return k && sgn(*k) > 0;
}

// 0^k with k > 0 is 0; the simplifier leaves a fractional power of 0 as it is.
ExprId fold_zero_powers(ExprId e, ExprPool& pool) {
  const auto settle = [&pool](ExprId, const ExprNode& n) -> std::optional<char> {
    if (is_zero_power(n, pool)) return 1;
    if (!kernel::is_arith_kind(n.kind())) return 0;
    return std::nullopt;
  };
  if (!detail::search(e, pool, settle, /*whole_powers=*/true)) return e;
  kernel::SubsMap zeros;
  std::vector<ExprId> stack{e};
  absl::flat_hash_set<ExprId> seen;
  while (!stack.empty()) {
    cancel::tick();
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const ExprNode& n = pool.node(id);
    if (!kernel::is_arith_kind(n.kind())) continue;
    if (is_zero_power(n, pool)) {
      zeros.emplace(id, pool.integer_i32(0));
      continue;
    }
    for (std::size_t i = 0; i < kernel::child_count(n); ++i) stack.push_back(kernel::child_at(n, i));
  }
  return zeros.empty() ? e : kernel::substitute(e, zeros, pool);
}

// F with x replaced by b, also inside its RootSums.
ExprId substitute_bound(ExprId F, ExprId x, ExprId b, std::span<const LogRootSum> sums,
                        ExprPool& pool) {
  kernel::SubsMap map{{x, b}};
  for (const LogRootSum& s : sums) {
    const kernel::RootSum& r = *pool.node(s.node).as<kernel::RootSum>();
    const ExprId body = simplify::simplify(
        kernel::substitute(r.expr, kernel::SubsMap{{x, b}}, pool), pool).value;
    map.emplace(s.node, pool.root_sum(r.poly, r.var, body));
  }
  return kernel::substitute(F, map, pool);
}

// For x → +∞ each RootSum is (Σα)·log(x) + o(1): log(x + c) − log(x) = log(1 + c/x) for x > 0.
ExprId root_sums_at_infinity(ExprId F, ExprId x, std::span<const LogRootSum> sums,
                             ExprPool& pool) {
  kernel::SubsMap map;
  for (const LogRootSum& s : sums) {
    const std::size_t n = s.h.size() - 1;
    const mpq_class trace = -s.h.coeff(n - 1) / s.h.coeff(n);
    map.emplace(s.node, pool.mul({poly::rational_to_expr(trace, pool), pool.func("log", {x})}));
  }
  return kernel::substitute(F, map, pool);
}

// ---- bounds -----------------------------------------------------------------------------------

// Whether f has a finite two-sided limit at the rational point t (a removable singularity).
bool removable_at(ExprId f, ExprId x, const mpq_class& t, ExprPool& pool) {
  auto v = calculus::limit(pool, f, x, poly::rational_to_expr(t, pool), std::nullopt);
  return v && !contains_infinity(*v, pool);
}

std::optional<ExprId> one_sided_limit(ExprId F, ExprId x, ExprId t, calculus::LimitDirection dir,
                                      ExprPool& pool);

// Whether F has finite one-sided limits at the rational point t that are equal.
bool continuous_extension_at(ExprId F, ExprId x, const mpq_class& t, ExprPool& pool) {
  const ExprId at = poly::rational_to_expr(t, pool);
  using calculus::LimitDirection;
  const std::optional<ExprId> below = one_sided_limit(F, x, at, LimitDirection::Minus, pool);
  if (!below || contains_infinity(*below, pool)) return false;
  const std::optional<ExprId> above = one_sided_limit(F, x, at, LimitDirection::Plus, pool);
  if (!above || contains_infinity(*above, pool)) return false;
  if (*below == *above) return true;
  const ExprId gap = pool.add({*below, pool.mul({pool.integer_i32(-1), *above})});
  return pool.is_zero(simplify::simplify(gap, pool).value);
}

// How each bound is evaluated once the singular points are known.
struct BoundPlan {
  bool lower_limit = false;  // the lower bound's value is a one-sided limit
  bool upper_limit = false;
  bool lower_is_left = true;  // the lower bound is the left end of the interval
  bool integrand_at_lower = false;  // the integrand is singular at the lower bound
  bool integrand_at_upper = false;
};

std::string inside_message(bool integrand, ExprId e, ExprId x, ExprId b, const InsideZero& p,
                           ExprPool& pool) {
  const char* what = integrand ? "the integrand" : "the antiderivative";
  if (p.certain)
    return fmt::format(
        "definite integral: {} {} is singular at {} = {} inside the interval of integration",
        what, plain(e, pool), plain(x, pool), p.text);
  return fmt::format(
      "definite integral: {} {} may be singular near {} = {} inside the interval of integration "
      "({} is not shown to be non-zero there)",
      what, plain(e, pool), plain(x, pool), p.text, plain(b, pool));
}

// Every singular point of f and F on the interval: a pole of f inside it (unless removable) or a
// point inside where F is not continuous refuses the integral; F undefined at a bound makes that
// bound's value a one-sided limit. A symbolic bound is accepted only when no base can vanish
// anywhere on the real line.
std::expected<BoundPlan, IntegrationError> singular_points(ExprId f, ExprId F, ExprId x,
                                                           ExprId lower, ExprId upper,
                                                           int lower_inf, int upper_inf,
                                                           const Singularities (&sing)[2],
                                                           ExprPool& pool) {
  std::optional<mpq_class> lo = lower_inf ? std::nullopt : numeric_bound(lower, pool);
  std::optional<mpq_class> hi = upper_inf ? std::nullopt : numeric_bound(upper, pool);
  const bool symbolic = (!lo && !lower_inf) || (!hi && !upper_inf);
  if (lower == upper || (lo && hi && *lo == *hi)) return BoundPlan{};
  const bool swapped = (lo && hi) ? *hi < *lo : (lower_inf > 0 || upper_inf < 0);
  Interval iv{swapped ? hi : lo, swapped ? lo : hi};
  if (symbolic) iv = Interval{};

  bool left_limit = false, right_limit = false, f_left = false, f_right = false;
  for (int which = 0; which < 2; ++which) {
    const ExprId e = which == 0 ? f : F;
    for (ExprId b : sing[which].bases) {
      std::expected<ZeroSites, IntegrationError> z = zeros_of(b, iv, x, pool);
      if (!z) {
        if (symbolic)
          return Failure(refusal(fmt::format(
              "definite integral: cannot decide whether {} vanishes between the bounds {} and {}",
              plain(b, pool), plain(lower, pool), plain(upper, pool))));
        return Failure(std::move(z.error()));
      }
      if (symbolic && (z->at_lo || z->at_hi || !z->inside.empty()))
        return Failure(refusal(fmt::format(
            "definite integral: {} vanishes on the real line and the bounds {} and {} are not "
            "numbers",
            plain(b, pool), plain(lower, pool), plain(upper, pool))));
      for (const InsideZero& p : z->inside) {
        if (which == 0 && p.exact && removable_at(f, x, *p.exact, pool)) continue;
        // f is integrable across the point (its own poles were refused above), and F undefined
        // there but with one finite limit from both sides is continuous once extended: the
        // fundamental theorem holds on each side and the two values at the point cancel.
        if (which == 1 && p.exact && continuous_extension_at(F, x, *p.exact, pool)) continue;
        return Failure(refusal(inside_message(which == 0, e, x, b, p, pool)));
      }
      // At a bound only the antiderivative's value is in question: F continuous there is the
      // improper integral's value.
      if (which == 1) {
        left_limit = left_limit || z->at_lo;
        right_limit = right_limit || z->at_hi;
      } else {
        f_left = f_left || z->at_lo;
        f_right = f_right || z->at_hi;
      }
    }
  }
  BoundPlan plan;
  plan.lower_is_left = !swapped;
  plan.lower_limit = swapped ? right_limit : left_limit;
  plan.upper_limit = swapped ? left_limit : right_limit;
  plan.integrand_at_lower = swapped ? f_right : f_left;
  plan.integrand_at_upper = swapped ? f_left : f_right;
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
    cancel::check();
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

std::string not_finite_message(const char* where, ExprId x, ExprId b, const char* side, ExprId F,
                               ExprId v, ExprPool& pool) {
  return fmt::format(
      "improper integral {}: lim_{{{}→{}{}}} {} = {} is not finite (the improper integral may "
      "diverge)",
      where, plain(x, pool), plain(b, pool), side, plain(F, pool), plain(v, pool));
}

// The one-sided limit of F at t, term by term when the whole is not taken at once.
std::optional<ExprId> one_sided_limit(ExprId F, ExprId x, ExprId t, calculus::LimitDirection dir,
                                      ExprPool& pool) {
  if (auto v = calculus::limit(pool, F, x, t, dir)) return *v;
  return termwise_limit(F, x, t, dir, pool);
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
      return Failure(refusal(
          fmt::format("improper integral at a singular bound: lim_{{{}→{}{}}} {} : {}",
                      plain(x, pool), plain(b, pool), side, plain(F, pool), v.error().message())));
  }
  if (contains_infinity(*v, pool))
    return Failure(refusal(not_finite_message("at a singular bound", x, b, side, F, *v, pool)));
  return *v;
}

std::expected<ExprId, IntegrationError> at_infinite_bound(ExprId F, ExprId x, ExprId b,
                                                          ExprPool& pool) {
  auto v = calculus::limit(pool, F, x, b, std::nullopt);
  if (!v)
    return Failure(refusal(
        fmt::format("improper integral with an infinite bound: lim_{{{}→{}}} {} : {}",
                    plain(x, pool), plain(b, pool), plain(F, pool), v.error().message())));
  if (contains_infinity(*v, pool))
    return Failure(refusal(fmt::format(
        "improper integral with an infinite bound: lim_{{{}→{}}} {} = {} is not finite (the "
        "improper integral may diverge)",
        plain(x, pool), plain(b, pool), plain(F, pool), plain(*v, pool))));
  return *v;
}

kernel::DerivedResult finish(kernel::DerivedResult r, ExprId f, ExprId value, ExprPool& pool) {
  kernel::DerivedResult s = simplify::simplify(value, pool);
  std::vector<RewriteStep> steps = std::move(r.steps);
  steps.reserve(steps.size() + 1 + s.steps.size());
  steps.push_back(RewriteStep{"fundamental_theorem_of_calculus", f, s.value, {}});
  for (RewriteStep& st : s.steps) steps.push_back(std::move(st));
  return kernel::DerivedResult{s.value, std::move(steps)};
}

std::expected<kernel::DerivedResult, IntegrationError> definite(ExprId f, ExprId x, ExprId lower,
                                                                ExprId upper, ExprPool& pool,
                                                                int depth);

// ∫ from lower to upper with lower = −∞ and a RootSum in the antiderivative, whose limit at −∞
// would need the branch of each log: by x → −x over [−upper, ∞), or for the whole line as the sum
// of ∫ from 0 to ∞ of f(x) and of f(−x), each of which must converge (their sum alone could be a
// principal value of a divergent integral).
std::expected<kernel::DerivedResult, IntegrationError> reflected(ExprId f, ExprId x, ExprId upper,
                                                                 ExprPool& pool, int depth) {
  const ExprId minus_x = pool.mul({pool.integer_i32(-1), x});
  const ExprId g = simplify::simplify(kernel::substitute(f, kernel::SubsMap{{x, minus_x}}, pool),
                                      pool).value;
  if (infinite_sign(upper, pool) > 0) {
    auto right = definite(f, x, pool.integer_i32(0), upper, pool, depth + 1);
    if (!right) return right;
    auto left = definite(g, x, pool.integer_i32(0), upper, pool, depth + 1);
    if (!left) return left;
    return kernel::DerivedResult{
        simplify::simplify(pool.add({right->value, left->value}), pool).value, {}};
  }
  const ExprId neg_upper = simplify::simplify(pool.mul({pool.integer_i32(-1), upper}), pool).value;
  return definite(g, x, neg_upper, pool.pos_infinity(), pool, depth + 1);
}

std::expected<kernel::DerivedResult, IntegrationError> definite(ExprId f, ExprId x, ExprId lower,
                                                                ExprId upper, ExprPool& pool,
                                                                int depth) {
  std::expected<kernel::DerivedResult, IntegrationError> r = integrate(f, x, pool);
  if (!r) return r;
  const ExprId F = r->value;
  Dependence dep(x, pool);
  SingularityScan scan(x, pool, dep);
  const Singularities sing[2] = {scan.scan(f), scan.scan(F)};
  for (const Singularities& s : sing)
    if (s.unknown)
      return Failure(refusal(fmt::format(
          "definite integral: cannot decide where {} is continuous on the interval", *s.unknown)));
  std::vector<LogRootSum> sums;
  for (ExprId id : sing[1].root_sums) {
    std::optional<LogRootSum> s = read_root_sum(id, x, pool, dep);
    if (!s)
      return Failure(refusal(fmt::format(
          "definite integral: cannot evaluate {} at the bounds", plain(id, pool))));
    sums.push_back(std::move(*s));
  }
  const int lower_inf = infinite_sign(lower, pool), upper_inf = infinite_sign(upper, pool);
  if (!sums.empty() && (lower_inf < 0 || upper_inf < 0) && lower != upper) {
    if (depth > 1)
      return Failure(refusal("definite integral: cannot evaluate a RootSum at −∞"));
    if (upper_inf < 0) {
      // ∫ from lower to −∞ is −∫ from −∞ to lower.
      auto v = reflected(f, x, lower, pool, depth);
      if (!v) return v;
      return finish(std::move(*r), f, pool.mul({pool.integer_i32(-1), v->value}), pool);
    }
    auto v = reflected(f, x, upper, pool, depth);
    if (!v) return v;
    return finish(std::move(*r), f, v->value, pool);
  }

  std::expected<BoundPlan, IntegrationError> plan =
      singular_points(f, F, x, lower, upper, lower_inf, upper_inf, sing, pool);
  if (!plan) return Failure(std::move(plan.error()));
  // Whether each bound is the left end of the interval decides the side of its limit.
  const auto bound_value = [&](ExprId b, int b_inf, bool by_limit, bool from_above,
                               bool integrand_singular) -> std::expected<ExprId, IntegrationError> {
    if (by_limit || (integrand_singular && !sums.empty())) {
      if (!sums.empty())
        return Failure(refusal(fmt::format(
            "definite integral: cannot take the limit of a RootSum at {} = {}", plain(x, pool),
            plain(b, pool))));
      return limit_at_singular_bound(F, x, b, from_above, pool);
    }
    if (b_inf != 0) {
      if (sums.empty()) return at_infinite_bound(F, x, b, pool);
      return at_infinite_bound(root_sums_at_infinity(F, x, sums, pool), x, b, pool);
    }
    const ExprId v = substitute_bound(F, x, b, sums, pool);
    // A value that divides by zero is the antiderivative's pole at the bound.
    if (has_infinity(v, pool))
      return Failure(refusal(fmt::format(
          "improper integral at a singular bound: {} at {} = {} is {}, which is not finite (the "
          "improper integral may diverge)",
          plain(F, pool), plain(x, pool), plain(b, pool), plain(v, pool))));
    return v;
  };
  std::expected<ExprId, IntegrationError> U =
      bound_value(upper, upper_inf, plan->upper_limit, !plan->lower_is_left,
                  plan->integrand_at_upper);
  if (!U) return Failure(std::move(U.error()));
  std::expected<ExprId, IntegrationError> L =
      bound_value(lower, lower_inf, plan->lower_limit, plan->lower_is_left,
                  plan->integrand_at_lower);
  if (!L) return Failure(std::move(L.error()));
  kernel::DerivedResult out =
      finish(std::move(*r), f, pool.add({*U, pool.mul({pool.integer_i32(-1), *L})}), pool);
  if (const ExprId folded = fold_zero_powers(out.value, pool); folded != out.value) {
    kernel::DerivedResult s = simplify::simplify(folded, pool);
    out.value = s.value;
    for (RewriteStep& st : s.steps) out.steps.push_back(std::move(st));
  }
  if (has_infinity(out.value, pool))
    return Failure(refusal(fmt::format(
        "improper integral: the value {} is not finite (the improper integral may diverge)",
        plain(out.value, pool))));
  return out;
}

}  // namespace

std::expected<kernel::DerivedResult, IntegrationError> integrate_definite(ExprId f, ExprId x,
                                                                          ExprId lower,
                                                                          ExprId upper,
                                                                          ExprPool& pool) {
  return definite(f, x, lower, upper, pool, 0);
}

// Pow(B, k) with k < 0 and B zero or a positive power of zero divides by zero.
bool contains_infinity(ExprId e, ExprPool& pool) {
  return has_infinity(e, pool);
}

}  // namespace corvenna::integrate
