#include "core/integrate/algebraic/alg_tower.hpp"

#include <expected>
#include <limits>
#include <span>
#include <variant>

#include "core/field/kpoly.hpp"
#include "core/field/linear.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::integrate::algebraic {

using field::QPoly;
using kernel::ExprNode;
using kernel::NodeKind;

// ---- Expression queries -------------------------------------------------------------------------

std::optional<std::int64_t> expr_as_small_int(ExprId e, const ExprPool& pool) {
  return pool.as_i64(e);
}

bool is_zero_constant(ExprId e, const ExprPool& pool) {
  const ExprNode& n = pool.node(e);
  if (const auto* i = n.as<kernel::Integer>()) return i->value == 0;
  if (const auto* r = n.as<kernel::Rational>()) return r->value == 0;
  return false;
}

namespace {

// Both queries in one walk: whether a node is free of the variable and, when it has one, its
// degree. A node without a degree has no degree for any ancestor either, so it stops the walk.
struct DegreeWalk {
  struct Result {
    bool free = true;
    std::uint32_t degree = 0;
  };
  using Error = std::monostate;

  ExprId var;
  // is_free_of_var asks only for freedom; a missing degree must not stop that walk.
  bool need_degree = true;

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) const {
    if (id == var) return Result{false, 1};
    if (!kernel::is_arith_kind(n.kind())) return Result{true, 0};
    if (const auto* p = n.as<kernel::Pow>(); p != nullptr && p->base == var && need_degree) {
      const auto* ex = pool_->node(p->exp).as<kernel::Integer>();
      if (ex == nullptr || ex->value < 0 || ex->value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{});
      }
      return Result{false, static_cast<std::uint32_t>(ex->value.get_ui())};
    }
    return std::nullopt;
  }

  std::expected<Result, Error> finish(ExprId, const ExprNode& n,
                                      std::span<const Result> kids) const {
    bool free = true;
    for (const Result& k : kids) free = free && k.free;
    if (free || !need_degree) return Result{free, 0};
    switch (n.kind()) {
      case NodeKind::Add: {
        std::uint32_t d = 0;
        for (const Result& k : kids) d = std::max(d, k.degree);
        return Result{false, d};
      }
      case NodeKind::Mul: {
        std::uint32_t d = 0;
        for (const Result& k : kids) {
          if (__builtin_add_overflow(d, k.degree, &d)) return std::unexpected(Error{});
        }
        return Result{false, d};
      }
      case NodeKind::Pow: case NodeKind::Func: break;  // a Pow of a compound base, a Func of x
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational:  // entered as leaves
      case NodeKind::Float: case NodeKind::Piecewise: case NodeKind::Predicate:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    return std::unexpected(Error{});
  }

  const ExprPool* pool_;
};

std::optional<poly::UniPoly> integer_poly(ExprId e, ExprId var, const ExprPool& pool) {
  auto p = poly::UniPoly::from_expr(e, var, pool);
  if (!p) return std::nullopt;
  return std::move(*p);
}

}  // namespace

bool is_free_of_var(ExprId e, ExprId var, const ExprPool& pool) {
  DegreeWalk w{var, false, &pool};
  auto r = kernel::walk_post_order(pool, e, w);
  return r && r->free;
}

std::optional<std::uint32_t> expr_degree_in_var(ExprId e, ExprId var, const ExprPool& pool) {
  DegreeWalk w{var, true, &pool};
  auto r = kernel::walk_post_order(pool, e, w);
  if (!r) return std::nullopt;
  return r->degree;
}

std::optional<std::vector<mpz_class>> expr_to_integer_coeffs(ExprId e, ExprId var,
                                                             const ExprPool& pool) {
  auto p = integer_poly(e, var, pool);
  if (!p) return std::nullopt;
  return p->poly.coefficients();
}

std::optional<std::array<ExprId, 3>> quadratic_radicand_coeffs(ExprId e, ExprId var,
                                                               ExprPool& pool) {
  auto p = integer_poly(e, var, pool);
  if (!p || p->degree() < 2) return std::nullopt;
  mpz_class a = p->poly.coeff(2).to_integer();
  if (a == 0) return std::nullopt;
  return std::array<ExprId, 3>{pool.integer(std::move(a)),
                               pool.integer(p->poly.coeff(1).to_integer()),
                               pool.integer(p->poly.coeff(0).to_integer())};
}

std::optional<std::pair<ExprId, ExprId>> linear_radicand_coeffs(ExprId e, ExprId var,
                                                                ExprPool& pool) {
  auto p = integer_poly(e, var, pool);
  if (!p || p->degree() < 1) return std::nullopt;
  mpz_class a = p->poly.coeff(1).to_integer();
  if (a == 0) return std::nullopt;
  return std::pair{pool.integer(std::move(a)), pool.integer(p->poly.coeff(0).to_integer())};
}

// ---- Arithmetic in K ----------------------------------------------------------------------------

QPoly alg_tower_square(const QPoly& m, const QPoly& a) {
  return field::qpoly_rem(field::qpoly_mul(a, a), m);
}

QPoly alg_tower_eval_poly(const QPoly& p, const QPoly& e, const QPoly& m) {
  QPoly acc;
  const std::vector<mpq_class> c = p.to_vector();
  for (auto it = c.rbegin(); it != c.rend(); ++it) {
    acc = field::qpoly_rem(field::qpoly_mul(acc, e), m);
    if (*it != 0) acc = field::qpoly_add(acc, QPoly{*it});
  }
  return field::qpoly_rem(acc, m);
}

QPoly quadratic_element_in_gamma(const mpq_class& d0, const QPoly& theta_in_gamma,
                                 const mpq_class& d1, int sign) {
  return field::qpoly_add(QPoly{d0}, field::qpoly_scale(theta_in_gamma, sign * d1));
}

std::optional<std::pair<mpq_class, mpq_class>> quadratic_field_sqrt(const mpq_class& b,
                                                                    const mpq_class& a,
                                                                    const mpq_class& c) {
  if (c == 0) return std::nullopt;
  if (a == 0) {
    if (auto s = field::rational_sqrt(b)) return std::pair{*s, mpq_class(0)};
    if (auto u = field::rational_sqrt(b / c)) return std::pair{mpq_class(0), *u};
    return std::nullopt;
  }
  auto r = field::rational_sqrt(b * b - a * a * c);
  if (!r) return std::nullopt;
  for (int sign : {1, -1}) {
    mpq_class half = (b + sign * *r) / 2;
    auto s = field::rational_sqrt(half);
    if (s && *s != 0) return std::pair{*s, mpq_class(a / (2 * *s))};
  }
  return std::nullopt;
}

// ---- Linear algebra -----------------------------------------------------------------------------

std::optional<std::vector<mpq_class>> solve_rational_system(
    const field::QRows& columns, const std::vector<mpq_class>& rhs) {
  auto x = field::solve_columns_q(columns, std::span(&rhs, 1), columns.size());
  if (!x) return std::nullopt;
  return std::move(x->front());
}

// ---- Constructions ------------------------------------------------------------------------------

namespace {

// An element a + b·y of L is a polynomial in y over K reduced modulo y² − D; its coordinates are
// a₀ … aₙ₋₁, b₀ … bₙ₋₁ (missing coefficients 0).
std::vector<mpq_class> tower_coordinates(const field::KPoly& e, std::size_t n) {
  std::vector<mpq_class> out(2 * n);
  for (std::size_t k = 0; k < 2 && k < e.size(); ++k)
    for (std::size_t i = 0; i < n && i < e[k].size(); ++i) out[k * n + i] = e[k].coeff(i);
  return out;
}

// The quadratic base m = t² − c and D = d₀ + d₁·θ with non-zero norm, shared by both reductions.
struct QuadraticBase {
  mpq_class c, d0, d1, norm;
};

std::optional<QuadraticBase> quadratic_base(const QPoly& m, const QPoly& d) {
  QPoly mt = m;
  if (mt.degree() != 2 || mt.coeff(1) != 0) return std::nullopt;
  QuadraticBase q;
  q.c = -mt.coeff(0);
  QPoly dr = field::qpoly_rem(d, mt);
  if (!dr.empty()) q.d0 = dr.coeff(0);
  if (dr.size() > 1) q.d1 = dr.coeff(1);
  q.norm = q.d0 * q.d0 - q.c * q.d1 * q.d1;
  if (q.norm == 0) return std::nullopt;
  return q;
}

QPoly linear_in(const mpq_class& r0, const mpq_class& r1, const QPoly& theta) {
  return quadratic_element_in_gamma(r0, theta, r1, 1);
}

}  // namespace

std::optional<TowerPrimitiveElement> tower_primitive_element(const QPoly& m, const QPoly& d) {
  const QPoly mt = m;
  const std::int64_t deg = mt.degree();
  if (deg < 2) return std::nullopt;
  const auto n = static_cast<std::size_t>(deg);
  const field::NumberField k{mt};
  const QPoly dr = field::nf_reduce(k, d);
  for (int o = 0; o <= 8; ++o) {
    const field::KPoly gamma{field::nf_reduce(k, QPoly{0, mpq_class(o)}), field::qpoly_one()};
    field::QRows cols;
    cols.reserve(2 * n);
    field::KPoly pw{field::qpoly_one()};
    for (std::size_t i = 0; i < 2 * n; ++i) {
      cols.push_back(tower_coordinates(pw, n));
      pw = field::kpoly_mul(k, pw, gamma);
      if (pw.size() == 3) {  // y² = D
        pw[0] = field::nf_add(k, pw[0], field::nf_mul(k, dr, pw[2]));
        pw.pop_back();
      }
    }
    auto x = solve_rational_system(cols, tower_coordinates(pw, n));
    if (!x) continue;
    std::vector<mpq_class> mc(2 * n + 1);
    for (std::size_t i = 0; i < 2 * n; ++i) mc[i] = -(*x)[i];
    mc[2 * n] = 1;
    QPoly mu(mc);
    auto t = solve_rational_system(cols, tower_coordinates({QPoly{0, 1}}, n));
    auto y = solve_rational_system(cols, tower_coordinates({{}, field::qpoly_one()}, n));
    if (!t || !y) return std::nullopt;
    return TowerPrimitiveElement{std::move(mu), QPoly(std::move(*t)), QPoly(std::move(*y))};
  }
  return std::nullopt;
}

namespace {

// m = t² − c, D of non-zero norm and a primitive element of degree 4: where both reductions start.
std::optional<std::pair<TowerPrimitiveElement, QuadraticBase>> quartic_over_quadratic(
    const QPoly& m, const QPoly& d) {
  auto q = quadratic_base(m, d);
  if (!q) return std::nullopt;
  auto prim = tower_primitive_element(m, d);
  if (!prim || prim->minpoly.degree() != 4) return std::nullopt;
  return std::pair{std::move(*prim), std::move(*q)};
}

}  // namespace

std::optional<TowerGaloisQuartic> alg_tower_reduce(const QPoly& m, const QPoly& d) {
  auto start = quartic_over_quadratic(m, d);
  if (!start) return std::nullopt;
  const TowerPrimitiveElement* prim = &start->first;
  const QuadraticBase* q = &start->second;
  const QPoly& mu = prim->minpoly;
  const QPoly& theta = prim->t_in_gamma;
  const QPoly& y = prim->y_in_gamma;

  const mpq_class w0 = (q->d0 * q->d0 + q->c * q->d1 * q->d1) / q->norm;
  const mpq_class w1 = -2 * q->d0 * q->d1 / q->norm;
  QPoly sigma_y;
  if (auto rho = quadratic_field_sqrt(w0, w1, q->c)) {
    sigma_y = field::qpoly_rem(field::qpoly_mul(linear_in(rho->first, rho->second, theta), y), mu);
  } else if (auto rho2 = quadratic_field_sqrt(q->d0, -q->d1, q->c)) {
    sigma_y = field::qpoly_rem(linear_in(rho2->first, rho2->second, theta), mu);
  } else {
    return std::nullopt;
  }
  const QPoly gamma{0, 1};
  std::array<QPoly, 4> images{
      field::qpoly_rem(gamma, mu),
      field::qpoly_rem(field::qpoly_sub(gamma, field::qpoly_scale(y, mpq_class(2))), mu),
      field::qpoly_rem(field::qpoly_sub(field::qpoly_add(sigma_y, y), gamma), mu),
      field::qpoly_rem(field::qpoly_sub(field::qpoly_sub(y, sigma_y), gamma), mu)};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!alg_tower_eval_poly(mu, images[i], mu).empty()) return std::nullopt;
    for (std::size_t j = 0; j < i; ++j) {
      if (images[i] == images[j]) return std::nullopt;
    }
  }
  return TowerGaloisQuartic{mu, theta, y, std::move(images)};
}

std::optional<TowerSplittingOctic> alg_tower_reduce_fallback(const QPoly& m, const QPoly& d) {
  auto start = quartic_over_quadratic(m, d);
  if (!start) return std::nullopt;
  const TowerPrimitiveElement* p1 = &start->first;
  const QuadraticBase* q = &start->second;
  auto p2 = tower_primitive_element(p1->minpoly, QPoly{q->norm});
  if (!p2 || p2->minpoly.degree() != 8) return std::nullopt;
  const QPoly& mu2 = p2->minpoly;
  const QPoly& g1 = p2->t_in_gamma;  // γ₁ in γ₂
  QPoly theta = alg_tower_eval_poly(p1->t_in_gamma, g1, mu2);
  QPoly y = alg_tower_eval_poly(p1->y_in_gamma, g1, mu2);
  auto yinv = field::nf_inv(field::NumberField{p1->minpoly}, p1->y_in_gamma);
  if (!yinv) return std::nullopt;
  // √D̄ = √N / √D.
  QPoly ybar =
      field::qpoly_rem(field::qpoly_mul(p2->y_in_gamma, alg_tower_eval_poly(*yinv, g1, mu2)), mu2);
  const auto holds = [&](const QPoly& root, const QPoly& square) {
    return field::qpoly_rem(field::qpoly_sub(alg_tower_square(mu2, root), square), mu2).empty();
  };
  if (!holds(theta, QPoly{q->c}) || !holds(y, quadratic_element_in_gamma(q->d0, theta, q->d1, 1)) ||
      !holds(ybar, quadratic_element_in_gamma(q->d0, theta, q->d1, -1))) {
    return std::nullopt;
  }
  return TowerSplittingOctic{mu2, std::move(theta), std::move(y), std::move(ybar)};
}

}  // namespace corvenna::integrate::algebraic
