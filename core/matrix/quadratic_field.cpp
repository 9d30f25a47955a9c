// corvenna/matrix: exact arithmetic in Q(√D).
#include "core/matrix/quadratic_field.hpp"

#include <expected>
#include <span>
#include <utility>
#include <variant>

#include "core/kernel/walk.hpp"
#include "core/matrix/linear_algebra.hpp"

namespace corvenna::matrix::detail {

using kernel::ExprId;
using kernel::ExprNode;
using kernel::NodeKind;

std::optional<mpq_class> rational_sqrt(const mpq_class& q) {
  if (q < 0) return std::nullopt;
  auto n = integer_sqrt_exact(q.get_num());
  if (!n) return std::nullopt;
  auto d = integer_sqrt_exact(q.get_den());
  if (!d) return std::nullopt;
  mpq_class r(*n, *d);
  r.canonicalize();
  return r;
}

QuadNum QuadField::add(const QuadNum& x, const QuadNum& y) const { return {x.a + y.a, x.b + y.b}; }
QuadNum QuadField::sub(const QuadNum& x, const QuadNum& y) const { return {x.a - y.a, x.b - y.b}; }
QuadNum QuadField::mul(const QuadNum& x, const QuadNum& y) const {
  return {x.a * y.a + d_ * x.b * y.b, x.a * y.b + x.b * y.a};
}
QuadNum QuadField::inverse(const QuadNum& x) const {
  // (a + b√D)(a − b√D) = a² − D·b², which is non-zero for x ≠ 0 since D is not a square.
  const mpq_class norm = x.a * x.a - d_ * x.b * x.b;
  return {x.a / norm, -x.b / norm};
}

namespace {

constexpr long kMaxPower = 64;

// x·√r for a rational r (principal root); r = 1 when nothing is pending. A root that is not in K
// is kept pending so that a product of roots (√−1·√3 in Q(√−3)) can be combined first.
struct Partial {
  QuadNum x;
  mpq_class r = 1;
};

struct FieldValue {
  using Result = Partial;
  using Error = std::monostate;
  const QuadField& k;
  const kernel::ExprPool& pool;

  // Places a pending root in K when it lies there: √(s²) = s, √(D·s²) = s·√D with s > 0 (the
  // principal branches agree: r and D have the same sign).
  [[nodiscard]] Partial absorb(Partial p) const {
    if (p.r == 1) return p;
    if (p.r == 0) return {{0, 0}, 1};
    if (auto s = rational_sqrt(p.r)) return {{p.x.a * *s, p.x.b * *s}, 1};
    if (auto s = rational_sqrt(p.r / k.d())) return {k.mul(p.x, {0, *s}), 1};
    return p;
  }
  [[nodiscard]] Partial times(const Partial& p, const Partial& q) const {
    Partial out{k.mul(p.x, q.x), p.r * q.r};
    if (p.r < 0 && q.r < 0) out.x = {-out.x.a, -out.x.b};  // i·i = −1
    return out;
  }
  [[nodiscard]] std::optional<Partial> power(Partial p, long e) const {
    const long m = e < 0 ? -e : e;
    Partial r{{1, 0}, 1};
    for (long i = 0; i < m; ++i) r = absorb(times(r, p));
    if (e >= 0) return r;
    if (r.x.is_zero()) return std::nullopt;
    // 1/(x·√r) = x⁻¹·√r / r
    QuadNum inv = k.inverse(r.x);
    if (r.r != 1) inv = {inv.a / r.r, inv.b / r.r};
    return Partial{inv, r.r};
  }

  std::expected<std::optional<Partial>, std::monostate> enter(ExprId, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Integer: return Partial{{mpq_class(n.as<kernel::Integer>()->value), 0}, 1};
      case NodeKind::Rational: return Partial{{n.as<kernel::Rational>()->value, 0}, 1};
      case NodeKind::Add:
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const ExprNode& e = pool.node(n.as<kernel::Pow>()->exp);
        if (const auto* i = e.as<kernel::Integer>(); i != nullptr && abs(i->value) <= kMaxPower)
          return std::nullopt;
        if (const auto* q = e.as<kernel::Rational>();
            q != nullptr && q->value.get_den() == 2 && abs(q->value.get_num()) <= kMaxPower)
          return std::nullopt;
        break;
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->name == "sqrt" && f->args.size() == 1) return std::nullopt;
        break;
      }
      default: break;
    }
    return std::unexpected(std::monostate{});
  }

  std::expected<Partial, std::monostate> finish(ExprId, const ExprNode& n,
                                                std::span<const Partial> kids) {
    const auto sqrt_of = [&](const Partial& p) -> std::optional<Partial> {
      if (p.r != 1 || p.x.b != 0) return std::nullopt;  // only roots of rationals
      return absorb(Partial{{1, 0}, p.x.a});
    };
    switch (n.kind()) {
      case NodeKind::Add: {
        QuadNum s{0, 0};
        for (const Partial& p : kids) {
          if (p.r != 1) return std::unexpected(std::monostate{});
          s = k.add(s, p.x);
        }
        return Partial{s, 1};
      }
      case NodeKind::Mul: {
        Partial p{{1, 0}, 1};
        for (const Partial& q : kids) p = times(p, q);
        return absorb(std::move(p));
      }
      case NodeKind::Func: {
        auto r = sqrt_of(kids[0]);
        if (!r) return std::unexpected(std::monostate{});
        return std::move(*r);
      }
      default: break;
    }
    const ExprNode& en = pool.node(n.as<kernel::Pow>()->exp);
    std::optional<Partial> r;
    if (const auto* i = en.as<kernel::Integer>()) {
      r = power(kids[0], i->value.get_si());
    } else if (auto root = sqrt_of(kids[0])) {
      r = power(*root, en.as<kernel::Rational>()->value.get_num().get_si());
    }
    if (!r) return std::unexpected(std::monostate{});
    return std::move(*r);
  }
};

}  // namespace

std::optional<QuadNum> QuadField::value(const kernel::ExprPool& pool, ExprId e) const {
  FieldValue v{*this, pool};
  auto r = kernel::walk_post_order(pool, e, v);
  if (!r || r->r != 1) return std::nullopt;
  return std::move(r->x);
}

ExprId QuadField::to_expr(const QuadNum& x, kernel::ExprPool& pool) const {
  const ExprId a = pool.rational(x.a.get_num(), x.a.get_den());
  if (x.b == 0) return a;
  const ExprId bw = pool.mul({pool.rational(x.b.get_num(), x.b.get_den()), root_});
  const ExprId raw = x.a == 0 ? bw : pool.add({a, bw});
  const ExprId s = simp(pool, x.a == 0 ? bw : pool.add({a, simp(pool, bw)}));
  if (auto back = value(pool, s); back && *back == x) return s;
  return raw;
}

std::vector<std::vector<QuadNum>> QuadField::nullspace(std::vector<std::vector<QuadNum>> a,
                                                       std::size_t n) const {
  const std::size_t r = a.size();
  std::vector<std::size_t> pivot_of_row;
  std::vector<bool> is_pivot(n, false);
  std::size_t p = 0;
  for (std::size_t c = 0; c < n && p < r; ++c) {
    std::size_t i = p;
    while (i < r && a[i][c].is_zero()) ++i;
    if (i == r) continue;
    if (i != p) std::swap(a[i], a[p]);
    const QuadNum inv = inverse(a[p][c]);
    for (auto& v : a[p]) v = mul(v, inv);
    for (std::size_t k = 0; k < r; ++k) {
      if (k == p || a[k][c].is_zero()) continue;
      const QuadNum f = a[k][c];
      for (std::size_t j = 0; j < n; ++j) a[k][j] = sub(a[k][j], mul(f, a[p][j]));
    }
    pivot_of_row.push_back(c);
    is_pivot[c] = true;
    ++p;
  }
  std::vector<std::vector<QuadNum>> out;
  for (std::size_t f = 0; f < n; ++f) {
    if (is_pivot[f]) continue;
    std::vector<QuadNum> v(n, QuadNum{0, 0});
    v[f] = {1, 0};
    for (std::size_t k = 0; k < pivot_of_row.size(); ++k)
      v[pivot_of_row[k]] = {-a[k][f].a, -a[k][f].b};
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::vector<std::vector<QuadNum>>> matrix_in_field(const QuadField& k,
                                                                 const Matrix& m,
                                                                 const kernel::ExprPool& pool) {
  std::vector<std::vector<QuadNum>> a(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) {
      const ExprId e = m.at(i, j);
      std::optional<QuadNum> v;
      if (const auto q = pool.as_rational(e))
        v = QuadNum{*q, 0};
      else
        v = k.value(pool, e);
      if (!v) return std::nullopt;
      a[i].push_back(*std::move(v));
    }
  return a;
}

std::optional<std::vector<std::vector<QuadNum>>> shifted_in_field(
    const QuadField& k, const Matrix& m, const QuadNum& lambda, const kernel::ExprPool& pool) {
  auto a = matrix_in_field(k, m, pool);
  if (!a) return std::nullopt;
  for (std::size_t i = 0; i < m.rows && i < m.cols; ++i) (*a)[i][i] = k.sub((*a)[i][i], lambda);
  return a;
}

}  // namespace corvenna::matrix::detail
