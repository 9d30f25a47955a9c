// corvenna/poly: expressions to and from QPoly, and the structural tests the integrator shares.
//
// The conversions are domains of the one conversion walk (core/poly/conversion_walk.hpp) and the
// structural tests walks of the kernel's post-order driver, so nesting depth never reaches the C
// stack and a shared subexpression costs once however many paths reach it. A conversion's
// freeness tests share one memo for the same reason (a fresh memo per test would rewalk each
// subtree once per ancestor).
#include "core/poly/qpoly_expr.hpp"

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <variant>

#include <flint/fmpq_poly.h>

#include "core/base/cancel.hpp"
#include "core/base/limits.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/conversion_cache.hpp"
#include "core/poly/conversion_walk.hpp"

namespace corvenna::poly {

using field::QPoly;
using field::RatFn;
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

// Whether `target` is reached through Add, Mul, Pow and Func; stops at the first hit.
struct ContainsWalk {
  using Result = char;  // a bool; std::vector<bool> has no data() for the driver's spans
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
    if (e == walk_.target) return false;
    if (!kernel::is_arith_kind(pool_.kind(e))) return true;
    return *kernel::walk_post_order_reusing(pool_, e, walk_, memo_, scratch_) == 0;
  }

 private:
  ContainsWalk walk_;
  const ExprPool& pool_;
  kernel::WalkMemo<ContainsWalk> memo_;
  kernel::WalkScratch<ContainsWalk> scratch_;
};

// --- folding constants ------------------------------------------------------------------------

// The value of an Integer node within 64 bits or of a Rational node.
std::optional<mpq_class> number(const ExprNode& n) {
  if (const kernel::Rational* q = n.as<kernel::Rational>()) return q->value;
  if (std::optional<std::int64_t> v = small_integer(n)) return mpq_class(*v);
  return std::nullopt;
}

// The exponent of a Pow when it is an Integer node within 64 bits.
std::optional<std::int64_t> small_exponent(const ExprNode& pow, const ExprPool& pool) {
  return small_integer(pool.node(pow.as<kernel::Pow>()->exp));
}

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

using conversion::Op;

// What the folding and rational-function domains share: the first failure ends the walk, and a
// Pow's exponent is read as a signed number before its base.
template <typename V>
struct SignedPowerDomain {
  using Value = V;
  using Error = Absent;
  using Exponent = std::int64_t;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    Op op;
    std::int64_t exponent;
    Value value;
    bool first = true;  // no operand folded in yet
  };
};

// Products and integer powers of Integer and Rational leaves. A sum is read whole (as the walk's
// "variable") and refused, so the walk never descends into one.
struct FoldDomain : SignedPowerDomain<mpq_class> {
  const ExprPool& pool;

  bool is_variable(ExprId, const ExprNode& n) const { return n.kind() == NodeKind::Add; }
  std::expected<Value, Error> variable(ExprId, const ExprNode&) const {
    return std::unexpected(Absent{});
  }
  std::expected<Value, Error> leaf(ExprId, const ExprNode& n) const {
    if (std::optional<mpq_class> q = number(n)) return std::move(*q);
    return std::unexpected(Absent{});
  }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode& n,
                                                   std::int64_t& exponent) const {
    const std::optional<std::int64_t> k = small_exponent(n, pool);
    if (!k) return std::unexpected(Absent{});
    exponent = *k;
    return std::optional<Value>();
  }
  Value zero() const { return Value(0); }  // unreached: a sum is read whole
  Value one() const { return Value(1); }
  Acc open(Op op, std::int64_t exponent) const { return Acc{op, exponent, mpq_class(1), true}; }
  std::optional<Error> fold(Acc& a, Value&& v) const {
    if (a.op == Op::Pow) {
      a.value = std::move(v);
      return std::nullopt;
    }
    a.value *= v;
    if (rational_bits(a.value) > kMaxFoldedBits) return Absent{};
    return std::nullopt;
  }
  std::expected<Value, Error> close(Acc&& a) const {
    if (a.op != Op::Pow) return std::move(a.value);
    if (std::optional<mpq_class> r = fold_power(a.value, a.exponent)) return std::move(*r);
    return std::unexpected(Absent{});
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

// Expanded polynomials: a sum of terms, each a constant (as fold_rational reads it: no sums) times
// at most one dependent factor. A value is a node of a table of monomials c*x^k, sums and scalings;
// the polynomial is the sum of the monomials, each weighted by the products of scalings on every
// path to it, which one pass from the root down accumulates: a factor over a long sum, or a shared
// sum, costs once per edge and not once per term.
class QPolyDomain {
 public:
  using Index = std::uint32_t;
  struct Value {
    Index node = 0;
    bool dependent = false;  // holds the variable (a sum counts as dependent: see is_variable)
  };
  using Error = Absent;
  static constexpr bool kFoldEagerly = true;

  struct Acc {
    explicit Acc(Op o) : op(o) {}
    Op op;
    absl::InlinedVector<Index, 4> kids;  // a sum's terms
    std::optional<mpq_class> coeff;      // a product's constant factors, none yet: 1
    std::optional<Index> dependent;      // a product's one dependent factor
  };

  QPolyDomain(ExprId var, const ExprPool& pool) : var_(var), pool_(pool), free_(var, pool) {}

  // Read whole: the variable, every power (its base is never converted), and every product but
  // one whose dependent factor is a sum or a product and whose other factors are no sums (two
  // dependent factors, or a sum among the constant ones, are refused at once).
  bool is_variable(ExprId id, const ExprNode& n) {
    if (id == var_ || n.kind() == NodeKind::Pow) return true;
    const kernel::Mul* m = n.as<kernel::Mul>();
    if (m == nullptr) return false;
    std::optional<ExprId> dependent;
    for (ExprId a : m->args) {
      if (free_(a)) {
        if (pool_.kind(a) == NodeKind::Add) return true;
        continue;
      }
      if (dependent) return true;
      dependent = a;
    }
    if (!dependent || *dependent == var_) return true;
    const NodeKind k = pool_.kind(*dependent);
    return k != NodeKind::Add && k != NodeKind::Mul;
  }
  std::expected<Value, Error> variable(ExprId id, const ExprNode& n) {
    if (id == var_) return Value{monomial(1, mpq_class(1)), true};
    if (n.kind() == NodeKind::Pow) {  // x^k; any other power only as a constant (2^3, 2^-1)
      if (std::optional<std::uint64_t> k = degree(n))
        return Value{monomial(*k, mpq_class(1)), true};
      std::optional<mpq_class> c = free_(id) ? fold_rational(id, pool_) : std::nullopt;
      if (!c) return std::unexpected(Absent{});
      return Value{monomial(0, std::move(*c)), false};
    }
    mpq_class c(1);  // a product: c, c*x or c*x^k
    std::optional<ExprId> dependent;
    for (ExprId a : n.as<kernel::Mul>()->args) {
      if (!free_(a)) {
        if (dependent) return std::unexpected(Absent{});  // a product is never expanded
        dependent = a;
        continue;
      }
      std::optional<mpq_class> f = fold_rational(a, pool_);
      if (!f) return std::unexpected(Absent{});
      c *= *f;
      if (rational_bits(c) > kMaxFoldedBits) return std::unexpected(Absent{});
    }
    if (!dependent) return Value{monomial(0, std::move(c)), false};
    const std::optional<std::uint64_t> k = *dependent == var_ ? 1 : degree(pool_.node(*dependent));
    if (!k) return std::unexpected(Absent{});  // a function of x, a power of a sum, ...
    return Value{monomial(*k, std::move(c)), true};
  }
  std::expected<Value, Error> leaf(ExprId, const ExprNode& n) {
    if (std::optional<mpq_class> q = number(n)) return Value{monomial(0, std::move(*q)), false};
    return std::unexpected(Absent{});
  }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode&, std::uint64_t&) {
    return std::unexpected(Absent{});  // unreached: a power is read whole
  }
  Value zero() { return Value{record(Step::Sum, 0, mpq_class(0), {}), true}; }
  Value one() { return Value{monomial(0, mpq_class(1)), false}; }

  // A product here has one dependent factor, a sum or a product (is_variable).
  Acc open(Op op, std::uint64_t) const { return Acc(op); }
  std::optional<Error> fold(Acc& a, Value&& v) {
    if (a.op == Op::Add) {
      a.kids.push_back(v.node);
    } else if (v.dependent) {
      a.dependent = v.node;
    } else {
      if (!a.coeff) a.coeff.emplace(1);
      *a.coeff *= nodes_[v.node].value;
      if (rational_bits(*a.coeff) > kMaxFoldedBits) return Absent{};
    }
    return std::nullopt;
  }
  std::expected<Value, Error> close(Acc&& a) {
    if (a.op == Op::Add) return Value{record(Step::Sum, 0, mpq_class(0), a.kids), true};
    mpq_class c = a.coeff ? std::move(*a.coeff) : mpq_class(1);
    if (!a.dependent) return Value{monomial(0, std::move(c)), false};
    const Index kid = *a.dependent;
    return Value{record(Step::Scale, 0, std::move(c), {&kid, 1}), true};
  }

  // The polynomial of the node `root`.
  QPoly polynomial(Index root) const {
    std::vector<mpq_class> weight(root + 1);
    weight[root] = 1;
    std::vector<mpq_class> acc(max_degree_ + 1);
    mpq_class t;
    for (Index i = root + 1; i-- > 0;) {
      const mpq_class& w = weight[i];
      if (sgn(w) == 0) continue;
      const Node& node = nodes_[i];
      const std::span<const Index> kids(edges_.data() + node.first_edge, node.edge_count);
      switch (node.step) {
        case Step::Monomial:
          mpq_mul(t.get_mpq_t(), w.get_mpq_t(), node.value.get_mpq_t());
          acc[node.degree] += t;
          break;
        case Step::Sum:
          for (Index k : kids) weight[k] += w;
          break;
        case Step::Scale:
          mpq_mul(t.get_mpq_t(), w.get_mpq_t(), node.value.get_mpq_t());
          weight[kids[0]] += t;
          break;
      }
    }
    return QPoly(acc);
  }

 private:
  // k for a power x^k within the dense limit, k >= 0.
  std::optional<std::uint64_t> degree(const ExprNode& n) const {
    const kernel::Pow* p = n.as<kernel::Pow>();
    if (p == nullptr || p->base != var_) return std::nullopt;
    const std::optional<std::int64_t> k = small_exponent(n, pool_);
    if (!k || *k < 0 || static_cast<std::uint64_t>(*k) > kMaxDenseDegree) return std::nullopt;
    return static_cast<std::uint64_t>(*k);
  }

  enum class Step : std::uint8_t { Monomial, Sum, Scale };
  struct Node {
    Step step;
    Index first_edge, edge_count;
    std::uint64_t degree;  // of a monomial
    mpq_class value;       // a monomial's coefficient, a scaling's factor
  };

  Index monomial(std::uint64_t degree, mpq_class c) {
    max_degree_ = std::max(max_degree_, degree);
    return record(Step::Monomial, degree, std::move(c), {});
  }
  Index record(Step step, std::uint64_t degree, mpq_class value, std::span<const Index> kids) {
    nodes_.push_back(Node{step, static_cast<Index>(edges_.size()), static_cast<Index>(kids.size()),
                          degree, std::move(value)});
    edges_.insert(edges_.end(), kids.begin(), kids.end());
    return static_cast<Index>(nodes_.size() - 1);
  }

  ExprId var_;
  const ExprPool& pool_;
  FreeTester free_;
  std::vector<Node> nodes_;
  std::vector<Index> edges_;  // the kids of every node, node by node
  std::uint64_t max_degree_ = 0;
};

using Fraction = std::pair<QPoly, QPoly>;

// Whether p is exactly the constant 1 (multiplying by it changes nothing).
bool is_one(const QPoly& p) { return fmpq_poly_is_one(p.get()) != 0; }

// p^m as qpoly_pow gives it, without its copy for m = 1 (the reciprocals of a sum of fractions).
std::optional<QPoly> raise(QPoly&& p, std::uint64_t m) {
  if (m != 1 || p.is_zero() || !dense_power_fits(p.size() - 1, 1, qpoly_max_bits(p)))
    return qpoly_pow(p, m);
  return std::move(p);
}

// Rational functions: sums, products and integer powers of any depth, nothing folded; every leaf
// is the variable, an Integer within 64 bits or a Rational, every exponent an Integer within 32
// bits. Read twice: first for saturating upper bounds on the degrees of numerator and denominator
// (products keep every degree, only a sum can cancel), then, when every bound is within the dense
// limit, for the fraction. A few dozen shared nodes can ask for degree 2^60, and the products on
// the way up to the limit take seconds; past it the refusal comes before any of them.
template <typename V>
struct RatFnShape : SignedPowerDomain<V> {
  using typename SignedPowerDomain<V>::Value;
  using typename SignedPowerDomain<V>::Error;
  ExprId var;
  const ExprPool& pool;

  bool is_variable(ExprId id, const ExprNode&) const { return id == var; }
  std::expected<std::optional<Value>, Error> power(ExprId, const ExprNode& n,
                                                   std::int64_t& exponent) const {
    // The exponent is checked before the base is looked at.
    const std::optional<std::int64_t> k = small_exponent(n, pool);
    if (!k || magnitude(*k) > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(Absent{});
    exponent = *k;
    return std::optional<Value>();
  }
};

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return std::min(a + b, kMaxDenseDegree + 1);  // both at most kMaxDenseDegree + 1
}
std::uint64_t sat_mul(std::uint64_t a, std::uint64_t k) {
  if (a == 0) return 0;
  return k > kMaxDenseDegree / a ? kMaxDenseDegree + 1 : a * k;
}

// Degree bounds, and which node's denominator a value's denominator is: two values of one key
// have denominators equal up to a constant factor, whose lcm is either of them. A sum of terms over
// one shared denominator (as expanding a fraction term by term writes it) then stays at that
// denominator's degree instead of growing by it once per term.
struct DegreeBound {
  std::uint64_t num = 0, den = 0;
  std::uint32_t key = 0;  // an ExprId's value; meaningful only when den > 0
};

struct RatFnBounds : RatFnShape<DegreeBound> {
  struct Acc {
    Op op;
    std::int64_t exponent;
    Value value;
    std::uint32_t id;                      // the node's own key
    std::optional<std::uint32_t> carrier;  // the key of the operands with a denominator
    bool several = false;  // operands of more than one key (in a product: more than one
                           // operand) have a denominator
  };

  std::expected<Value, Error> variable(ExprId, const ExprNode&) const { return Value{1, 0, 0}; }
  std::expected<Value, Error> leaf(ExprId, const ExprNode& n) const {
    if (n.kind() == NodeKind::Rational || small_integer(n)) return Value{};
    return std::unexpected(Absent{});
  }
  Value zero() const { return Value{}; }
  Value one() const { return Value{}; }
  Acc open(ExprId id, Op op, std::int64_t exponent) const {
    return Acc{op, exponent, Value{}, id.value, std::nullopt, false};
  }
  std::optional<Error> fold(Acc& a, Value&& v) const {
    Value& r = a.value;
    const bool shared = v.den > 0 && a.carrier == v.key;
    if (v.den > 0) {
      if (a.carrier && (a.op == Op::Mul || *a.carrier != v.key)) a.several = true;
      a.carrier = v.key;
    }
    switch (a.op) {
      case Op::Pow: r = v; break;
      case Op::Mul: r = {sat_add(r.num, v.num), sat_add(r.den, v.den), 0}; break;
      case Op::Add:  // n/d + a/b = (n*(l/d) + a*(l/b)) / l, l = lcm(d, b)
        if (shared && !a.several) {
          r = {std::max(r.num, v.num), r.den, 0};
          break;
        }
        r = {std::max(sat_add(r.num, v.den), sat_add(v.num, r.den)), sat_add(r.den, v.den), 0};
        break;
    }
    return std::nullopt;
  }
  std::expected<Value, Error> close(Acc&& a) const {
    Value r = a.value;
    if (a.op == Op::Pow) {
      const std::uint64_t m = magnitude(a.exponent);
      r.num = sat_mul(r.num, m);
      r.den = sat_mul(r.den, m);
      if (a.exponent < 0) std::swap(r.num, r.den);
    }
    // A product or sum whose denominator is one operand's (up to constants) keeps its key.
    r.key = a.op != Op::Pow && a.carrier && !a.several ? *a.carrier : a.id;
    if (r.num > kMaxDenseDegree || r.den > kMaxDenseDegree) return std::unexpected(Absent{});
    return r;
  }
};

// The constant c, built in place: the reader makes one or two per node.
QPoly constant_poly(slong c) {
  QPoly p;
  fmpq_poly_set_si(p.get(), c);
  return p;
}

// r += num/den over the lcm of the denominators: a common factor (a denominator every term
// shares) is not multiplied in once per term. Every zero of either denominator stays one of the
// result's.
void add_over_lcm(Fraction& r, QPoly&& num, QPoly&& den) {
  if (fmpq_poly_equal(r.second.get(), den.get()) != 0) {
    r.first = qpoly_add(r.first, num);
    return;
  }
  const QPoly g = field::qpoly_gcd(r.second, den);
  if (g.degree() <= 0) {
    r.first = qpoly_add(qpoly_mul(r.first, den), qpoly_mul(num, r.second));
    r.second = qpoly_mul(r.second, den);
    return;
  }
  const QPoly a = qpoly_quo(r.second, g), b = qpoly_quo(den, g);  // exact
  r.first = qpoly_add(qpoly_mul(r.first, b), qpoly_mul(num, a));
  r.second = qpoly_mul(r.second, b);
}

// A sum starts at 0/1 and a product at 1/1; each takes its first operand whole (what the arithmetic
// would give) once the limits pass for it.
struct RatFnValues : RatFnShape<Fraction> {
  std::expected<Value, Error> variable(ExprId, const ExprNode&) const {
    return Value{QPoly{mpq_class(0), mpq_class(1)}, constant_poly(1)};
  }
  std::expected<Value, Error> leaf(ExprId, const ExprNode& n) const {
    if (const kernel::Rational* q = n.as<kernel::Rational>())
      return Value{QPoly::constant(q->value), constant_poly(1)};
    if (std::optional<std::int64_t> k = small_integer(n))
      return Value{constant_poly(static_cast<slong>(*k)), constant_poly(1)};
    return std::unexpected(Absent{});
  }
  Value zero() const { return Value{QPoly{}, constant_poly(1)}; }
  Value one() const { return Value{constant_poly(1), constant_poly(1)}; }
  Acc open(Op op, std::int64_t exponent) const {
    if (op == Op::Pow) return Acc{op, exponent, Value{}, true};  // the base, once it is in
    return Acc{op, exponent, Value{constant_poly(op == Op::Mul ? 1 : 0), constant_poly(1)}, true};
  }
  std::optional<Error> fold(Acc& a, Value&& v) const {
    auto& [num, den] = v;
    Fraction& r = a.value;
    const bool first = a.first;
    a.first = false;
    switch (a.op) {
      case Op::Pow: r = std::move(v); break;
      case Op::Mul:
        if (!product_fits(r.first, num) || !product_fits(r.second, den)) return Absent{};
        cancel::check();  // one product of large coefficients can take milliseconds
        if (first) {
          r = std::move(v);
          break;
        }
        r.first = qpoly_mul(r.first, num);
        if (!is_one(den)) r.second = qpoly_mul(r.second, den);
        break;
      case Op::Add:
        if (is_one(den) && is_one(r.second)) {  // polynomials: no products needed
          r.first = first ? std::move(num) : qpoly_add(r.first, num);
          break;
        }
        if (!product_fits(r.first, den) || !product_fits(num, r.second) ||
            !product_fits(r.second, den))
          return Absent{};
        cancel::check();
        if (first) {
          r = std::move(v);
          break;
        }
        add_over_lcm(r, std::move(num), std::move(den));
        break;
    }
    return std::nullopt;
  }
  std::expected<Value, Error> close(Acc&& a) const {
    if (a.op != Op::Pow) return std::move(a.value);
    const std::uint64_t m = magnitude(a.exponent);
    auto& [num, den] = a.value;
    if (a.exponent < 0 && num.degree() < 0) return std::unexpected(Absent{});
    std::optional<QPoly> p = raise(std::move(num), m);
    std::optional<QPoly> q = p ? raise(std::move(den), m) : std::nullopt;
    if (!q) return std::unexpected(Absent{});
    if (a.exponent < 0) std::swap(*p, *q);
    return Value{std::move(*p), std::move(*q)};
  }
};

std::optional<Fraction> read_fraction(ExprId e, ExprId var, const ExprPool& pool) {
  RatFnBounds bounds{{{}, var, pool}};
  if (!conversion::convert(e, pool, bounds)) return std::nullopt;
  RatFnValues values{{{}, var, pool}};
  auto v = conversion::convert(e, pool, values);
  if (!v) return std::nullopt;
  return std::move(*v);
}

}  // namespace

// --- structural tests -------------------------------------------------------------------------

bool expr_is_free_of(ExprId e, ExprId var, const ExprPool& pool) {
  FreeTester free(var, pool);
  return free(e);
}

bool expr_contains(ExprId e, ExprId target, const ExprPool& pool) {
  return !expr_is_free_of(e, target, pool);
}

std::optional<mpq_class> fold_rational(ExprId e, const ExprPool& pool) {
  const ExprNode& n = pool.node(e);
  if (n.kind() != NodeKind::Mul && n.kind() != NodeKind::Pow) return number(n);
  FoldDomain d{{}, pool};
  auto v = conversion::convert(e, pool, d);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// --- conversions ------------------------------------------------------------------------------

std::optional<QPoly> qpoly_from_expr(ExprId e, ExprId var, const ExprPool& pool) {
  if (ConversionMemo<std::optional<QPoly>> memo(ConversionKind::QPoly, e, var, pool); memo)
    return memo.get([&] { return qpoly_from_expr(e, var, pool); });
  QPolyDomain d(var, pool);
  auto v = conversion::convert(e, pool, d);
  if (!v) return std::nullopt;
  return d.polynomial(v->node);
}

std::optional<std::pair<QPoly, QPoly>> fraction_from_expr(ExprId e, ExprId var,
                                                          const ExprPool& pool) {
  if (ConversionMemo<std::optional<Fraction>> memo(ConversionKind::Fraction, e, var, pool); memo)
    return memo.get([&] { return fraction_from_expr(e, var, pool); });
  return read_fraction(e, var, pool);
}

std::optional<RatFn> ratfn_from_expr(ExprId e, ExprId var, const ExprPool& pool) {
  if (ConversionMemo<std::optional<RatFn>> memo(ConversionKind::RatFn, e, var, pool); memo)
    return memo.get([&] { return ratfn_from_expr(e, var, pool); });
  std::optional<Fraction> f = read_fraction(e, var, pool);
  if (!f) return std::nullopt;
  if (is_one(f->second)) return RatFn{std::move(f->first), std::move(f->second)};  // reduced
  return RatFn::make(std::move(f->first), std::move(f->second));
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
