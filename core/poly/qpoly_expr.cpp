// corvenna/poly: expressions to and from QPoly, and the structural tests the integrator shares.
//
// Every walk runs on the kernel's post-order driver, so nesting depth never reaches the C stack,
// and every walk is memoised per call, so a shared subexpression costs once however many paths
// reach it. The conversions share one free-of memo between their freeness tests for the same
// reason (a fresh memo per test would rewalk each subtree once per ancestor).
#include "core/poly/qpoly_expr.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <variant>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/poly/conversion_cache.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::poly {

using field::QPoly;
using field::qpoly_one;
using kernel::ExprNode;
using kernel::NodeKind;

namespace {

static_assert(sizeof(long) == 8, "Integer leaves are read through mpz_get_si");

using Absent = std::monostate;

// The value of an Integer node that fits in a signed 64-bit integer.
std::optional<std::int64_t> small_integer(const ExprNode& n) {
  const kernel::Integer* i = n.as<kernel::Integer>();
  if (i == nullptr || !mpz_fits_slong_p(i->value.get_mpz_t())) return std::nullopt;
  return static_cast<std::int64_t>(mpz_get_si(i->value.get_mpz_t()));
}

std::uint64_t magnitude(std::int64_t k) {
  return k < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
}

std::uint64_t rational_bits(const mpq_class& q) {
  return std::max<std::uint64_t>(mpz_sizeinbase(q.get_num_mpz_t(), 2),
                                 mpz_sizeinbase(q.get_den_mpz_t(), 2));
}

// --- freeness and containment -----------------------------------------------------------------

// Whether no node reached through Add, Mul, Pow and Func is `var`; stops at the first that is.
struct FreeOfWalk {
  using Result = char;  // a bool; std::vector<bool> has no data() for the driver's spans
  using Error = Absent;
  ExprId var;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    if (id == var) return Result{0};
    if (!kernel::is_arith_kind(n.kind())) return Result{1};
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        Result free) const {
    if (free == 0 || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  // The walk stops at the first dependent child, so the last result decides.
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) const {
    return kids.empty() ? Result{1} : kids.back();
  }
};

// Whether `target` is reached through Add, Mul, Pow and Func; stops at the first hit.
struct ContainsWalk {
  using Result = char;
  using Error = Absent;
  ExprId target;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    if (id == target) return Result{1};
    if (!kernel::is_arith_kind(n.kind())) return Result{0};
    return std::nullopt;
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                        Result hit) const {
    if (hit != 0 || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId, const ExprNode&, std::span<const Result> kids) const {
    return kids.empty() ? Result{0} : kids.back();
  }
};

// The freeness tests of one conversion: one memo and one stack for all of them.
class FreeTester {
 public:
  FreeTester(ExprId var, const ExprPool& pool) : walk_{var}, pool_(pool) {}

  bool operator()(ExprId e) {
    if (e == walk_.var) return false;
    if (!kernel::is_arith_kind(pool_.kind(e))) return true;
    return *kernel::walk_post_order_reusing(pool_, e, walk_, memo_, scratch_) != 0;
  }

 private:
  FreeOfWalk walk_;
  const ExprPool& pool_;
  kernel::WalkMemo<FreeOfWalk> memo_;
  kernel::WalkScratch<FreeOfWalk> scratch_;
};

// --- plans: each distinct node once, values released after their last use ---------------------
//
// A walk that carried whole values up the expression would hold one (a polynomial, a big number)
// per distinct node in its memo until the end: quadratic memory for a sum of n powers or a chain of
// growing products. The conversions therefore walk once to check the shape and record the nodes in
// post-order with small indices as results, then evaluate the plan, dropping each value when its
// last parent has used it.

class Plan {
 public:
  using Index = std::uint32_t;

  // Records a node whose children are the plan positions `kids` (one per visited occurrence).
  Index push(std::span<const Index> kids) {
    steps_.push_back(Step{static_cast<Index>(edges_.size()), static_cast<Index>(kids.size())});
    edges_.insert(edges_.end(), kids.begin(), kids.end());
    return static_cast<Index>(steps_.size() - 1);
  }
  Index size() const { return static_cast<Index>(steps_.size()); }
  std::span<const Index> kids(Index i) const {
    return {edges_.data() + steps_[i].first_edge, steps_[i].edge_count};
  }

  // The root's value: step(i, kids, values) computes node i from values[kids...], in post-order,
  // or answers absent to stop.
  template <typename T, typename Step>
  std::optional<T> evaluate(Step&& step) const {
    std::vector<Index> uses(steps_.size(), 0);
    for (Index e : edges_) ++uses[e];
    std::vector<T> values(steps_.size());
    for (Index i = 0; i < size(); ++i) {
      std::optional<T> v = step(i, kids(i), std::as_const(values));
      if (!v) return std::nullopt;
      values[i] = std::move(*v);
      for (Index k : kids(i))
        if (--uses[k] == 0) T dead = std::move(values[k]);
    }
    return std::move(values.back());
  }

 private:
  struct Step {
    Index first_edge, edge_count;
  };
  std::vector<Step> steps_;
  std::vector<Index> edges_;
};

// --- folding constants ------------------------------------------------------------------------

// base^k, or absent for 0^(k<0) or a result past kMaxFoldedBits (checked before computing).
std::optional<mpq_class> fold_power(const mpq_class& base, std::int64_t k) {
  if (k == 0) return mpq_class(1);
  if (sgn(base) == 0) return k > 0 ? std::optional<mpq_class>(mpq_class(0)) : std::nullopt;
  const std::uint64_t m = magnitude(k);
  if (mpz_cmpabs_ui(base.get_num_mpz_t(), 1) == 0 && mpz_cmp_ui(base.get_den_mpz_t(), 1) == 0)
    return (m & 1) != 0 ? base : mpq_class(1);  // ±1 never grows
  if (rational_bits(base) > kMaxFoldedBits / m) return std::nullopt;
  mpq_class r;
  mpz_pow_ui(r.get_num_mpz_t(), base.get_num_mpz_t(), m);
  mpz_pow_ui(r.get_den_mpz_t(), base.get_den_mpz_t(), m);
  if (k < 0) mpq_inv(r.get_mpq_t(), r.get_mpq_t());  // base is non-zero, so is r
  return r;
}

// The shared half of the folding and rational-function walks: each node is recorded with the
// expression it stands for, and a power visits its base only (its exponent is read in enter).
struct BaseOnlyPowerPlan {
  using Result = Plan::Index;
  using Error = Absent;
  Plan plan;
  std::vector<ExprId> ids;  // by plan position

  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, Result) const {
    if (n.kind() == NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
  Result finish(ExprId id, const ExprNode&, std::span<const Result> kids) {
    return record(id, kids);
  }
  Result record(ExprId id, std::span<const Result> kids) {
    ids.push_back(id);
    return plan.push(kids);
  }
};

// Products and integer powers of Integer and Rational leaves.
struct FoldPlan : BaseOnlyPowerPlan {
  const ExprPool& pool;

  explicit FoldPlan(const ExprPool& p) : pool(p) {}

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Integer:
        if (small_integer(n)) return record(id, {});
        return std::unexpected(Absent{});
      case NodeKind::Rational: return record(id, {});
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow:
        if (small_integer(pool.node(n.as<kernel::Pow>()->exp))) return std::nullopt;
        return std::unexpected(Absent{});
      default: return std::unexpected(Absent{});
    }
  }

  std::optional<mpq_class> value() const {
    return plan.evaluate<mpq_class>(
        [this](Plan::Index i, std::span<const Plan::Index> kids,
               const std::vector<mpq_class>& v) -> std::optional<mpq_class> {
          const ExprNode& n = pool.node(ids[i]);
          switch (n.kind()) {
            case NodeKind::Integer: return mpq_class(*small_integer(n));
            case NodeKind::Rational: return n.as<kernel::Rational>()->value;
            case NodeKind::Pow:
              return fold_power(v[kids[0]], *small_integer(pool.node(n.as<kernel::Pow>()->exp)));
            default: break;
          }
          mpq_class r(1);  // a product
          for (Plan::Index k : kids) {
            r *= v[k];
            if (rational_bits(r) > kMaxFoldedBits) return std::nullopt;
          }
          return r;
        });
  }
};

// --- polynomial conversions -------------------------------------------------------------------

// Whether a * b stays within the dense limits (degree, then coefficient bits with the carries of
// the convolution), the same bound qpoly_pow checks for powers.
bool product_fits(const QPoly& a, const QPoly& b) {
  const std::int64_t da = a.degree(), db = b.degree();
  if (da < 0 || db < 0) return true;
  return dense_product_fits(static_cast<std::uint64_t>(da), static_cast<std::uint64_t>(db),
                            qpoly_max_bits(a), qpoly_max_bits(b));
}

// Expanded polynomials: a sum of terms, each a constant times at most one dependent factor. The
// plan's nodes are sums, scalings of one dependent factor and monomials c*x^k; the polynomial is
// the sum of the monomials, each weighted by the products of scalings on every path to it, which
// one pass from the root down (reverse post-order) accumulates.
class QPolyPlan {
 public:
  using Result = Plan::Index;
  using Error = Absent;

  QPolyPlan(ExprId var, const ExprPool& pool) : var_(var), pool_(pool), free_(var, pool) {}

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    if (id == var_) return monomial(1, mpq_class(1));
    switch (n.kind()) {
      case NodeKind::Integer:
        if (std::optional<std::int64_t> v = small_integer(n)) return monomial(0, mpq_class(*v));
        return std::unexpected(Absent{});
      case NodeKind::Rational: return monomial(0, n.as<kernel::Rational>()->value);
      case NodeKind::Add: return std::nullopt;
      case NodeKind::Mul: return enter_mul(id, *n.as<kernel::Mul>());
      case NodeKind::Pow: {
        const kernel::Pow& p = *n.as<kernel::Pow>();
        if (p.base != var_) break;
        const std::optional<std::int64_t> k = small_integer(pool_.node(p.exp));
        if (!k || *k < 0) break;
        if (static_cast<std::uint64_t>(*k) > kMaxDenseDegree) return std::unexpected(Absent{});
        return monomial(static_cast<std::uint64_t>(*k), mpq_class(1));
      }
      default: break;
    }
    // Any other node counts only as a foldable constant (2^3, 2^-1).
    if (!free_(id)) return std::unexpected(Absent{});
    if (std::optional<mpq_class> c = fold_rational(id, pool_)) return monomial(0, std::move(*c));
    return std::unexpected(Absent{});
  }

  // A product visits its one dependent factor, found by enter.
  std::optional<std::size_t> first_child(ExprId id, const ExprNode& n) const {
    if (n.kind() == NodeKind::Mul) return pending_.at(id).dependent;
    return kernel::child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
  }
  std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i, Result) const {
    if (n.kind() == NodeKind::Mul || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }

  Result finish(ExprId id, const ExprNode& n, std::span<const Result> kids) {
    if (n.kind() != NodeKind::Mul) return record(Op::Sum, 0, mpq_class(0), kids);
    auto it = pending_.find(id);
    mpq_class c = std::move(it->second.coeff);
    pending_.erase(it);
    return record(Op::Scale, 0, std::move(c), kids);
  }

  // The polynomial of the walked root (the last node recorded).
  QPoly polynomial() {
    std::vector<mpq_class> weight(nodes_.size());
    weight.back() = 1;
    std::vector<mpq_class> acc(max_degree_ + 1);
    mpq_class t;
    for (Plan::Index i = plan_.size(); i-- > 0;) {
      const mpq_class& w = weight[i];
      if (sgn(w) == 0) continue;
      const Node& node = nodes_[i];
      switch (node.op) {
        case Op::Monomial:
          mpq_mul(t.get_mpq_t(), w.get_mpq_t(), node.value.get_mpq_t());
          acc[node.degree] += t;
          break;
        case Op::Sum:
          for (Plan::Index k : plan_.kids(i)) weight[k] += w;
          break;
        case Op::Scale:
          mpq_mul(t.get_mpq_t(), w.get_mpq_t(), node.value.get_mpq_t());
          weight[plan_.kids(i)[0]] += t;
          break;
      }
    }
    return QPoly(acc);
  }

 private:
  enum class Op : std::uint8_t { Monomial, Sum, Scale };
  struct Node {
    Op op;
    std::uint64_t degree;  // of a monomial
    mpq_class value;       // a monomial's coefficient, a scaling's factor
  };
  struct MulPlan {
    mpq_class coeff;
    std::size_t dependent;
  };

  Result monomial(std::uint64_t degree, mpq_class c) {
    max_degree_ = std::max(max_degree_, degree);
    return record(Op::Monomial, degree, std::move(c), {});
  }
  Result record(Op op, std::uint64_t degree, mpq_class value, std::span<const Result> kids) {
    nodes_.push_back(Node{op, degree, std::move(value)});
    return plan_.push(kids);
  }

  std::expected<std::optional<Result>, Error> enter_mul(ExprId id, const kernel::Mul& m) {
    mpq_class c(1);
    std::optional<std::size_t> dependent;
    for (std::size_t i = 0; i < m.args.size(); ++i) {
      const ExprId a = m.args[i];
      if (!free_(a)) {
        if (dependent) return std::unexpected(Absent{});  // a product is never expanded
        dependent = i;
        continue;
      }
      std::optional<mpq_class> f = fold_rational(a, pool_);
      if (!f) return std::unexpected(Absent{});
      c *= *f;
      if (rational_bits(c) > kMaxFoldedBits) return std::unexpected(Absent{});
    }
    if (!dependent) return monomial(0, std::move(c));
    pending_.insert_or_assign(id, MulPlan{std::move(c), *dependent});
    return std::nullopt;
  }

  ExprId var_;
  const ExprPool& pool_;
  FreeTester free_;
  Plan plan_;
  std::vector<Node> nodes_;  // by plan position
  std::uint64_t max_degree_ = 0;
  absl::flat_hash_map<ExprId, MulPlan> pending_;  // products entered and not yet finished
};

using Fraction = std::pair<QPoly, QPoly>;

// Whether p is exactly the constant 1 (multiplying by it changes nothing).
bool is_one(const QPoly& p) { return p.degree() == 0 && p.coeff(0) == 1; }

// Rational functions: sums, products and integer powers of any depth, nothing folded.
struct RatFnPlan : BaseOnlyPowerPlan {
  ExprId var;
  const ExprPool& pool;

  RatFnPlan(ExprId v, const ExprPool& p) : var(v), pool(p) {}

  std::expected<std::optional<Result>, Error> enter(ExprId id, const ExprNode& n) {
    if (id == var) return record(id, {});
    switch (n.kind()) {
      case NodeKind::Integer:
        if (small_integer(n)) return record(id, {});
        break;
      case NodeKind::Rational: return record(id, {});
      case NodeKind::Add:
      case NodeKind::Mul: return std::nullopt;
      case NodeKind::Pow: {
        // The exponent is checked before the base is looked at.
        const std::optional<std::int64_t> k = small_integer(pool.node(n.as<kernel::Pow>()->exp));
        if (k && magnitude(*k) <= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        break;
      }
      default: break;
    }
    return std::unexpected(Absent{});
  }

  // Upper bounds on the degrees of numerator and denominator, node by node, saturating: the
  // products below keep every degree (only a sum can cancel), so a bound within the dense limit
  // is what lets them start. A few dozen shared nodes can ask for degree 2^60, and the products
  // on the way up to the limit take seconds; past it the refusal comes before any of them.
  using DegreeBound = std::pair<std::uint64_t, std::uint64_t>;
  static std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    return std::min(a + b, kMaxDenseDegree + 1);  // both at most kMaxDenseDegree + 1
  }
  static std::uint64_t sat_mul(std::uint64_t a, std::uint64_t k) {
    if (a == 0) return 0;
    return k > kMaxDenseDegree / a ? kMaxDenseDegree + 1 : a * k;
  }

  std::optional<DegreeBound> degree_bound(ExprId id, std::span<const Plan::Index> kids,
                                          const std::vector<DegreeBound>& v) const {
    DegreeBound r{0, 0};
    if (id == var) {
      r = {1, 0};
    } else {
      const ExprNode& n = pool.node(id);
      switch (n.kind()) {
        case NodeKind::Integer:
        case NodeKind::Rational: break;
        case NodeKind::Pow: {
          const std::int64_t k = *small_integer(pool.node(n.as<kernel::Pow>()->exp));
          const auto [dn, dd] = v[kids[0]];
          r = {sat_mul(dn, magnitude(k)), sat_mul(dd, magnitude(k))};
          if (k < 0) std::swap(r.first, r.second);
          break;
        }
        case NodeKind::Mul:
          for (Plan::Index k : kids) r = {sat_add(r.first, v[k].first), sat_add(r.second, v[k].second)};
          break;
        default:  // a sum: n/d + a/b = (n*b + a*d) / (d*b)
          for (Plan::Index k : kids)
            r = {std::max(sat_add(r.first, v[k].second), sat_add(v[k].first, r.second)),
                 sat_add(r.second, v[k].second)};
          break;
      }
    }
    if (r.first > kMaxDenseDegree || r.second > kMaxDenseDegree) return std::nullopt;
    return r;
  }

  std::optional<Fraction> value() const {
    std::vector<DegreeBound> bounds(plan.size());
    for (Plan::Index i = 0; i < plan.size(); ++i) {
      const std::optional<DegreeBound> b = degree_bound(ids[i], plan.kids(i), bounds);
      if (!b) return std::nullopt;
      bounds[i] = *b;
    }
    return plan.evaluate<Fraction>(
        [this](Plan::Index i, std::span<const Plan::Index> kids, const std::vector<Fraction>& v) {
          return step(ids[i], kids, v);
        });
  }

  std::optional<Fraction> step(ExprId id, std::span<const Plan::Index> kids,
                               const std::vector<Fraction>& v) const {
    if (id == var) return Fraction{QPoly{mpq_class(0), mpq_class(1)}, qpoly_one()};
    const ExprNode& n = pool.node(id);
    switch (n.kind()) {
      case NodeKind::Integer: return Fraction{QPoly{mpq_class(*small_integer(n))}, qpoly_one()};
      case NodeKind::Rational: return Fraction{QPoly{n.as<kernel::Rational>()->value}, qpoly_one()};
      case NodeKind::Pow: {
        const std::int64_t k = *small_integer(pool.node(n.as<kernel::Pow>()->exp));
        const auto& [num, den] = v[kids[0]];
        if (k < 0 && num.degree() < 0) return std::nullopt;
        std::optional<QPoly> a = qpoly_pow(num, magnitude(k));
        std::optional<QPoly> b = a ? qpoly_pow(den, magnitude(k)) : std::nullopt;
        if (!b) return std::nullopt;
        if (k < 0) std::swap(*a, *b);
        return Fraction{std::move(*a), std::move(*b)};
      }
      case NodeKind::Mul: {
        Fraction r{qpoly_one(), qpoly_one()};
        for (Plan::Index k : kids) {
          const auto& [num, den] = v[k];
          if (!product_fits(r.first, num) || !product_fits(r.second, den)) return std::nullopt;
          cancel::check();  // one product of large coefficients can take milliseconds
          r.first = qpoly_mul(r.first, num);
          if (!is_one(den)) r.second = qpoly_mul(r.second, den);
        }
        return r;
      }
      default: break;
    }
    Fraction r{QPoly{}, qpoly_one()};  // a sum
    for (Plan::Index k : kids) {
      const auto& [num, den] = v[k];
      if (is_one(den) && is_one(r.second)) {  // polynomials: no products needed
        r.first = qpoly_add(r.first, num);
        continue;
      }
      if (!product_fits(r.first, den) || !product_fits(num, r.second) ||
          !product_fits(r.second, den))
        return std::nullopt;
      cancel::check();
      r.first = qpoly_add(qpoly_mul(r.first, den), qpoly_mul(num, r.second));
      r.second = qpoly_mul(r.second, den);
    }
    return r;
  }
};

}  // namespace

// --- structural tests -------------------------------------------------------------------------

bool expr_is_free_of(ExprId e, ExprId var, const ExprPool& pool) {
  FreeTester free(var, pool);
  return free(e);
}

bool expr_contains(ExprId e, ExprId target, const ExprPool& pool) {
  if (e == target) return true;
  if (!kernel::is_arith_kind(pool.kind(e))) return false;
  ContainsWalk walk{target};
  return *kernel::walk_post_order(pool, e, walk) != 0;
}

std::optional<mpq_class> fold_rational(ExprId e, const ExprPool& pool) {
  const ExprNode& n = pool.node(e);
  if (n.kind() == NodeKind::Rational) return n.as<kernel::Rational>()->value;
  if (n.kind() == NodeKind::Integer) {
    if (std::optional<std::int64_t> v = small_integer(n)) return mpq_class(*v);
    return std::nullopt;
  }
  FoldPlan walk(pool);
  if (!kernel::walk_post_order(pool, e, walk)) return std::nullopt;
  return walk.value();
}

// --- conversions ------------------------------------------------------------------------------

std::optional<QPoly> qpoly_from_expr(ExprId e, ExprId var, const ExprPool& pool) {
  if (ConversionMemo<std::optional<QPoly>> memo(ConversionKind::QPoly, e, var, pool); memo)
    return memo.get([&] { return qpoly_from_expr(e, var, pool); });
  QPolyPlan walk(var, pool);
  if (!kernel::walk_post_order(pool, e, walk)) return std::nullopt;
  return walk.polynomial();
}

std::optional<std::pair<QPoly, QPoly>> ratfn_from_expr(ExprId e, ExprId var, const ExprPool& pool) {
  using RatFn = std::optional<std::pair<QPoly, QPoly>>;
  if (ConversionMemo<RatFn> memo(ConversionKind::RatFn, e, var, pool); memo)
    return memo.get([&] { return ratfn_from_expr(e, var, pool); });
  RatFnPlan walk(var, pool);
  if (!kernel::walk_post_order(pool, e, walk)) return std::nullopt;
  return walk.value();
}

ExprId rational_to_expr(const mpq_class& q, ExprPool& pool) {
  if (q.get_den() == 1) return pool.intern(kernel::Integer{q.get_num()});
  return pool.intern(kernel::Rational{q});
}

ExprId qpoly_to_expr(const QPoly& p, ExprId var, ExprPool& pool) {
  const std::int64_t deg = p.degree();
  kernel::IdVec terms;
  for (std::int64_t i = 0; i <= deg; ++i) {
    const mpq_class& c = p.coeff(static_cast<std::size_t>(i));
    if (sgn(c) == 0) continue;
    const ExprId k = rational_to_expr(c, pool);
    if (i == 0) {
      terms.push_back(k);
      continue;
    }
    const ExprId power = i == 1 ? var : pool.intern(kernel::Pow{var, pool.integer_i64(i)});
    terms.push_back(c == 1 ? power : pool.mul({k, power}));
  }
  if (terms.empty()) return pool.integer_i64(0);
  if (terms.size() == 1) return terms[0];
  return pool.add(std::move(terms));
}

ExprId ratfn_to_expr(const QPoly& num, const QPoly& den, ExprId var, ExprPool& pool) {
  const ExprId n = qpoly_to_expr(num, var, pool);
  if (den.empty() || is_one(den)) return n;
  const ExprId d = qpoly_to_expr(den, var, pool);
  return pool.mul({n, pool.intern(kernel::Pow{d, pool.integer_i64(-1)})});
}

// --- builders ---------------------------------------------------------------------------------

std::pair<ExprId, ExprId> split_free_factor(ExprId e, ExprId var, ExprPool& pool) {
  const ExprId one = pool.integer_i64(1);
  FreeTester free(var, pool);
  const ExprNode& n = pool.node(e);
  const kernel::Mul* m = n.as<kernel::Mul>();
  if (m == nullptr) return free(e) ? std::pair{e, one} : std::pair{one, e};
  kernel::IdVec fs, ds;
  for (ExprId a : m->args) (free(a) ? fs : ds).push_back(a);
  if (fs.empty()) return {one, e};
  const auto join = [&pool, one](kernel::IdVec& v) {
    if (v.empty()) return one;
    if (v.size() == 1) return v[0];
    return pool.mul(std::move(v));
  };
  const ExprId f = join(fs);
  return {f, join(ds)};
}

ExprId mul_by_coeff(ExprId coeff, ExprId e, ExprPool& pool) {
  if (pool.is_one(coeff) && pool.kind(coeff) == NodeKind::Integer) return e;
  return pool.mul({coeff, e});
}

}  // namespace corvenna::poly
