// The Risch differential equation over Q(x) and K(x), and the Q[x] services of the radical
// branches. See rational_rde.hpp.
#include "core/integrate/risch/rational_rde.hpp"

#include <algorithm>
#include <expected>
#include <string_view>
#include <utility>
#include <variant>

#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using poly::qpoly_add;
using poly::qpoly_degree;
using poly::qpoly_derivative;
using poly::qpoly_eq;
using poly::qpoly_gcd;
using poly::qpoly_monic;
using poly::qpoly_mul;
using poly::qpoly_quo;
using poly::qpoly_scale;
using poly::qpoly_sub;
using poly::qpoly_trim;

namespace {

std::int64_t deg_plus(std::int64_t d) { return std::max<std::int64_t>(d, 0); }

// rows·ncols within kMaxRdeSystemCells (and without overflow).
bool system_fits(std::int64_t rows, std::int64_t ncols) {
  std::uint64_t cells = 0;
  return rows > 0 && ncols > 0 &&
         !__builtin_mul_overflow(static_cast<std::uint64_t>(rows),
                                 static_cast<std::uint64_t>(ncols), &cells) &&
         cells <= kMaxRdeSystemCells;
}

// ---- Over Q -------------------------------------------------------------------------------------

// p[j], or zero outside p; a reference, so filling a matrix copies each coefficient once.
const mpq_class& coeff_ref(const QPoly& p, std::int64_t j) {
  static const mpq_class zero;
  return j < 0 || j >= static_cast<std::int64_t>(p.size()) ? zero
                                                           : p[static_cast<std::size_t>(j)];
}

// n/d in lowest terms with d monic (d trimmed and non-zero).
std::pair<QPoly, QPoly> normalise(const QPoly& n, const QPoly& d) {
  const QPoly g = qpoly_gcd(n, d);
  QPoly n0 = qpoly_quo(n, g), d0 = qpoly_quo(d, g);
  const mpq_class s = 1 / d0.back();
  return {qpoly_scale(n0, s), qpoly_scale(d0, s)};
}

// The candidate denominator of g = gn/gd: h = gcd(gd, gd′), E = gd/h, and h′.
struct CandidateDenominator {
  QPoly h, e, hp;
};
CandidateDenominator candidate_denominator(const QPoly& gd) {
  QPoly h = qpoly_gcd(gd, qpoly_derivative(gd));
  QPoly e = qpoly_quo(gd, h);
  QPoly hp = qpoly_derivative(h);
  return {std::move(h), std::move(e), std::move(hp)};
}

// The polynomial q of degree ≤ N with A·q′ + (C − B)·q = D, read off the coefficient of every
// power of x, or absent when that system is inconsistent or too large.
std::optional<QPoly> solve_for_q(const QPoly& A, const QPoly& B, const QPoly& C, const QPoly& D,
                                 std::int64_t N) {
  const QPoly cb = qpoly_sub(C, B);
  const std::int64_t ncols = N + 1;
  const std::int64_t rows =
      std::max({N + std::max({qpoly_degree(A), qpoly_degree(B), qpoly_degree(C)}),
                qpoly_degree(D), std::int64_t{0}}) +
      1;
  if (!system_fits(rows, ncols)) return std::nullopt;
  std::vector<std::vector<mpq_class>> m(static_cast<std::size_t>(rows),
                                        std::vector<mpq_class>(static_cast<std::size_t>(ncols)));
  std::vector<mpq_class> rhs(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) {
    auto& row = m[static_cast<std::size_t>(i)];
    // Row i is the coefficient of x^i in A·(x^k)′ + (C − B)·x^k.
    for (std::int64_t k = 0; k <= N; ++k) {
      mpq_class& cell = row[static_cast<std::size_t>(k)];
      if (k > 0) {
        const mpq_class& a = coeff_ref(A, i - k + 1);
        if (sgn(a) != 0) cell = a * k;
      }
      const mpq_class& c = coeff_ref(cb, i - k);
      if (sgn(c) != 0) cell += c;
    }
    rhs[static_cast<std::size_t>(i)] = coeff_ref(D, i);
  }
  auto sol = solve_linear_system_q(std::move(m), std::move(rhs), static_cast<std::size_t>(ncols));
  if (!sol) return std::nullopt;
  return qpoly_trim(std::move(*sol));
}

// q/h in lowest terms, den monic; 0 as (empty, [1]).
QRdeSolution reduce_solution(const QPoly& q, const QPoly& h) {
  if (q.empty()) return {QPoly{}, poly::qpoly_one()};
  const QPoly z = qpoly_gcd(q, h);
  return {qpoly_quo(q, z), qpoly_monic(qpoly_quo(h, z))};
}

}  // namespace

std::optional<std::vector<mpq_class>> solve_linear_system_q(
    std::vector<std::vector<mpq_class>> matrix, std::vector<mpq_class> rhs, std::size_t ncols) {
  return solve_rational_linear_system(RationalLinearSystem{std::move(matrix), std::move(rhs)},
                                      ncols);
}

std::optional<QRdeSolution> solve_rational_rde(const QPoly& f_num, const QPoly& f_den,
                                               const QPoly& g_num, const QPoly& g_den) {
  const QPoly fden = qpoly_trim(f_den);
  if (fden.empty()) return std::nullopt;
  if (fden.size() == 1)
    return solve_rational_rde_poly(qpoly_scale(f_num, 1 / fden[0]), g_num, g_den);
  const auto [fn, fd] = normalise(qpoly_trim(f_num), fden);

  const QPoly r = qpoly_trim(g_num), s = qpoly_trim(g_den);
  if (r.empty()) return QRdeSolution{QPoly{}, poly::qpoly_one()};
  if (s.empty()) return std::nullopt;
  const auto [gn, gd] = normalise(r, s);
  const auto [h, e, hp] = candidate_denominator(gd);

  // y = q/h, the equation times fd·gd·h: A·q′ + (C − B)·q = D.
  const QPoly eh = qpoly_mul(e, h);
  const QPoly fe = qpoly_mul(fd, e);
  const QPoly A = qpoly_mul(fe, h);
  const QPoly B = qpoly_mul(fe, hp);
  const QPoly C = qpoly_mul(fn, eh);
  const QPoly D = qpoly_mul(qpoly_mul(fd, gn), h);
  const std::int64_t N =
      std::max(deg_plus(qpoly_degree(fd)) + deg_plus(qpoly_degree(h)) +
                   deg_plus(qpoly_degree(gn)) + 2,
               deg_plus(qpoly_degree(D)) + 1);
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs = qpoly_add(
      qpoly_mul(fe, qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp))),
      qpoly_mul(C, *q));
  if (!qpoly_eq(lhs, D)) return std::nullopt;
  return reduce_solution(*q, h);
}

std::optional<QRdeSolution> solve_rational_rde_poly(const QPoly& f, const QPoly& g_num,
                                                    const QPoly& g_den) {
  const QPoly r = qpoly_trim(g_num), s = qpoly_trim(g_den);
  if (r.empty()) return QRdeSolution{QPoly{}, poly::qpoly_one()};
  if (s.empty()) return std::nullopt;
  const QPoly fp = qpoly_trim(f);
  const auto [gn, gd] = normalise(r, s);
  const auto [h, e, hp] = candidate_denominator(gd);

  // y = q/h, the equation times gd·h: A·q′ + (C − B)·q = D.
  const QPoly A = qpoly_mul(e, h);
  const QPoly B = qpoly_mul(e, hp);
  const QPoly C = qpoly_mul(A, fp);
  const QPoly D = qpoly_mul(gn, h);
  const std::int64_t N =
      deg_plus(qpoly_degree(h)) + 2 +
      std::max({qpoly_degree(gn) - qpoly_degree(gd), deg_plus(qpoly_degree(fp)), std::int64_t{0}});
  const std::optional<QPoly> q = solve_for_q(A, B, C, D, N);
  if (!q) return std::nullopt;

  const QPoly lhs = qpoly_mul(
      qpoly_add(qpoly_sub(qpoly_mul(qpoly_derivative(*q), h), qpoly_mul(*q, hp)),
                qpoly_mul(qpoly_mul(fp, *q), h)),
      gd);
  if (!qpoly_eq(lhs, qpoly_mul(gn, qpoly_mul(h, h)))) return std::nullopt;
  return reduce_solution(*q, h);
}

// ---- Radicals over Q[x] -------------------------------------------------------------------------

namespace {

enum class RadicalMode { SqrtNodes, SqrtRadicands, AnyIndex };

// One collector for the three modes: enter decides per node whether it is a radical (appended,
// not entered), a node to walk through (Add, Mul, the base of a Pow), or a node to skip.
struct RadicalCollector {
  using Result = std::monostate;
  using Error = std::monostate;

  RadicalMode mode;
  ExprId x;
  const ExprPool& pool;
  std::vector<SqrtRadical>* sqrt_nodes = nullptr;
  std::vector<QPoly>* radicands = nullptr;
  std::vector<Radical>* radicals = nullptr;

  // The radicand as a polynomial of degree ≥ 1, or absent.
  std::optional<QPoly> radicand(ExprId e) const {
    std::optional<QPoly> p = poly::qpoly_from_expr(e, x, pool);
    if (!p || qpoly_degree(*p) < 1) return std::nullopt;
    return p;
  }

  // A radical of index n on `base` met at `node`; false when it is not one this mode collects
  // (the base is then walked, or for a call, skipped).
  bool take(std::uint64_t n, ExprId base, ExprId node) {
    switch (mode) {
      case RadicalMode::SqrtNodes:
        if (n != 2) return false;
        if (auto p = radicand(base)) {
          sqrt_nodes->emplace_back(std::move(*p), node);
          return true;
        }
        return false;
      case RadicalMode::SqrtRadicands:
        if (n != 2) return false;
        push_nonconstant_radicand(x, pool, base, *radicands);
        return true;
      case RadicalMode::AnyIndex:
        if (auto p = radicand(base)) {
          radicals->emplace_back(n, std::move(*p));
          return true;
        }
        return false;
    }
    return false;
  }

  std::optional<Result> enter(ExprId id, const kernel::ExprNode& n) {
    switch (n.kind()) {
      case kernel::NodeKind::Add:
      case kernel::NodeKind::Mul: return std::nullopt;
      case kernel::NodeKind::Pow: {
        const kernel::Pow& pw = *n.as<kernel::Pow>();
        if (const kernel::Rational* r = pool.node(pw.exp).as<kernel::Rational>()) {
          const mpz_class& d = r->value.get_den();
          if (mpz_fits_ulong_p(d.get_mpz_t()) && d > 1 && take(d.get_ui(), pw.base, id))
            return Result{};
        }
        return std::nullopt;  // the base only: see first_child/next_child
      }
      case kernel::NodeKind::Func: {
        const kernel::Func& f = *n.as<kernel::Func>();
        if (f.args.size() != 1) return Result{};
        if (f.name == "sqrt") (void)take(2, f.args[0], id);
        if (f.name == "cbrt" && mode == RadicalMode::AnyIndex) (void)take(3, f.args[0], id);
        return Result{};
      }
      case kernel::NodeKind::Symbol:
      case kernel::NodeKind::Integer:
      case kernel::NodeKind::Rational:
      case kernel::NodeKind::Float:
      case kernel::NodeKind::Piecewise:
      case kernel::NodeKind::Predicate:
      case kernel::NodeKind::Forall:
      case kernel::NodeKind::Exists:
      case kernel::NodeKind::BigO:
      case kernel::NodeKind::RootSum: return Result{};
    }
    return Result{};
  }

  // A power is walked in its base (child 0) only.
  std::optional<std::size_t> next_child(ExprId, const kernel::ExprNode& n, std::size_t i,
                                        const Result&) const {
    if (n.kind() == kernel::NodeKind::Pow) return std::nullopt;
    const std::size_t next = i + 1;
    return next < kernel::child_count(n) ? std::optional<std::size_t>(next) : std::nullopt;
  }

  Result finish(ExprId, const kernel::ExprNode&, std::span<const Result>) const { return {}; }
};

void run_collector(RadicalCollector c, ExprId expr) {
  (void)kernel::walk_post_order(c.pool, expr, c);
}

}  // namespace

void collect_sqrt_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool,
                                std::vector<SqrtRadical>& out) {
  run_collector({.mode = RadicalMode::SqrtNodes, .x = x, .pool = pool, .sqrt_nodes = &out}, expr);
}

void collect_sqrt_radicands(ExprId expr, ExprId x, const ExprPool& pool, std::vector<QPoly>& out) {
  run_collector({.mode = RadicalMode::SqrtRadicands, .x = x, .pool = pool, .radicands = &out},
                expr);
}

void push_nonconstant_radicand(ExprId x, const ExprPool& pool, ExprId expr,
                               std::vector<QPoly>& out) {
  std::optional<QPoly> p = poly::qpoly_from_expr(expr, x, pool);
  if (p && qpoly_degree(*p) >= 1) out.push_back(std::move(*p));
}

void collect_poly_radicals(ExprId expr, ExprId x, const ExprPool& pool, std::vector<Radical>& out) {
  run_collector({.mode = RadicalMode::AnyIndex, .x = x, .pool = pool, .radicals = &out}, expr);
}

std::optional<Radical> collect_radical_generators(ExprId expr, ExprId x, const ExprPool& pool) {
  std::vector<Radical> all;
  collect_poly_radicals(expr, x, pool, all);
  if (all.empty()) return std::nullopt;
  // qpoly_from_expr answers trimmed polynomials, so equal radicands compare equal as vectors.
  for (const Radical& r : all)
    if (r != all.front()) return std::nullopt;
  return std::move(all.front());
}

std::array<RatFn, 4> sqrt_in_compositum(const QPoly& p, const QPoly& q) {
  const QPoly d = qpoly_scale(qpoly_sub(q, p), mpq_class(2));
  const QPoly c1_num = qpoly_scale(qpoly_add(qpoly_scale(p, mpq_class(3)), q), mpq_class(-1));
  return {RatFn::from_i64(0), RatFn::make(c1_num, d), RatFn::from_i64(0),
          RatFn::make(poly::qpoly_one(), d)};
}

}  // namespace corvenna::integrate::risch
