// corvenna/matrix: Q(√D) and the expressions of its elements.
#include "core/matrix/quadratic_field.hpp"

#include <expected>
#include <utility>
#include <variant>

#include "core/base/fatal.hpp"
#include "core/field/linear.hpp"
#include "core/field/multi_quadratic.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::matrix::detail {

using field::NfElem;
using kernel::ExprId;
using kernel::ExprNode;

QuadField::QuadField(mpq_class d, ExprId root)
    : k_{field::QPoly{mpq_class(-d), 0, 1}}, d_(std::move(d)), root_(root) {}

NfElem QuadField::inverse(const NfElem& x) const {
  auto r = arith().inv(x);
  if (!r) fatal("Q(sqrt D): a non-zero element has no inverse");
  return std::move(*r);
}

namespace {

constexpr long kMaxPower = 64;

// x·√r for a rational r (principal root); r = 1 when nothing is pending. A root that is not in K
// is kept pending so that a product of roots (√−1·√3 in Q(√−3)) can be combined first.
struct Partial {
  NfElem x;
  mpq_class r = 1;
};

using poly::conversion::Op;

// The value in K on the conversion walk. A Pow is read from its base, its exponent an Integer or
// a half-integer (a power of the base's square root) of at most kMaxPower in size; the argument
// of sqrt, a function the walk does not enter, by a walk of its own.
struct FieldValue {
  using Value = Partial;
  using Error = std::monostate;
  struct Exponent {
    long e = 0;
    bool half = false;
  };
  static constexpr bool kFoldEagerly = true;
  struct Acc {
    Op op;
    Exponent exponent;
    Partial value;
  };

  const QuadField& k;
  const field::NfField f;
  const kernel::ExprPool& pool;

  // Places a pending root in K when it lies there: √(s²) = s, √(D·s²) = s·√D with s > 0 (the
  // principal branches agree: r and D have the same sign).
  [[nodiscard]] Partial absorb(Partial p) const {
    if (p.r == 1) return p;
    if (p.r == 0) return {{}, 1};
    if (auto s = field::rational_sqrt(p.r)) return {field::qpoly_scale(p.x, *s), 1};
    if (auto s = field::rational_sqrt(p.r / k.d())) return {f.mul(p.x, NfElem{0, *s}), 1};
    return p;
  }
  [[nodiscard]] Partial times(const Partial& p, const Partial& q) const {
    Partial out{f.mul(p.x, q.x), p.r * q.r};
    if (p.r < 0 && q.r < 0) out.x = f.neg(out.x);  // i·i = −1
    return out;
  }
  [[nodiscard]] std::expected<Partial, Error> raise(const Partial& p, long e) const {
    const long m = e < 0 ? -e : e;
    Partial r{f.one(), 1};
    for (long i = 0; i < m; ++i) r = absorb(times(r, p));
    if (e >= 0) return r;
    if (r.x.is_zero()) return std::unexpected(Error{});
    // 1/(x·√r) = x⁻¹·√r / r
    NfElem inv = k.inverse(r.x);
    if (r.r != 1) inv = field::qpoly_scale(inv, 1 / r.r);
    return Partial{std::move(inv), r.r};
  }
  [[nodiscard]] std::expected<Partial, Error> sqrt_of(const Partial& p) const {
    if (p.r != 1 || p.x.degree() > 0) return std::unexpected(Error{});  // only roots of rationals
    return absorb(Partial{f.one(), p.x.coeff(0)});
  }

  static bool is_variable(ExprId, const ExprNode&) { return false; }
  static std::expected<Partial, Error> variable(ExprId, const ExprNode&) { return {}; }
  std::expected<Partial, Error> leaf(ExprId, const ExprNode& n) {
    if (const auto* i = n.as<kernel::Integer>())
      return Partial{NfElem::constant(mpq_class(i->value)), 1};
    if (const auto* q = n.as<kernel::Rational>()) return Partial{NfElem::constant(q->value), 1};
    const auto* fn = n.as<kernel::Func>();
    if (fn == nullptr || fn->name != "sqrt" || fn->args.size() != 1) return std::unexpected(Error{});
    auto arg = poly::conversion::convert(fn->args[0], pool, *this);
    return arg ? sqrt_of(*arg) : arg;
  }
  std::expected<std::optional<Partial>, Error> power(ExprId, const ExprNode& n,
                                                     Exponent& x) const {
    const ExprNode& e = pool.node(n.as<kernel::Pow>()->exp);
    if (const auto* i = e.as<kernel::Integer>(); i != nullptr && abs(i->value) <= kMaxPower)
      x = {i->value.get_si(), false};
    else if (const auto* q = e.as<kernel::Rational>();
             q != nullptr && q->value.get_den() == 2 && abs(q->value.get_num()) <= kMaxPower)
      x = {q->value.get_num().get_si(), true};
    else
      return std::unexpected(Error{});
    return std::optional<Partial>();
  }
  static Partial zero() { return {{}, 1}; }
  Partial one() const { return {f.one(), 1}; }
  Acc open(Op op, Exponent x) const { return Acc{op, x, op == Op::Mul ? one() : zero()}; }
  std::optional<Error> fold(Acc& a, Partial&& p) const {
    if (a.op == Op::Pow) {
      a.value = std::move(p);
    } else if (a.op == Op::Mul) {
      a.value = times(a.value, p);
    } else {
      if (p.r != 1) return Error{};
      a.value.x = f.add(a.value.x, p.x);
    }
    return std::nullopt;
  }
  std::expected<Partial, Error> close(Acc&& a) const {
    if (a.op == Op::Add) return std::move(a.value);
    if (a.op == Op::Mul) return absorb(std::move(a.value));
    if (!a.exponent.half) return raise(a.value, a.exponent.e);
    auto root = sqrt_of(a.value);
    return root ? raise(*root, a.exponent.e) : root;
  }
};

}  // namespace

std::optional<NfElem> QuadField::value(const kernel::ExprPool& pool, ExprId e) const {
  FieldValue v{*this, arith(), pool};
  auto r = poly::conversion::convert(e, pool, v);
  if (!r || r->r != 1) return std::nullopt;
  return std::move(r->x);
}

ExprId QuadField::to_expr(const NfElem& x, kernel::ExprPool& pool) const {
  const mpq_class xa = x.coeff(0);
  const ExprId a = pool.rational(xa.get_num(), xa.get_den());
  if (x.degree() < 1) return a;
  const mpq_class xb = x.coeff(1);
  const ExprId bw = pool.mul({pool.rational(xb.get_num(), xb.get_den()), root_});
  const ExprId raw = xa == 0 ? bw : pool.add({a, bw});
  const ExprId s = simp(pool, xa == 0 ? bw : pool.add({a, simp(pool, bw)}));
  if (auto back = value(pool, s); back && *back == x) return s;
  return raw;
}

// The solver answers the reduced row echelon form's solution of A·x = b, the unknowns without a
// pivot 0, so x(−a_f) + e_f is the basis vector of a free column f. One solve of A·x = −Σ w_j·a_j
// (w_j = j + 1) finds the candidates: x is 0 at every free column, and at a pivot only by
// cancellation, which needs a free column too. A single candidate is therefore the one free
// column, and x is already its vector up to the known pivot terms; more are solved one by one.
std::vector<std::vector<NfElem>> QuadField::nullspace(std::vector<std::vector<NfElem>> a,
                                                      std::size_t n) const {
  const field::NfField f = arith();
  const auto solve = [&](std::vector<NfElem> rhs) {
    auto x = field::solve_linear_system(f, a, std::move(rhs), n);
    if (!x) fatal("nullspace over Q(sqrt D): a consistent system went unsolved");
    return std::move(*x);
  };
  const auto weight = [](std::size_t j) { return NfElem::constant(mpq_class(j + 1)); };
  std::vector<NfElem> mix(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < n; ++j) mix[i] = f.sub(mix[i], f.mul(weight(j), a[i][j]));
  const std::vector<NfElem> x = solve(std::move(mix));
  std::vector<std::size_t> candidates;
  for (std::size_t j = 0; j < n; ++j)
    if (x[j].is_zero()) candidates.push_back(j);
  std::vector<std::vector<NfElem>> out;
  if (candidates.size() == 1) {
    // x = −Σ w_p·e_p over the pivots p + w_c·x(−a_c).
    const std::size_t c = candidates[0];
    const NfElem inv_w = NfElem::constant(mpq_class(1, c + 1));
    std::vector<NfElem> v(n);
    for (std::size_t j = 0; j < n; ++j)
      v[j] = j == c ? f.one() : f.mul(f.add(x[j], weight(j)), inv_w);
    out.push_back(std::move(v));
    return out;
  }
  for (const std::size_t c : candidates) {
    std::vector<NfElem> minus_col(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) minus_col[i] = f.neg(a[i][c]);
    std::vector<NfElem> v = solve(std::move(minus_col));
    if (!v[c].is_zero()) continue;  // a pivot column: x(−a_c) = −e_c
    v[c] = f.one();
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<std::vector<std::vector<NfElem>>> matrix_in_field(const QuadField& k,
                                                                const Matrix& m,
                                                                const kernel::ExprPool& pool) {
  std::vector<std::vector<NfElem>> a(m.rows);
  for (std::size_t i = 0; i < m.rows; ++i)
    for (std::size_t j = 0; j < m.cols; ++j) {
      const ExprId e = m.at(i, j);
      std::optional<NfElem> v;
      if (const auto q = pool.as_rational(e))
        v = NfElem::constant(*q);
      else
        v = k.value(pool, e);
      if (!v) return std::nullopt;
      a[i].push_back(*std::move(v));
    }
  return a;
}

std::optional<std::vector<std::vector<NfElem>>> shifted_in_field(
    const QuadField& k, const Matrix& m, const NfElem& lambda, const kernel::ExprPool& pool) {
  auto a = matrix_in_field(k, m, pool);
  if (!a) return std::nullopt;
  const field::NfField f = k.arith();
  for (std::size_t i = 0; i < m.rows && i < m.cols; ++i) (*a)[i][i] = f.sub((*a)[i][i], lambda);
  return a;
}

}  // namespace corvenna::matrix::detail
