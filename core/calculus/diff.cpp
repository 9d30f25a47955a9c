// Symbolic differentiation with a rule log.
//
// The worker is a kernel::walk_post_order visitor. A node is entered once per call (the walk's
// memo answers every later visit without steps), its children are differentiated in the order of
// its rule, and its own step is logged when it finishes, so the step list is the post-order of
// first visits.
#include "core/calculus/diff.hpp"

#include <absl/container/flat_hash_map.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/detail/rule_children.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/id_table.hpp"
#include "core/kernel/walk.hpp"
#include "core/poly/unipoly.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;
using kernel::RewriteStep;

// No pool reaches this id: its last node would need 2^32 slots.
constexpr ExprId kNoId{std::numeric_limits<std::uint32_t>::max()};

// The derivatives found by one `diff` call, by the id of the differentiated node.
using Memo = kernel::IdTable<ExprId, kNoId>;

// ---- the running call, for the primitives' chain rule -------------------------------------------

// A built-in primitive's forward derivative asks for the derivatives of its arguments (diff hands
// it diff_value) while `diff` is finishing the function node. Those arguments were differentiated
// by this very call just before, so their derivatives are in its memo; only their simplified forms
// are new, and each is computed once per call. Recomputing them in a fresh call, as a plain reading
// of the chain rule would, gives the same ids (every node it would intern exists already) but costs
// the whole sub-tree again at every nesting level, which is exponential in the depth. Each of those
// simplifications meets the previous one's result again inside its input; the fixpoint memo shared
// by the call's simplifications lets them skip what an earlier one found settled.
struct DiffContext {
  const ExprPool* pool;
  ExprId var;
  const Memo* memo;
  absl::flat_hash_map<ExprId, ExprId> simplified;
  DiffContext* outer;
  simplify::FixpointMemo settled;
};

thread_local DiffContext* current_context = nullptr;

class ContextScope {
 public:
  explicit ContextScope(DiffContext& ctx) : ctx_(ctx) {
    ctx_.outer = current_context;
    current_context = &ctx_;
  }
  ~ContextScope() { current_context = ctx_.outer; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  DiffContext& ctx_;
};

// ---- the polynomial screen
// ------------------------------------------------------------------------

// Answers, for each node, whether the fast path may convert it: UniPoly::from_expr could succeed on
// it, and the expanded polynomial is small enough to build. The first part is false exactly when
// some node below is one that the conversion refuses whatever else it meets (a foreign symbol, a
// non-integer number, a function or other non-arithmetic node, a power whose exponent is not an
// Integer in [0, 2^32 − 1]); without it every non-polynomial node would run a conversion that
// walks its sub-tree before failing, which makes deep expressions quadratic. The second part
// bounds, from the expression alone, the degree, the number of terms and the bit length of the
// coefficients of the expansion: ((x + 1)^2 + 1)^2 … nested 20 deep is a polynomial of degree 2^20
// with coefficients of millions of bits, whose expansion exhausts memory where the rules give a
// product of 20 factors. A node past the bound takes the rules. A node that passes may still fail
// to convert (an exponent overflow); the rules then apply as for any failure.
class PolyScreen {
 public:
  PolyScreen(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  bool may_convert(ExprId root, const ExprNode& n) {
    // An operand refused on sight refuses the node without a walk or a memo probe: in a tree of
    // functions over several symbols that decides nearly every node asked about.
    Walk w{var_, pool_, known_, sizes_};
    if (w.rejects_here(root, n)) return false;
    // Most other nodes were decided below an earlier one: answer those without starting a walk.
    if (const std::uint32_t k = known_.get(root); k != kUnknown) return sizes_[k].fits();
    return kernel::walk_post_order_reusing(pool_, root, w, unused_, scratch_)->fits();
  }

 private:
  // Past these the expansion is not built: 2^24 coefficients dense, 2^27 bits (16 MB) of
  // coefficients in all, about 8,000 terms of 8,000 bits or a million of a word each.
  static constexpr std::uint64_t kMaxDegree = std::uint64_t{1} << 24;
  static constexpr std::uint64_t kMaxBits = std::uint64_t{1} << 27;
  // Every bound saturates here, far past both limits.
  static constexpr std::uint64_t kCap = std::uint64_t{1} << 62;

  static std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) { return std::min(kCap, a + b); }
  static std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > kCap / a) return kCap;
    return std::min(kCap, a * b);
  }

  // Upper bounds for the expansion of a node: its degree, its number of terms, and the bit length
  // of its coefficients' absolute sum (which bounds every coefficient).
  struct Size {
    bool poly = false;  // the conversion may succeed
    std::uint64_t degree = 0;
    std::uint64_t terms = 1;
    std::uint64_t bits = 1;

    bool fits() const {
      return poly && degree <= kMaxDegree && sat_mul(terms, sat_add(bits, 64)) <= kMaxBits;
    }
  };

  // C(t + k − 1, k), the monomials of a k-th power of t terms, or `cap` once it reaches it.
  static std::uint64_t power_terms(std::uint64_t t, std::uint64_t k, std::uint64_t cap) {
    const std::uint64_t n = sat_add(t, k - 1);
    const std::uint64_t m = std::min(k, t - 1);
    unsigned __int128 c = 1;  // C(n − m + i, i); at least doubles per step while below the cap
    for (std::uint64_t i = 1; i <= m && c < cap; ++i) c = c * (n - m + i) / i;
    return c < cap ? static_cast<std::uint64_t>(c) : cap;
  }

  // Over the children that the conversion reads (operands of Add and Mul, the base of a power),
  // finishing a node as soon as one of them fails.
  static constexpr std::uint32_t kUnknown = std::numeric_limits<std::uint32_t>::max();
  // The bounds of every node decided so far, as positions in `sizes_`.
  using Known = kernel::IdTable<std::uint32_t, kUnknown>;

  struct Walk {
    using Result = Size;
    using Error = std::monostate;
    // The walk's own memo would hash every id; `known` answers a node met again instead.
    static constexpr bool kMemoize = false;
    ExprId var;
    const ExprPool& pool;
    Known& known;
    std::vector<Size>& sizes;

    Size keep(ExprId id, const Size& s) const {
      known.insert(id, static_cast<std::uint32_t>(sizes.size()));
      sizes.push_back(s);
      return s;
    }

    static Size number(const mpz_class& v) {
      return Size{true, 0, 1, std::max<std::uint64_t>(1, mpz_sizeinbase(v.get_mpz_t(), 2))};
    }

    // Whether the conversion refuses the node whatever its children are: a foreign symbol, a
    // non-integer number, a non-arithmetic node, a power whose exponent is not an Integer in
    // [0, 2^32 − 1].
    bool rejects(ExprId id, const ExprNode& n) const {
      switch (n.kind()) {
        case NodeKind::Symbol: return id != var;
        case NodeKind::Integer: case NodeKind::Add: case NodeKind::Mul: return false;
        case NodeKind::Rational: return n.as<kernel::Rational>()->value.get_den() != 1;
        case NodeKind::Pow: {
          const auto* k = pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
          return k == nullptr || k->value < 0 ||
                 k->value > std::numeric_limits<std::uint32_t>::max();
        }
        case NodeKind::Float: case NodeKind::Func: case NodeKind::Piecewise: case NodeKind::RootSum:
        case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
          break;
      }
      return true;
    }

    // Calls f on the operands the conversion reads of a node it does not reject: those of a sum
    // or product, the base of a power; f returns whether to stop.
    template <typename F>
    static bool any_read_operand(const ExprNode& n, F&& f) {
      if (const auto* p = n.as<kernel::Pow>()) return f(p->base);
      const std::size_t count = kernel::child_count(n);
      for (std::size_t i = 0; i < count; ++i) {
        if (f(kernel::child_at(n, i))) return true;
      }
      return false;
    }

    // Whether the node, an operand the conversion reads or one of theirs is rejected, which makes
    // the node no polynomial. Two levels decide most nodes of a non-polynomial tree without a
    // walk: every operand first, as one of them is usually refused on sight, then their own. The
    // second looks into small operands only, so that a wide one shared by many nodes is not read
    // again for each of them (the walk's memo answers it).
    bool rejects_here(ExprId id, const ExprNode& n) const {
      static constexpr std::size_t kNearOperands = 4;
      if (rejects(id, n)) return true;
      if (any_read_operand(n, [&](ExprId c) { return rejects(c, pool.node(c)); })) return true;
      return any_read_operand(n, [&](ExprId c) {
        const ExprNode& cn = pool.node(c);
        return kernel::child_count(cn) <= kNearOperands &&
               any_read_operand(cn, [&](ExprId g) { return rejects(g, pool.node(g)); });
      });
    }

    // The answer of a node decided by itself, or nothing to look at its children.
    std::optional<Size> enter(ExprId id, const ExprNode& n) const {
      if (const std::uint32_t k = known.get(id); k != kUnknown) return sizes[k];
      if (rejects(id, n)) return keep(id, Size{});
      switch (n.kind()) {
        case NodeKind::Symbol: return keep(id, Size{true, 1, 1, 1});
        case NodeKind::Integer: return keep(id, number(n.as<kernel::Integer>()->value));
        case NodeKind::Rational: return keep(id, number(n.as<kernel::Rational>()->value.get_num()));
        default: return std::nullopt;  // Add, Mul, Pow: every other kind was rejected above
      }
    }
    static std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
      return kernel::child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
    }
    static std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                                 const Size& s) {
      if (!s.poly || n.kind() == NodeKind::Pow || i + 1 == kernel::child_count(n)) {
        return std::nullopt;
      }
      return i + 1;
    }
    Size finish(ExprId id, const ExprNode& n, std::span<const Size> kids) const {
      return keep(id, bound(n, kids));
    }
    Size bound(const ExprNode& n, std::span<const Size> kids) const {
      if (kids.empty()) return Size{true, 0, 1, 1};  // the empty sum or product
      if (!kids.back().poly) return Size{};
      Size s{true, 0, 0, 0};
      switch (n.kind()) {
        case NodeKind::Add:
          for (const Size& k : kids) {
            s.degree = std::max(s.degree, k.degree);
            s.terms = sat_add(s.terms, k.terms);
            s.bits = std::max(s.bits, k.bits);
          }
          s.bits = sat_add(s.bits, std::bit_width(kids.size()));
          break;
        case NodeKind::Mul:
          s.terms = 1;
          for (const Size& k : kids) {
            s.degree = sat_add(s.degree, k.degree);
            s.terms = sat_mul(s.terms, k.terms);
            s.bits = sat_add(s.bits, k.bits);
          }
          break;
        default: {  // Pow, with an exponent checked on entry: every other kind was rejected
          const std::uint64_t k =
              pool.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>()->value.get_ui();
          if (k == 0) return Size{true, 0, 1, 1};
          const Size& b = kids[0];
          s.degree = sat_mul(b.degree, k);
          s.terms = b.terms <= 1 ? b.terms : power_terms(b.terms, k, sat_add(s.degree, 1));
          s.bits = sat_mul(b.bits, k);
          break;
        }
      }
      s.terms = std::min(s.terms, sat_add(s.degree, 1));
      return s;
    }
  };

  const ExprPool& pool_;
  ExprId var_;
  Known known_;
  std::vector<Size> sizes_;
  kernel::WalkMemo<Walk> unused_;  // the walk keeps no memo of its own
  kernel::WalkScratch<Walk> scratch_;
};

// ---- the worker ---------------------------------------------------------------------------------

// The functions of one argument that diff differentiates by its own rules.
enum class OwnRule : std::uint8_t { None, Sqrt, Sin, Cos, Exp, Log };

OwnRule own_rule(std::string_view name) {
  if (name.size() == 4) return name == "sqrt" ? OwnRule::Sqrt : OwnRule::None;
  if (name.size() != 3) return OwnRule::None;
  if (name == "sin") return OwnRule::Sin;
  if (name == "cos") return OwnRule::Cos;
  if (name == "exp") return OwnRule::Exp;
  if (name == "log") return OwnRule::Log;
  return OwnRule::None;
}

class Differentiator {
 public:
  using Result = ExprId;
  using Error = DiffError;
  // The walk's own memo would hash every id; `memo_` answers a node met again instead.
  static constexpr bool kMemoize = false;

  Differentiator(ExprPool& pool, ExprId var, std::vector<RewriteStep>& steps, Memo& memo)
      : pool_(pool),
        var_(var),
        var_is_symbol_(pool.is_symbol(var)),
        steps_(steps),
        memo_(memo),
        screen_(pool, var) {}

  // A node met again: its derivative, without a step. A node met for the first time: its
  // derivative when it needs no children, nothing to visit its rule's children, or the error its
  // rule raises before the children are visited.
  std::expected<std::optional<ExprId>, DiffError> enter(ExprId id, const ExprNode& n) {
    if (const ExprId known = memo_.get(id); known != kNoId) return known;
    // A function is visited through its arguments; with the node met again above, this is the
    // walk's most common start, so it is answered before the larger part is called.
    if (n.kind() == NodeKind::Func) return std::nullopt;
    return enter_first(id, n);
  }

  static std::optional<std::size_t> first_child(ExprId, const ExprNode& n) {
    return detail::first_rule_child(n);
  }
  static std::optional<std::size_t> next_child(ExprId, const ExprNode& n, std::size_t i,
                                               const ExprId&) {
    return detail::next_rule_child(n, i);
  }

 private:
  // enter() for a node met for the first time, other than a function.
  [[gnu::noinline]] std::expected<std::optional<ExprId>, DiffError> enter_first(ExprId id,
                                                                                const ExprNode& n) {
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (id == var_) return done(id, pool_.integer_i32(1), "diff_identity");
        return done(id, pool_.integer_i32(0), "diff_const");
      case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: return done(id, pool_.integer_i32(0), "diff_const");
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Pow: case NodeKind::Func:
      case NodeKind::Piecewise: case NodeKind::Predicate: case NodeKind::Forall:
      case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum: break;
    }
    if (const std::optional<ExprId> d = monomial_derivative(n)) {
      return done(id, *d, "diff_univariate_poly");
    }
    // Only sums, products and powers can be polynomials; the screen would say no to the rest.
    const bool arithmetic =
        n.kind() == NodeKind::Add || n.kind() == NodeKind::Mul || n.kind() == NodeKind::Pow;
    if (arithmetic && screen_.may_convert(id, n)) {
      if (auto p = poly::UniPoly::from_expr(id, var_, pool_)) {
        return done(id, p->derivative().to_expr(pool_), "diff_univariate_poly");
      }
    }
    switch (n.kind()) {
      case NodeKind::Add: case NodeKind::Mul: case NodeKind::Func: case NodeKind::Piecewise:
      case NodeKind::RootSum: return std::nullopt;
      case NodeKind::Pow: {
        // The exponent is read before anything else: a symbolic or float exponent fails even
        // where neither side holds the variable.
        const ExprNode& e = pool_.node(n.as<kernel::Pow>()->exp);
        if (const auto* k = e.as<kernel::Integer>()) {
          if (mpz_sgn(k->value.get_mpz_t()) == 0) {
            return done(id, pool_.integer_i32(0), "power_rule_n0");
          }
          return std::nullopt;
        }
        const auto* r = e.as<kernel::Rational>();
        if (r == nullptr) return std::unexpected(DiffError::non_integer_exponent());
        if (r->value == 0) return done(id, pool_.integer_i32(0), "power_rule_n0");
        return std::nullopt;
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
        break;  // the leaves, logic and order terms
    }
    return done(id, pool_.integer_i32(0), "diff_const");
  }

 public:
  // The node's own rule, given the derivatives of its rule's children in visit order.
  std::expected<ExprId, DiffError> finish(ExprId id, const ExprNode& n, std::span<const ExprId> d) {
    switch (n.kind()) {
      case NodeKind::Add: return done(id, pool_.add(IdVec(d.begin(), d.end())), "sum_rule");
      case NodeKind::Mul:
        return done(id, product_rule(n.as<kernel::Mul>()->args, d), "product_rule");
      case NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        // An Integer exponent is its own rational_to_node.
        const bool integer = pool_.kind(p->exp) == NodeKind::Integer;
        if (integer ? pool_.is_one(p->exp) : *pool_.as_rational(p->exp) == 1) {
          return done(id, d[0], "power_rule_n1");
        }
        const ExprId n_node =
            integer ? p->exp : rational_to_node(pool_, *pool_.as_rational(p->exp));
        const ExprId lowered = pool_.pow(p->base, exponent_less_one(pool_, p->exp));
        return done(id, pool_.mul({n_node, lowered, d[0]}), "power_rule");
      }
      case NodeKind::Func: return function_rule(id, *n.as<kernel::Func>(), d);
      case NodeKind::Piecewise: {
        const auto* p = n.as<kernel::Piecewise>();
        std::vector<kernel::Branch> branches;
        branches.reserve(p->branches.size());
        for (std::size_t i = 0; i < p->branches.size(); ++i) {
          branches.emplace_back(p->branches[i].first, d[i]);
        }
        const ExprId dd = d[p->branches.size()];
        return done(id, pool_.piecewise(std::move(branches), dd), "diff_piecewise");
      }
      case NodeKind::RootSum: {
        const auto* r = n.as<kernel::RootSum>();
        return done(id, pool_.root_sum(r->poly, r->var, d[0]), "diff_root_sum");
      }
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Predicate: case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO:
        break;
    }
    return done(id, pool_.integer_i32(0), "diff_const");  // not reached: leaves finish in enter
  }

 private:
  // c·x and x^n (c an integer of a word, 1 ≤ n ≤ 2^24), whose conversion would cost more than
  // the derivative: the nodes the polynomial path makes for them, in its order. For c·x that is
  // c itself; for x^n it is n (the exponent node), then x^(n−1) unless n − 1 is 1, then the
  // product n·x^(n−1), and 1 for x^1. Anything else takes the conversion.
  std::optional<ExprId> monomial_derivative(const ExprNode& n) {
    if (!var_is_symbol_) return std::nullopt;  // the conversion knows only a symbol as variable
    if (const auto* m = n.as<kernel::Mul>()) {
      if (m->args.size() != 2) return std::nullopt;
      const ExprId a = m->args[0], b = m->args[1];
      const ExprId c = a == var_ ? b : b == var_ ? a : var_;
      if (c == var_) return std::nullopt;
      const auto* k = pool_.node(c).as<kernel::Integer>();
      if (k == nullptr || !mpz_fits_slong_p(k->value.get_mpz_t())) return std::nullopt;
      return c;
    }
    if (const auto* p = n.as<kernel::Pow>()) {
      if (p->base != var_) return std::nullopt;
      const auto* k = pool_.node(p->exp).as<kernel::Integer>();
      constexpr long kMaxExponent = long{1} << 24;
      if (k == nullptr || mpz_cmp_si(k->value.get_mpz_t(), 1) < 0 ||
          mpz_cmp_si(k->value.get_mpz_t(), kMaxExponent) > 0) {
        return std::nullopt;
      }
      const long e = mpz_get_si(k->value.get_mpz_t());
      if (e == 1) return pool_.integer_i32(1);
      const ExprId power = e == 2 ? var_ : pool_.pow(var_, pool_.integer_i64(e - 1));
      return pool_.mul({p->exp, power});
    }
    return std::nullopt;
  }

  ExprId done(ExprId id, ExprId d, std::string_view rule) {
    steps_.push_back(RewriteStep{rule, id, d, {}});
    memo_.insert(id, d);
    return d;
  }

  // (f1 ⋯ fn)' = Σ_j f_j' · (the other factors in stored order); terms with f_j' = 0 are kept.
  ExprId product_rule(const IdVec& factors, std::span<const ExprId> d) {
    const std::size_t n = factors.size();
    IdVec terms;
    terms.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
      cancel::tick();  // each term interns a product of n − 1 factors
      if (n == 1) {
        terms.push_back(d[j]);
      } else if (n == 2) {
        terms.push_back(pool_.mul({d[j], factors[1 - j]}));
      } else {
        IdVec others;
        others.reserve(n - 1);
        for (std::size_t i = 0; i < n; ++i) {
          if (i != j) others.push_back(factors[i]);
        }
        const ExprId rest = pool_.mul(std::move(others));
        terms.push_back(pool_.mul({d[j], rest}));
      }
    }
    if (terms.empty()) return pool_.integer_i32(0);
    if (terms.size() == 1) return terms[0];
    return pool_.add(std::move(terms));
  }

  std::expected<ExprId, DiffError> function_rule(ExprId id, const kernel::Func& f,
                                                 std::span<const ExprId> d) {
    const OwnRule rule = f.args.size() == 1 ? own_rule(f.name) : OwnRule::None;
    if (rule != OwnRule::None) {
      const ExprId u = f.args[0];
      const ExprId du = d[0];
      switch (rule) {
        case OwnRule::Sqrt: {
          // (√u)' = u' · (2√u)^−1; √u is the node itself, which interning it again would give.
          const ExprId two = pool_.integer_i32(2);
          const ExprId twice = pool_.mul({two, id});
          const ExprId inv = pool_.pow(twice, pool_.integer_i32(-1));
          return done(id, pool_.mul({du, inv}), "diff_sqrt");
        }
        case OwnRule::Sin: {
          const ExprId c = pool_.func("cos", {u});
          return done(id, pool_.mul({c, du}), "diff_sin");
        }
        case OwnRule::Cos: {
          const ExprId minus = pool_.integer_i32(-1);
          const ExprId s = pool_.func("sin", {u});
          return done(id, pool_.mul({minus, s, du}), "diff_cos");
        }
        case OwnRule::Exp: return done(id, pool_.mul({id, du}), "diff_exp");  // exp(u) is `id`
        case OwnRule::Log:
        case OwnRule::None: break;
      }
      const ExprId inv = pool_.pow(u, pool_.integer_i32(-1));
      return done(id, pool_.mul({du, inv}), "diff_log");
    }
    // The process-wide default registry answers exactly as a freshly built one: registration is
    // deterministic and probes in a private pool, so building one per node would only cost time.
    auto d_arg = [this](ExprId a) { return diff_value(pool_, a, var_); };
    auto r = primitive::GLOBAL_REGISTRY->diff_forward(f.name, f.args, d_arg, pool_);
    if (!r) return std::unexpected(DiffError::unknown_function(f.name));
    return done(id, *r, "diff_primitive_registry");
  }

  ExprPool& pool_;
  ExprId var_;
  bool var_is_symbol_;
  std::vector<RewriteStep>& steps_;
  Memo& memo_;
  PolyScreen screen_;
};

}  // namespace

std::expected<DerivedResult, DiffError> diff(ExprPool& pool, ExprId expr, ExprId var) {
  Memo memo;
  DiffContext ctx{&pool, var,     &memo,
                  {},    nullptr, simplify::FixpointMemo(pool, simplify::default_rule_list())};
  const ContextScope scope(ctx);
  // The nodes below `expr` have smaller ids, so expr + 1 bounds the raw steps, and the simplifier
  // logs one or two more per node: room for three, up to a cap, saves the log's growth copies
  // (the 6,164 steps of a random 5,000-node tree were moved 8,000 times by doubling). A log far
  // below its room gives the spare back, so that a small derivative in a large pool keeps none.
  std::vector<RewriteStep> steps;
  constexpr std::size_t kMaxFirstRoom = 8192;
  steps.reserve(std::min<std::size_t>(3 * (std::size_t{expr.value} + 1), kMaxFirstRoom));
  Differentiator worker(pool, var, steps, memo);
  auto raw = kernel::walk_post_order(pool, expr, worker);
  if (!raw) return std::unexpected(std::move(raw.error()));
  // The simplifier logs its steps after the raw derivative's, in the one vector.
  DerivedResult r = simplify::simplify(*raw, pool, ctx.settled, std::move(steps));
  if (r.steps.capacity() > 4 * r.steps.size() + 64) r.steps.shrink_to_fit();
  return r;
}

std::optional<ExprId> diff_value(ExprPool& pool, ExprId expr, ExprId var) {
  DiffContext* ctx = current_context;
  if (ctx != nullptr && ctx->pool == &pool && ctx->var == var) {
    if (auto it = ctx->simplified.find(expr); it != ctx->simplified.end()) return it->second;
    if (const ExprId d = ctx->memo->get(expr); d != kNoId) {
      // The derivative of an argument is often a number (that of k·x): an atom that no default
      // rule is offered is its own simplified form, and simplifying it would intern nothing.
      if (simplify::settled_atom(pool, d)) return d;
      const ExprId value = simplify::simplify(d, pool, ctx->settled).value;
      ctx->simplified.emplace(expr, value);
      return value;
    }
  }
  auto r = diff(pool, expr, var);
  if (!r) return std::nullopt;
  if (ctx != nullptr && ctx->pool == &pool && ctx->var == var)
    ctx->simplified.emplace(expr, r->value);
  return r->value;
}

ExprId rational_to_node(ExprPool& pool, const mpq_class& value) {
  if (value.get_den() == 1) return pool.integer(value.get_num());
  return pool.rational(value.get_num(), value.get_den());
}

ExprId exponent_less_one(ExprPool& pool, ExprId exp) {
  if (const auto* k = pool.node(exp).as<kernel::Integer>()) {
    const mpz_srcptr v = k->value.get_mpz_t();
    if (mpz_fits_slong_p(v) && mpz_cmp_si(v, std::numeric_limits<long>::min()) > 0) {
      return pool.integer_i64(mpz_get_si(v) - 1);
    }
  }
  return rational_to_node(pool, *pool.as_rational(exp) - 1);
}

}  // namespace corvenna::calculus
