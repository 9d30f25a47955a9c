// corvenna/integrate/risch: quadratic radical elements and the Risch differential equation over an
// algebraic function field (undetermined coefficients, exact Gauss–Jordan elimination over Q).
#include "core/integrate/risch/alg_rde.hpp"

#include <algorithm>
#include <expected>
#include <limits>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_walk.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::qpoly_one;
using field::RatFn;
using kernel::ExprNode;
using kernel::NodeKind;
using namespace poly;

namespace {

// Bits that carries may add on top of the factors' own bits in one product of dense polynomials
// of at most kMaxDenseDegree + 1 terms, taken over the few products one operation chains.
constexpr std::uint64_t kCarryBits = 64;

std::uint64_t degree_of(const QPoly& p) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(0, p.degree()));
}

// The largest x-degree and coefficient size among the four polynomials of u.
struct QuadSize {
  std::uint64_t degree = 0;
  std::uint64_t bits = 0;
};

QuadSize size_of(const QuadElem& u) {
  QuadSize s;
  for (const QPoly* p : {&u.a.num, &u.a.den, &u.b.num, &u.b.den}) {
    s.degree = std::max(s.degree, degree_of(*p));
    s.bits = std::max(s.bits, qpoly_max_bits(*p));
  }
  return s;
}

bool within_limits(std::uint64_t degree, std::uint64_t bits) {
  return degree <= kMaxDenseDegree && bits <= kMaxNumberBits;
}

// Whether u·v stays within the limits: with unequal denominators a numerator of the product is
// a product of two numerators and two denominators (and P).
bool product_fits(const QuadElem& u, const QuadElem& v, const QPoly& p) {
  const QuadSize a = size_of(u), b = size_of(v);
  return within_limits(2 * (a.degree + b.degree) + degree_of(p),
                       2 * (a.bits + b.bits) + qpoly_max_bits(p) + kCarryBits);
}

bool sum_fits(const QuadElem& u, const QuadElem& v) {
  const QuadSize a = size_of(u), b = size_of(v);
  return within_limits(a.degree + b.degree, a.bits + b.bits + kCarryBits);
}

// The same element with both parts over one denominator, so that every product of powers keeps
// a shared denominator (see QFrac::add) and sizes grow linearly in the exponent.
QuadElem over_common_denominator(QuadElem u) {
  if (u.a.den == u.b.den) return u;
  if (u.b.is_zero()) {
    u.b.den = u.a.den;
  } else if (u.a.is_zero()) {
    u.a.den = u.b.den;
  } else {
    QPoly den = qpoly_mul(u.a.den, u.b.den);
    u.a.num = qpoly_mul(u.a.num, u.b.den);
    u.b.num = qpoly_mul(u.b.num, u.a.den);
    u.a.den = den;
    u.b.den = std::move(den);
  }
  return u;
}

// ±1 with b = 0: powers that never grow.
std::optional<int> unit_sign(const QuadElem& u) {
  if (!u.b.is_zero()) return std::nullopt;
  const QPoly &num = u.a.num, &den = u.a.den;
  if (num == den) return 1;
  if (qpoly_scale(num, mpq_class(-1)) == den) return -1;
  return std::nullopt;
}

std::uint64_t magnitude(std::int64_t n) {
  return n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
}

bool is_sqrt_node(ExprId r, const ExprPool& pool) {
  const ExprNode& n = pool.node(r);
  if (n.kind() == NodeKind::Func) {
    const auto* f = n.as<kernel::Func>();
    return f->name == "sqrt" && f->args.size() == 1;
  }
  if (n.kind() != NodeKind::Pow) return false;
  const ExprNode& e = pool.node(n.as<kernel::Pow>()->exp);
  return e.kind() == NodeKind::Rational && e.as<kernel::Rational>()->value == mpq_class(1, 2);
}

using poly::conversion::Op;

// The reader on the conversion walk: a node free of r is only marked with its id (its parent, or
// the caller for the root, reads it through fraction_from_expr), so each maximal r-free part is
// read once. A node's operands are combined once they are all in, so that it is known which of
// them hold r. A Pow's exponent holding r is refused; one free of r is read once the base is in.
class QuadDomain {
 public:
  struct Value {
    bool has_r = false;
    QuadElem elem;
    ExprId id;  // the node of an r-free value
  };
  using Error = std::monostate;
  using Exponent = std::optional<std::int64_t>;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    ExprId id;
    Op op;
    Exponent exponent;  // Pow
    std::vector<Value> operands;
  };

  QuadDomain(ExprId r, const QPoly& p, ExprId x, const ExprPool& pool)
      : r_(r), p_(p), x_(x), pool_(pool) {}

  bool is_variable(ExprId id, const ExprNode&) const { return id == r_; }
  std::expected<Value, Error> variable(ExprId, const ExprNode&) const {
    return Value{true, quad_elem_generator(), {}};
  }
  std::expected<Value, Error> leaf(ExprId id, const ExprNode&) const {
    if (expr_contains(id, r_, pool_)) return std::unexpected(Error{});
    return Value{false, {}, id};
  }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode& n,
                                                   Exponent& exponent) const {
    const ExprId e = n.as<kernel::Pow>()->exp;
    if (expr_contains(e, r_, pool_)) return std::unexpected(Error{});
    exponent = pool_.as_i64(e);
    return std::optional<Value>();
  }
  // An Add or a Mul without operands is a node free of r.
  static Value zero(ExprId id) { return Value{false, {}, id}; }
  static Value one(ExprId id) { return Value{false, {}, id}; }
  static Acc open(ExprId id, Op op, Exponent exponent) { return Acc{id, op, exponent, {}}; }
  static std::optional<Error> fold(Acc& a, Value&& v) {
    a.operands.push_back(std::move(v));
    return std::nullopt;
  }

  std::expected<Value, Error> close(Acc&& a) const {
    const std::vector<Value>& kids = a.operands;
    if (std::none_of(kids.begin(), kids.end(), [](const Value& v) { return v.has_r; }))
      return Value{false, {}, a.id};
    switch (a.op) {
      case Op::Add: {
        QuadElem acc;
        for (const Value& kid : kids) {
          std::optional<QuadElem> t = operand(kid);
          if (!t || !sum_fits(acc, *t)) return std::unexpected(Error{});
          acc = QuadElem{acc.a.add(t->a), acc.b.add(t->b)};
        }
        return Value{true, std::move(acc), {}};
      }
      case Op::Mul: {
        QuadElem acc = quad_elem_one();
        for (const Value& kid : kids) {
          std::optional<QuadElem> t = operand(kid);
          if (!t || !product_fits(acc, *t, p_)) return std::unexpected(Error{});
          acc = quad_elem_mul(acc, *t, p_);
        }
        return Value{true, std::move(acc), {}};
      }
      case Op::Pow: {
        if (!a.exponent) return std::unexpected(Error{});
        std::optional<QuadElem> v = quad_elem_pow(kids[0].elem, *a.exponent, p_);
        if (!v) return std::unexpected(Error{});
        return Value{true, std::move(*v), {}};
      }
    }
    return std::unexpected(Error{});
  }

 private:
  std::optional<QuadElem> operand(const Value& v) const {
    if (v.has_r) return v.elem;
    std::optional<std::pair<QPoly, QPoly>> nd = fraction_from_expr(v.id, x_, pool_);
    if (!nd) return std::nullopt;
    return QuadElem{{std::move(nd->first), std::move(nd->second)}, {}};
  }

  ExprId r_;
  const QPoly& p_;
  ExprId x_;
  const ExprPool& pool_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Quadratic radical elements

QFrac QFrac::add(const QFrac& v) const {
  if (v.is_zero()) return *this;
  if (is_zero()) return v;
  if (den == v.den) return {qpoly_add(num, v.num), den};
  return {qpoly_add(qpoly_mul(num, v.den), qpoly_mul(v.num, den)), qpoly_mul(den, v.den)};
}

QFrac QFrac::mul(const QFrac& v) const { return {qpoly_mul(num, v.num), qpoly_mul(den, v.den)}; }

QuadElem quad_elem_one() { return {{qpoly_one()}, {}}; }

QuadElem quad_elem_generator() { return {{}, {qpoly_one()}}; }

QuadElem quad_elem_mul(const QuadElem& u, const QuadElem& v, const QPoly& p) {
  QFrac bb = u.b.mul(v.b);
  bb.num = qpoly_mul(bb.num, p);
  return {u.a.mul(v.a).add(bb), u.a.mul(v.b).add(u.b.mul(v.a))};
}

std::optional<QuadElem> quad_elem_pow(const QuadElem& u, std::int64_t n, const QPoly& p) {
  if (n == 0) return quad_elem_one();
  QuadElem base;
  if (n < 0) {
    // 1/(a + b·y) = (a − b·y)/N with the norm N = a² − b²·P = t/s.
    const QuadSize s0 = size_of(u);
    if (!within_limits(4 * s0.degree + degree_of(p), 4 * s0.bits + qpoly_max_bits(p) + kCarryBits))
      return std::nullopt;
    const auto& [an, ad] = u.a;
    const auto& [bn, bd] = u.b;
    const QPoly ad2 = qpoly_mul(ad, ad), bd2 = qpoly_mul(bd, bd);
    const QPoly t = qpoly_sub(qpoly_mul(qpoly_mul(an, an), bd2),
                              qpoly_mul(qpoly_mul(qpoly_mul(bn, bn), p), ad2));
    if (t.degree() < 0) return std::nullopt;
    const QPoly s = qpoly_mul(ad2, bd2);
    base = QuadElem{{qpoly_mul(an, s), qpoly_mul(ad, t)},
                    {qpoly_mul(qpoly_scale(bn, mpq_class(-1)), s), qpoly_mul(bd, t)}};
  } else {
    base = u;
  }
  std::uint64_t m = magnitude(n);
  if (base.a.is_zero() && base.b.is_zero()) return base;
  if (const std::optional<int> sign = unit_sign(base))
    return (*sign < 0 && (m & 1)) ? base : quad_elem_one();

  const QuadSize s0 = size_of(base);
  if (!within_limits(2 * s0.degree, 2 * s0.bits + kCarryBits)) return std::nullopt;
  base = over_common_denominator(std::move(base));
  // With one denominator D, base^m = (A_m + B_m·y)/D^m and each factor adds at most
  // max(deg A, deg B, deg D) + deg P to the degree.
  const QuadSize s = size_of(base);
  if (!dense_power_fits(s.degree + degree_of(p), m, s.bits + qpoly_max_bits(p) + 1))
    return std::nullopt;
  std::optional<QuadElem> acc;
  while (true) {
    cancel::tick();
    if (m & 1) acc = acc ? quad_elem_mul(*acc, base, p) : base;
    m >>= 1;
    if (m == 0) break;
    base = quad_elem_mul(base, base, p);
  }
  return acc;
}

std::optional<QuadElem> quad_elem_from_expr(ExprId e, ExprId r, const QPoly& p, ExprId x,
                                            const ExprPool& pool) {
  if (!expr_contains(e, r, pool)) {
    std::optional<std::pair<QPoly, QPoly>> nd = fraction_from_expr(e, x, pool);
    if (!nd) return std::nullopt;
    return QuadElem{{std::move(nd->first), std::move(nd->second)}, {}};
  }
  if (!is_sqrt_node(r, pool)) return std::nullopt;
  QuadDomain d(r, p, x, pool);
  auto v = poly::conversion::convert(e, pool, d);
  if (!v) return std::nullopt;
  return std::move(v->elem);
}

// ---------------------------------------------------------------------------------------------
// The Risch differential equation over K

namespace {

std::size_t field_degree(const AlgField& k) { return k.modulus.empty() ? 0 : k.modulus.size() - 1; }

// (y^l)′ for l < deg_y q.
std::vector<AlgElem> generator_power_derivatives(const AlgField& k) {
  const std::size_t d = field_degree(k);
  std::vector<AlgElem> out;
  out.reserve(d);
  AlgElem pw = alg_field_from_i64(k, 1);
  const AlgElem y = alg_field_generator();
  for (std::size_t l = 0; l < d; ++l) {
    out.push_back(alg_field_derivative(k, pw));
    if (l + 1 < d) pw = alg_field_mul(k, pw, y);
  }
  return out;
}

template <class Fn>
void for_each_coefficient(const AlgField& k, const AlgElem& f, const AlgElem& g, Fn&& fn) {
  for (const AlgElem& dy : generator_power_derivatives(k))
    for (const RatFn& c : dy) fn(c);
  for (const RatFn& c : f) fn(c);
  for (const RatFn& c : g) fn(c);
}

const RatFn& coefficient(const AlgElem& a, std::size_t r) {
  static const RatFn zero;
  return r < a.size() ? a[r] : zero;
}

// The ansatz over one denominator E, with the images L(b) = b′ + f·b of its basis elements
// b_{j,i} = x^i·y^j/E for i ≤ max_n, kept across the trials of every x-degree up to max_n.
class Ansatz {
 public:
  Ansatz(const AlgField& k, const AlgElem& f, const QPoly& e, std::uint64_t max_n)
      : k_(k), f_(f), e_(e), d_(field_degree(k)), width_(max_n + 1) {
    images_.reserve(d_ * width_);
    for (std::size_t j = 0; j < d_; ++j) {
      for (std::size_t i = 0; i < width_; ++i) {
        AlgElem b(j + 1);
        b[j] = RatFn::make(QPoly::monomial(1, static_cast<std::int64_t>(i)), e_);
        b = alg_field_reduce(k_, b);
        images_.push_back(alg_field_add(k_, alg_field_derivative(k_, b), alg_field_mul(k_, f_, b)));
      }
    }
  }

  // The checked solution of the trial of x-degree n (n < width), or absent.
  std::optional<AlgElem> trial(std::uint64_t n, const AlgElem& g) const {
    const std::size_t per_j = n + 1, cols = d_ * per_j;
    const auto column = [&](std::size_t c) -> const AlgElem& {
      return images_[(c / per_j) * width_ + c % per_j];
    };
    RationalLinearSystem sys;
    std::vector<QPoly> cleared(cols + 1);
    for (std::size_t r = 0; r < d_; ++r) {
      const auto entry = [&](std::size_t c) -> const RatFn& {
        return c < cols ? coefficient(column(c), r) : coefficient(g, r);
      };
      QPoly l = qpoly_one();
      for (std::size_t c = 0; c <= cols; ++c) {
        const QPoly& den = entry(c).den;
        if (den.size() > 1 && den != l) l = qpoly_lcm(l, den);
      }
      std::size_t len = 0;
      for (std::size_t c = 0; c <= cols; ++c) {
        const RatFn& a = entry(c);
        cleared[c] = a.den == l ? a.num : qpoly_mul(a.num, qpoly_quo(l, a.den));
        len = std::max(len, cleared[c].size());
      }
      for (std::size_t m = 0; m < len; ++m) {
        std::vector<mpq_class> row(cols);
        for (std::size_t c = 0; c < cols; ++c)
          if (m < cleared[c].size()) row[c] = cleared[c].coeff(m);
        sys.rows.push_back(std::move(row));
        sys.rhs.push_back(m < cleared[cols].size() ? cleared[cols].coeff(m) : mpq_class(0));
      }
    }
    std::optional<std::vector<mpq_class>> sol = solve_rational_linear_system(std::move(sys), cols);
    if (!sol) return std::nullopt;
    AlgElem u(d_);
    for (std::size_t j = 0; j < d_; ++j) {
      const auto first = sol->begin() + static_cast<std::ptrdiff_t>(j * per_j);
      u[j] = RatFn::make(QPoly(first, first + static_cast<std::ptrdiff_t>(per_j)), e_);
    }
    u = alg_field_reduce(k_, u);
    const AlgElem lhs = alg_field_add(k_, alg_field_derivative(k_, u), alg_field_mul(k_, f_, u));
    if (!alg_field_eq(lhs, g)) return std::nullopt;
    return u;
  }

 private:
  const AlgField& k_;
  const AlgElem& f_;
  const QPoly& e_;
  std::size_t d_;
  std::size_t width_;
  std::vector<AlgElem> images_;
};

// Whether the ansatz of degree n over a field of y-degree d stays within the dense limit: its
// d·(n + 1) images hold d coefficients each.
bool ansatz_fits(std::size_t d, std::uint64_t n) {
  return d <= kMaxDenseDegree && d * d <= kMaxDenseDegree / (n + 1);
}

}  // namespace

std::uint64_t alg_rde_degree_bound(const AlgField& k, const AlgElem& f, const AlgElem& g) {
  std::int64_t h = -1;
  for_each_coefficient(k, f, g, [&h](const RatFn& c) {
    h = std::max({h, c.num.degree(), c.den.degree()});
  });
  return static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)) + 2;
}

QPoly alg_rde_common_denominator(const AlgField& k, const AlgElem& f, const AlgElem& g) {
  QPoly d = qpoly_one();
  for_each_coefficient(k, f, g, [&d](const RatFn& c) {
    if (c.den.size() > 1 && c.den != d) d = qpoly_lcm(d, c.den);
  });
  return d;
}

std::optional<AlgElem> alg_rde_trial(const AlgField& k, const AlgElem& f, const AlgElem& g,
                                     const QPoly& e, std::uint64_t n) {
  const std::size_t d = field_degree(k);
  if (d == 0 || e.degree() < 0 || !ansatz_fits(d, n)) return std::nullopt;
  return Ansatz(k, f, e, n).trial(n, g);
}

std::optional<AlgElem> solve_alg_rde(const AlgField& k, const AlgElem& f, const AlgElem& g) {
  const std::size_t d = field_degree(k);
  // The least degree limit is 6: a field too large for it is refused before the bound, whose
  // powers of y alone would cost a cube of the field degree.
  if (d == 0 || !ansatz_fits(d, 6)) return std::nullopt;
  const std::uint64_t top =
      std::min<std::uint64_t>(std::max<std::uint64_t>(alg_rde_degree_bound(k, f, g), 6), 48);
  if (!ansatz_fits(d, top)) return std::nullopt;

  const QPoly dd = alg_rde_common_denominator(k, f, g);
  std::vector<QPoly> candidates{qpoly_one()};
  if (dd.degree() > 0) {
    candidates.push_back(dd);
    candidates.push_back(qpoly_mul(dd, dd));
    candidates.push_back(qpoly_mul(candidates.back(), dd));
  }
  for (const QPoly& e : candidates) {
    const Ansatz ansatz(k, f, e, top);
    // The system of degree n is that of n + 1 with the unknowns of degree n + 1 fixed at 0, so
    // its solvability is monotone in n: one trial at the top rules the candidate out, and
    // bisection finds the least degree that the trials n = 0, 1, ... in turn would reach first.
    std::optional<AlgElem> best = ansatz.trial(top, g);
    if (!best) continue;
    std::uint64_t lo = 0, hi = top;
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      if (std::optional<AlgElem> u = ansatz.trial(mid, g)) {
        best = std::move(u);
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return best;
  }
  return std::nullopt;
}

std::optional<AlgElem> solve_alg_rde_ratfn_coeff(const AlgField& k, const RatFn& f,
                                                 const AlgElem& g) {
  return solve_alg_rde(k, alg_field_from_ratfn(k, f), g);
}

// ---------------------------------------------------------------------------------------------
// Expressions as elements of radical fields

namespace {

// Σ over the coefficients of the x-degrees of numerator and denominator, and of their bits: what
// one coefficient of a sum or product of elements can reach.
struct ElemSize {
  std::uint64_t degree = 0;
  std::uint64_t bits = 0;
};

ElemSize elem_size(const RatFnPoly& a) {
  ElemSize s;
  for (const RatFn& c : a) {
    s.degree += degree_of(c.num) + degree_of(c.den);
    s.bits += qpoly_max_bits(c.num) + qpoly_max_bits(c.den);
  }
  return s;
}

bool elem_sum_fits(const AlgElem& a, const AlgElem& b) {
  const ElemSize u = elem_size(a), v = elem_size(b);
  return within_limits(u.degree + v.degree, u.bits + v.bits + kCarryBits);
}

// Folding each power y^j, j ≥ deg_y q, back below deg_y q costs one more factor of q.
bool elem_product_fits(const AlgField& k, const AlgElem& a, const AlgElem& b) {
  const ElemSize u = elem_size(a), v = elem_size(b), q = elem_size(k.modulus);
  const std::uint64_t folds = a.size() + b.size();
  return within_limits(u.degree + v.degree + folds * q.degree,
                       u.bits + v.bits + folds * q.bits + kCarryBits);
}

// Whether w reads as exactly the polynomial p.
bool reads_as(ExprId w, const QPoly& p, ExprId x, const ExprPool& pool) {
  const std::optional<QPoly> v = qpoly_from_expr(w, x, pool);
  return v && *v == p;
}

std::optional<std::int64_t> i64_of(const mpz_class& z) {
  if (!z.fits_slong_p()) return std::nullopt;
  return static_cast<std::int64_t>(z.get_si());
}

// The one reader of the three fields on the conversion walk; power(w, p, q) maps Pow(w, p/q),
// sqrt(w) as (w, 1, 2) and cbrt(w) as (w, 1, 3). x, Integer and Rational leaves embed through
// ratfn_from_expr; a Pow with an Integer exponent of 64 bits is read from its base.
template <class Power>
class FieldDomain {
 public:
  using Value = AlgElem;
  using Error = std::monostate;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    std::int64_t exponent;  // Pow
    AlgElem value;
  };

  FieldDomain(const Power& power, const AlgField& k, ExprId x, const ExprPool& pool)
      : power_(power), k_(k), x_(x), pool_(pool) {}

  bool is_variable(ExprId id, const ExprNode&) const { return id == x_; }
  std::expected<AlgElem, Error> variable(ExprId id, const ExprNode&) const { return embed(id); }
  std::expected<AlgElem, Error> leaf(ExprId id, const ExprNode& n) const {
    switch (n.kind()) {
      case NodeKind::Integer: case NodeKind::Rational: return embed(id);
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->args.size() != 1) return std::unexpected(Error{});
        if (f->name == "sqrt") return checked(power_(f->args[0], 1, 2));
        if (f->name == "cbrt") return checked(power_(f->args[0], 1, 3));
        return std::unexpected(Error{});
      }
      default: return std::unexpected(Error{});  // every other kind is no leaf of the field
    }
  }
  std::expected<std::optional<AlgElem>, Error> power(ExprId, const ExprNode& n,
                                                     std::int64_t& exponent) const {
    const auto* pw = n.as<kernel::Pow>();
    const ExprNode& ex = pool_.node(pw->exp);
    if (ex.kind() == NodeKind::Integer) {
      const mpz_class& m = ex.as<kernel::Integer>()->value;
      if (!m.fits_slong_p()) return std::unexpected(Error{});
      exponent = m.get_si();
      return std::optional<AlgElem>();
    }
    if (ex.kind() != NodeKind::Rational) return std::unexpected(Error{});
    const mpq_class& r = ex.as<kernel::Rational>()->value;
    const std::optional<std::int64_t> p = i64_of(r.get_num()), q = i64_of(r.get_den());
    if (!p || !q) return std::unexpected(Error{});
    auto v = checked(power_(pw->base, *p, *q));
    if (!v) return std::unexpected(Error{});
    return std::move(*v);
  }
  static AlgElem zero() { return AlgElem{}; }
  AlgElem one() const { return alg_field_from_i64(k_, 1); }
  Acc open(Op op, std::int64_t exponent) const {
    return Acc{op, exponent, op == Op::Mul ? one() : zero()};
  }
  std::optional<Error> fold(Acc& a, AlgElem&& t) const {
    switch (a.op) {
      case Op::Add:
        if (!elem_sum_fits(a.value, t)) return Error{};
        a.value = alg_field_add(k_, a.value, t);
        break;
      case Op::Mul:
        if (!elem_product_fits(k_, a.value, t)) return Error{};
        a.value = alg_field_mul(k_, a.value, t);
        break;
      case Op::Pow: a.value = std::move(t); break;
    }
    return std::nullopt;
  }
  std::expected<AlgElem, Error> close(Acc&& a) const {
    if (a.op != Op::Pow) return std::move(a.value);
    return checked(alg_field_pow(k_, a.value, a.exponent));
  }

 private:
  static std::expected<AlgElem, Error> checked(std::optional<AlgElem> v) {
    if (!v) return std::unexpected(Error{});
    return std::move(*v);
  }

  std::expected<AlgElem, Error> embed(ExprId id) const {
    std::optional<RatFn> f = ratfn_from_expr(id, x_, pool_);
    if (!f) return std::unexpected(Error{});
    return alg_field_from_ratfn(k_, *f);
  }

  const Power& power_;
  const AlgField& k_;
  ExprId x_;
  const ExprPool& pool_;
};

template <class Power>
std::optional<AlgElem> read_in_field(ExprId e, const Power& power, const AlgField& k, ExprId x,
                                     const ExprPool& pool) {
  // A rational function of x embeds whole (this also keeps ratfn_from_expr's own reading of
  // leaves and limits for the common case).
  if (std::optional<RatFn> f = ratfn_from_expr(e, x, pool)) return alg_field_from_ratfn(k, *f);
  FieldDomain<Power> d(power, k, x, pool);
  auto v = poly::conversion::convert(e, pool, d);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The square root of b in Q[x] built from the top coefficient down, if b is a square.
bool is_polynomial_square(const QPoly& b) {
  const std::int64_t deg = b.degree();
  if (deg < 0 || deg % 2 != 0) return false;
  const std::size_t m = static_cast<std::size_t>(deg / 2);
  const std::optional<mpq_class> top = field::rational_sqrt(b.coeff(2 * m));
  if (!top) return false;
  std::vector<mpq_class> s(m + 1);
  s[m] = *top;
  const mpq_class twice_top = 2 * *top;
  for (std::size_t k = m; k-- > 0;) {
    mpq_class acc = b.coeff(k + m);
    for (std::size_t i = k + 1; i < m; ++i) acc -= s[i] * s[k + m - i];
    s[k] = acc / twice_top;
  }
  const QPoly r(s);
  return qpoly_mul(r, r) == b;
}

// Square-root nodes of the nested-radicand search: sqrt(w) with one argument, or Pow(w, m/2).
class NestedCollector {
 public:
  using Result = char;
  using Error = std::monostate;

  NestedCollector(ExprId x, const ExprPool& pool, std::vector<NestedRadicand>& out)
      : x_(x), pool_(pool), out_(out) {}

  std::optional<char> enter(ExprId, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        const auto* pw = n.as<kernel::Pow>();
        const ExprNode& ex = pool_.node(pw->exp);
        if (ex.kind() == NodeKind::Rational && ex.as<kernel::Rational>()->value.get_den() == 2)
          push(pw->base);
        return std::nullopt;
      }
      case NodeKind::Func: {
        const auto* f = n.as<kernel::Func>();
        if (f->name != "sqrt" || f->args.size() != 1) return char{};
        push(f->args[0]);
        return std::nullopt;
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    return char{};
  }

  // A Pow is searched in its base only.
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, char) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }

  char finish(ExprId, const ExprNode&, std::span<const char>) { return char{}; }

 private:
  void push(ExprId w) {
    if (std::optional<NestedRadicand> r = nested_radicand_parts(w, x_, pool_))
      out_.push_back(std::move(*r));
  }

  ExprId x_;
  const ExprPool& pool_;
  std::vector<NestedRadicand>& out_;
};

// base^(p/q) in the field k of y^n = P.
std::optional<AlgElem> alg_field_radical_power(ExprId base, std::int64_t p, std::int64_t q,
                                               std::uint64_t n, const QPoly& P, const AlgField& k,
                                               ExprId x, const ExprPool& pool) {
  if (q <= 1 || n % static_cast<std::uint64_t>(q) != 0) return std::nullopt;
  if (!reads_as(base, P, x, pool)) return std::nullopt;
  const std::uint64_t step = n / static_cast<std::uint64_t>(q);
  std::int64_t e = 0;
  if (step > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(step), p, &e))
    return std::nullopt;
  return alg_field_pow(k, alg_field_generator(), e);
}

// Appends, in walk order, the nested radicands of the square roots of e: sqrt calls (whose
// arguments are searched further) and powers with an exponent m/2 (whose bases are). Other
// functions are not entered. A sub-expression shared in the DAG is searched once.
void collect_nested_radicands(ExprId e, ExprId x, const ExprPool& pool,
                              std::vector<NestedRadicand>& out) {
  NestedCollector collector(x, pool, out);
  (void)kernel::walk_post_order(pool, e, collector);
}

// (√base)^m in the compositum k of √p and √q, whose images in k are given.
std::optional<AlgElem> compositum_sqrt_power(ExprId base, std::int64_t m, const QPoly& p,
                                             const QPoly& q, const AlgElem& sqrt_p,
                                             const AlgElem& sqrt_q, const AlgField& k, ExprId x,
                                             const ExprPool& pool) {
  const std::optional<QPoly> w = qpoly_from_expr(base, x, pool);
  if (!w) return std::nullopt;
  if (*w == p) return alg_field_pow(k, sqrt_p, m);
  if (*w == q) return alg_field_pow(k, sqrt_q, m);
  return std::nullopt;
}

// √base in the field of y = √(a + √b): y itself, or s = y² − a (the image of √b).
std::optional<AlgElem> nested_field_sqrt(ExprId base, const QPoly& a, const QPoly& b,
                                         const AlgElem& y, const AlgElem& s, ExprId x,
                                         const ExprPool& pool) {
  if (const std::optional<NestedRadicand> r = nested_radicand_parts(base, x, pool))
    if (r->a == a && r->b == b) return y;
  if (reads_as(base, b, x, pool)) return s;
  return std::nullopt;
}

}  // namespace

std::optional<AlgElem> alg_field_from_expr(ExprId e, std::uint64_t n, const QPoly& p,
                                           const AlgField& k, ExprId x, const ExprPool& pool) {
  const auto power = [&](ExprId w, std::int64_t pn, std::int64_t qd) {
    return alg_field_radical_power(w, pn, qd, n, p, k, x, pool);
  };
  return read_in_field(e, power, k, x, pool);
}

std::optional<AlgElem> alg_field_from_expr_compositum(ExprId e, ExprId x, const ExprPool& pool,
                                                      const QPoly& p, const QPoly& q,
                                                      const AlgElem& sqrt_p, const AlgElem& sqrt_q,
                                                      const AlgField& k) {
  const auto power = [&](ExprId w, std::int64_t m, std::int64_t d) -> std::optional<AlgElem> {
    if (d != 2) return std::nullopt;
    return compositum_sqrt_power(w, m, p, q, sqrt_p, sqrt_q, k, x, pool);
  };
  return read_in_field(e, power, k, x, pool);
}

std::optional<AlgElem> alg_field_from_expr_nested(ExprId e, ExprId x, const ExprPool& pool,
                                                  const QPoly& a, const QPoly& b, const AlgElem& y,
                                                  const AlgElem& s, const AlgField& k) {
  const auto power = [&](ExprId w, std::int64_t m, std::int64_t d) -> std::optional<AlgElem> {
    if (d != 2) return std::nullopt;
    std::optional<AlgElem> root = nested_field_sqrt(w, a, b, y, s, x, pool);
    if (!root || m == 1) return root;
    return alg_field_pow(k, *root, m);
  };
  return read_in_field(e, power, k, x, pool);
}

std::optional<NestedRadicand> nested_radicand_parts(ExprId e, ExprId x, const ExprPool& pool) {
  const ExprNode& n = pool.node(e);
  if (n.kind() != NodeKind::Add) return std::nullopt;
  QPoly a;
  std::optional<QPoly> b;
  for (ExprId t : n.as<kernel::Add>()->args) {
    if (std::optional<QPoly> v = qpoly_from_expr(t, x, pool)) {
      a = qpoly_add(a, *v);
      continue;
    }
    std::optional<ExprId> w = pool.single_arg_of(t, "sqrt");
    if (!w && pool.kind(t) == NodeKind::Pow) {
      const auto* pw = pool.node(t).as<kernel::Pow>();
      if (pool.as_rational(pw->exp) == mpq_class(1, 2) && pool.kind(pw->exp) == NodeKind::Rational)
        w = pw->base;
    }
    if (!w || b) return std::nullopt;
    b = qpoly_from_expr(*w, x, pool);
    if (!b) return std::nullopt;
  }
  if (!b) return std::nullopt;
  if (b->empty() || is_polynomial_square(*b)) return std::nullopt;
  return NestedRadicand{std::move(a), std::move(*b)};
}

std::optional<std::expected<ExprId, IntegrationError>> risch_exp_nested_radical_poly(
    ExprId d, std::int64_t k, const QPoly& eta_prime, ExprId e, ExprId free, ExprId c, ExprId x,
    ExprPool& pool, std::vector<RewriteStep>& steps) {
  std::vector<NestedRadicand> found;
  collect_nested_radicands(d, x, pool, found);
  if (found.empty() || std::any_of(found.begin() + 1, found.end(),
                                   [&](const NestedRadicand& r) { return !(r == found.front()); }))
    return std::nullopt;
  const auto& [a, b] = found.front();

  // (y² − a)² = b: y⁴ − 2a·y² + (a² − b).
  const AlgField field = AlgField::make({qpoly_sub(qpoly_mul(a, a), b), QPoly{},
                                         qpoly_scale(a, mpq_class(-2)), QPoly{}, qpoly_one()});
  const AlgElem y = alg_field_generator();
  const AlgElem s = alg_field_reduce(
      field, AlgElem{RatFn::from_qpoly(qpoly_scale(a, -1)), RatFn{}, RatFn::from_i64(1)});
  const std::optional<AlgElem> rhs = alg_field_from_expr_nested(d, x, pool, a, b, y, s, field);
  if (!rhs) return std::nullopt;

  const RatFn f = RatFn::from_qpoly(qpoly_scale(eta_prime, mpq_class(static_cast<long>(k))));
  const std::optional<AlgElem> v = solve_alg_rde_ratfn_coeff(field, f, *rhs);
  // The ansatz tries a bounded family of denominators and degrees: its "none" proves nothing.
  if (!v)
    return std::unexpected(IntegrationError::not_implemented(fmt::format(
        "the coupled Risch DE over ℚ(x)(√(a+√b)): no solution was found, but the search was not "
        "complete, so ∫ {} · exp(η)^{} dx is not decided",
        kernel::to_plain(c, pool), k)));

  const ExprId root = pool.func(
      "sqrt",
      {pool.add({qpoly_to_expr(a, x, pool), pool.func("sqrt", {qpoly_to_expr(b, x, pool)})})});
  kernel::IdVec terms;
  for (std::size_t i = 0; i < v->size(); ++i) {
    const RatFn& vi = (*v)[i];
    if (vi.is_zero()) continue;
    const ExprId coeff = ratfn_to_expr(vi.num, vi.den, x, pool);
    terms.push_back(
        i == 0 ? coeff
               : pool.mul({coeff, pool.pow(root, pool.integer_i64(static_cast<std::int64_t>(i)))}));
  }
  const ExprId sum = terms.empty()       ? pool.integer_i32(0)
                     : terms.size() == 1 ? terms.front()
                                         : pool.add(std::move(terms));
  const ExprId answer = mul_by_coeff(free, times_power(sum, e, pool), pool);
  steps.push_back(RewriteStep{"risch_exp_nested_radical_poly", c, answer, {}});
  return answer;
}

}  // namespace corvenna::integrate::risch
