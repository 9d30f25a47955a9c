// Symbolic differentiation with a rule log.
//
// The worker walks the expression graph with an explicit stack. A node is entered once per call
// (the memo answers every later visit without steps), its children are differentiated in the
// order of its rule, and its own step is logged when it finishes, so the step list is the
// post-order of first visits.
#include "core/calculus/diff.hpp"

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/poly/unipoly.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {

namespace {

using kernel::ExprNode;
using kernel::IdVec;
using kernel::NodeKind;
using kernel::RewriteStep;

using Memo = absl::flat_hash_map<ExprId, ExprId>;

// ---- the running call, for the primitives' chain rule -------------------------------------------

// A built-in primitive's forward derivative asks for the derivatives of its arguments (through
// diff_value) while `diff` is finishing the function node. Those arguments were differentiated by
// this very call just before, so their derivatives are in its memo; only their simplified forms are
// new, and each is computed once per call. Recomputing them in a fresh call, as a plain reading of
// the chain rule would, gives the same ids (every node it would intern exists already) but costs
// the whole sub-tree again at every nesting level, which is exponential in the depth.
struct DiffContext {
  const ExprPool* pool;
  ExprId var;
  const Memo* memo;
  absl::flat_hash_map<ExprId, ExprId> simplified;
  DiffContext* outer;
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

// ---- the polynomial screen ------------------------------------------------------------------------

// Answers, for each node, whether UniPoly::from_expr could succeed on it: false exactly when some
// node below is one that the conversion refuses whatever else it meets (a foreign symbol, a
// non-integer number, a function or other non-arithmetic node, a power whose exponent is not an
// Integer in [0, 2^32 − 1]). Without it every non-polynomial node would run a conversion that walks
// its sub-tree before failing, which makes deep expressions quadratic. A node the screen passes
// may still fail to convert (an exponent overflow, a result too large); the rules then apply as
// for any failure.
class PolyScreen {
 public:
  PolyScreen(const ExprPool& pool, ExprId var) : pool_(pool), var_(var) {}

  bool may_convert(ExprId root) {
    if (auto it = known_.find(root); it != known_.end()) return it->second;
    stack_.clear();
    if (!push_or_decide(root)) return known_.at(root);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.next == f.count) {
        known_.emplace(f.id, true);
        stack_.pop_back();
        continue;
      }
      const ExprId c = child(f, f.next++);
      if (auto it = known_.find(c); it != known_.end()) {
        if (!it->second) fail_stack();
        continue;
      }
      if (push_or_decide(c)) continue;
      if (!known_.at(c)) fail_stack();
    }
    return known_.at(root);
  }

 private:
  struct Frame {
    ExprId id;
    const ExprNode* node;
    std::uint32_t next;
    std::uint32_t count;
  };

  static ExprId child(const Frame& f, std::uint32_t i) {
    switch (f.node->kind()) {
      case NodeKind::Add: return f.node->as<kernel::Add>()->args[i];
      case NodeKind::Mul: return f.node->as<kernel::Mul>()->args[i];
      default: return f.node->as<kernel::Pow>()->base;
    }
  }

  // Every open frame has a failing descendant: all of them fail.
  void fail_stack() {
    for (const Frame& f : stack_) known_.emplace(f.id, false);
    stack_.clear();
  }

  // Records the answer of a node decided by itself and returns false, or opens its frame and
  // returns true.
  bool push_or_decide(ExprId id) {
    const ExprNode& n = pool_.node(id);
    bool leaf = false;
    switch (n.kind()) {
      case NodeKind::Symbol: leaf = id == var_; break;
      case NodeKind::Integer: leaf = true; break;
      case NodeKind::Rational: leaf = n.as<kernel::Rational>()->value.get_den() == 1; break;
      case NodeKind::Add: {
        const auto& args = n.as<kernel::Add>()->args;
        stack_.push_back({id, &n, 0, static_cast<std::uint32_t>(args.size())});
        return true;
      }
      case NodeKind::Mul: {
        const auto& args = n.as<kernel::Mul>()->args;
        stack_.push_back({id, &n, 0, static_cast<std::uint32_t>(args.size())});
        return true;
      }
      case NodeKind::Pow: {
        const auto* k = pool_.node(n.as<kernel::Pow>()->exp).as<kernel::Integer>();
        if (k != nullptr && k->value >= 0 && k->value <= std::numeric_limits<std::uint32_t>::max()) {
          stack_.push_back({id, &n, 0, 1});
          return true;
        }
        break;
      }
      case NodeKind::Float:
      case NodeKind::Func:
      case NodeKind::Piecewise:
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
    known_.emplace(id, leaf);
    return false;
  }

  const ExprPool& pool_;
  ExprId var_;
  absl::flat_hash_map<ExprId, bool> known_;
  std::vector<Frame> stack_;
};

// ---- the worker ---------------------------------------------------------------------------------

bool is_own_rule_function(std::string_view name) {
  return name == "sqrt" || name == "sin" || name == "cos" || name == "exp" || name == "log";
}

class Differentiator {
 public:
  Differentiator(ExprPool& pool, ExprId var, Memo& memo, std::vector<RewriteStep>& steps)
      : pool_(pool), var_(var), memo_(memo), steps_(steps), screen_(pool, var) {}

  // The derivative of `root` as built (unsimplified); steps are appended to the call's list.
  std::expected<ExprId, DiffError> run(ExprId root) {
    auto first = enter(root);
    if (!first) return std::unexpected(std::move(first.error()));
    if (*first) return **first;
    while (true) {
      Frame& f = stack_.back();
      if (f.next < f.count) {
        const ExprId c = child(f, f.next++);
        auto r = enter(c);
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r) results_.push_back(**r);
        continue;
      }
      auto d = finish(f);
      if (!d) return std::unexpected(std::move(d.error()));
      results_.resize(f.base);
      stack_.pop_back();
      if (stack_.empty()) return *d;
      results_.push_back(*d);
    }
  }

 private:
  struct Frame {
    ExprId id;
    const ExprNode* node;
    std::uint32_t next;
    std::uint32_t count;
    std::size_t base;  // this frame's child derivatives start at results_[base]
  };

  // The children a node's rule differentiates, in order: the operands of Add, Mul and Func, the
  // base of Pow, the branch values then the default of Piecewise, the summand of RootSum.
  static ExprId child(const Frame& f, std::uint32_t i) {
    const ExprNode& n = *f.node;
    switch (n.kind()) {
      case NodeKind::Add: return n.as<kernel::Add>()->args[i];
      case NodeKind::Mul: return n.as<kernel::Mul>()->args[i];
      case NodeKind::Func: return n.as<kernel::Func>()->args[i];
      case NodeKind::Pow: return n.as<kernel::Pow>()->base;
      case NodeKind::Piecewise: {
        const auto* p = n.as<kernel::Piecewise>();
        return i < p->branches.size() ? p->branches[i].second : p->default_;
      }
      default: return n.as<kernel::RootSum>()->expr;
    }
  }

  ExprId done(ExprId id, ExprId d, std::string_view rule) {
    memo_.emplace(id, d);
    steps_.push_back(RewriteStep{rule, id, d, {}});
    return d;
  }

  void open(ExprId id, const ExprNode& n, std::size_t count) {
    stack_.push_back({id, &n, 0, static_cast<std::uint32_t>(count), results_.size()});
  }

  // A node met by the walk: its derivative when it is known or needs no children (nothing in the
  // optional when a frame was opened for it instead), or the error its rule raises before the
  // children are visited.
  std::expected<std::optional<ExprId>, DiffError> enter(ExprId id) {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    const ExprNode& n = pool_.node(id);
    switch (n.kind()) {
      case NodeKind::Symbol:
        if (id == var_) return done(id, pool_.integer_i32(1), "diff_identity");
        return done(id, pool_.integer_i32(0), "diff_const");
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: return done(id, pool_.integer_i32(0), "diff_const");
      default: break;
    }
    if (screen_.may_convert(id)) {
      if (auto p = poly::UniPoly::from_expr(id, var_, pool_)) {
        return done(id, p->derivative().to_expr(pool_), "diff_univariate_poly");
      }
    }
    switch (n.kind()) {
      case NodeKind::Add: open(id, n, n.as<kernel::Add>()->args.size()); return std::nullopt;
      case NodeKind::Mul: open(id, n, n.as<kernel::Mul>()->args.size()); return std::nullopt;
      case NodeKind::Func: open(id, n, n.as<kernel::Func>()->args.size()); return std::nullopt;
      case NodeKind::Pow: {
        // The exponent is read before anything else: a symbolic or float exponent fails even
        // where neither side holds the variable.
        const auto q = pool_.as_rational(n.as<kernel::Pow>()->exp);
        if (!q) return std::unexpected(DiffError::non_integer_exponent());
        if (*q == 0) return done(id, pool_.integer_i32(0), "power_rule_n0");
        open(id, n, 1);
        return std::nullopt;
      }
      case NodeKind::Piecewise:
        open(id, n, n.as<kernel::Piecewise>()->branches.size() + 1);
        return std::nullopt;
      case NodeKind::RootSum: open(id, n, 1); return std::nullopt;
      case NodeKind::Predicate:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO: return done(id, pool_.integer_i32(0), "diff_const");
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: break;
    }
    return done(id, pool_.integer_i32(0), "diff_const");
  }

  std::expected<ExprId, DiffError> finish(const Frame& f) {
    const ExprNode& n = *f.node;
    const ExprId* d = results_.data() + f.base;
    switch (n.kind()) {
      case NodeKind::Add: return done(f.id, pool_.add(IdVec(d, d + f.count)), "sum_rule");
      case NodeKind::Mul: return done(f.id, product_rule(n.as<kernel::Mul>()->args, d), "product_rule");
      case NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        const mpq_class q = *pool_.as_rational(p->exp);
        if (q == 1) return done(f.id, d[0], "power_rule_n1");
        const ExprId n_node = rational_to_node(pool_, q);
        const ExprId lowered = pool_.pow(p->base, rational_to_node(pool_, q - 1));
        return done(f.id, pool_.mul({n_node, lowered, d[0]}), "power_rule");
      }
      case NodeKind::Func: return function_rule(f.id, *n.as<kernel::Func>(), d);
      case NodeKind::Piecewise: {
        const auto* p = n.as<kernel::Piecewise>();
        std::vector<kernel::Branch> branches;
        branches.reserve(p->branches.size());
        for (std::size_t i = 0; i < p->branches.size(); ++i) {
          branches.emplace_back(p->branches[i].first, d[i]);
        }
        const ExprId dd = d[p->branches.size()];
        return done(f.id, pool_.piecewise(std::move(branches), dd), "diff_piecewise");
      }
      case NodeKind::RootSum: {
        const auto* r = n.as<kernel::RootSum>();
        return done(f.id, pool_.root_sum(r->poly, r->var, d[0]), "diff_root_sum");
      }
      default: break;
    }
    return done(f.id, pool_.integer_i32(0), "diff_const");  // not reached: leaves open no frame
  }

  // (f1 ⋯ fn)' = Σ_j f_j' · (the other factors in stored order); terms with f_j' = 0 are kept.
  ExprId product_rule(const IdVec& factors, const ExprId* d) {
    const std::size_t n = factors.size();
    IdVec terms;
    terms.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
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

  std::expected<ExprId, DiffError> function_rule(ExprId id, const kernel::Func& f, const ExprId* d) {
    if (f.args.size() == 1 && is_own_rule_function(f.name)) {
      const ExprId u = f.args[0];
      const ExprId du = d[0];
      if (f.name == "sqrt") {
        // (√u)' = u' · (2√u)^−1
        const ExprId two = pool_.integer_i32(2);
        const ExprId root = pool_.func("sqrt", {u});
        const ExprId twice = pool_.mul({two, root});
        const ExprId inv = pool_.pow(twice, pool_.integer_i32(-1));
        return done(id, pool_.mul({du, inv}), "diff_sqrt");
      }
      if (f.name == "sin") {
        const ExprId c = pool_.func("cos", {u});
        return done(id, pool_.mul({c, du}), "diff_sin");
      }
      if (f.name == "cos") {
        const ExprId minus = pool_.integer_i32(-1);
        const ExprId s = pool_.func("sin", {u});
        return done(id, pool_.mul({minus, s, du}), "diff_cos");
      }
      if (f.name == "exp") {
        const ExprId e = pool_.func("exp", {u});
        return done(id, pool_.mul({e, du}), "diff_exp");
      }
      // log
      const ExprId inv = pool_.pow(u, pool_.integer_i32(-1));
      return done(id, pool_.mul({du, inv}), "diff_log");
    }
    // The process-wide default registry answers exactly as a freshly built one: registration is
    // deterministic and probes in a private pool, so building one per node would only cost time.
    auto r = primitive::GLOBAL_REGISTRY->diff_forward(f.name, f.args, var_, pool_);
    if (!r) return std::unexpected(DiffError::unknown_function(f.name));
    return done(id, *r, "diff_primitive_registry");
  }

  ExprPool& pool_;
  ExprId var_;
  Memo& memo_;
  std::vector<RewriteStep>& steps_;
  PolyScreen screen_;
  std::vector<Frame> stack_;
  std::vector<ExprId> results_;
};

}  // namespace

std::expected<DerivedResult, DiffError> diff(ExprPool& pool, ExprId expr, ExprId var) {
  Memo memo;
  DiffContext ctx{&pool, var, &memo, {}, nullptr};
  const ContextScope scope(ctx);
  std::vector<RewriteStep> steps;
  auto raw = Differentiator(pool, var, memo, steps).run(expr);
  if (!raw) return std::unexpected(std::move(raw.error()));
  DerivedResult s = simplify::simplify(*raw, pool);
  steps.insert(steps.end(), std::make_move_iterator(s.steps.begin()),
               std::make_move_iterator(s.steps.end()));
  return DerivedResult{s.value, std::move(steps)};
}

std::optional<ExprId> diff_value(ExprPool& pool, ExprId expr, ExprId var) {
  DiffContext* ctx = current_context;
  if (ctx != nullptr && ctx->pool == &pool && ctx->var == var) {
    if (auto it = ctx->simplified.find(expr); it != ctx->simplified.end()) return it->second;
    if (auto it = ctx->memo->find(expr); it != ctx->memo->end()) {
      const ExprId value = simplify::simplify(it->second, pool).value;
      ctx->simplified.emplace(expr, value);
      return value;
    }
  }
  auto r = diff(pool, expr, var);
  if (!r) return std::nullopt;
  if (ctx != nullptr && ctx->pool == &pool && ctx->var == var) ctx->simplified.emplace(expr, r->value);
  return r->value;
}

ExprId rational_to_node(ExprPool& pool, const mpq_class& value) {
  if (value.get_den() == 1) return pool.integer(value.get_num());
  return pool.rational(value.get_num(), value.get_den());
}

std::optional<mpq_class> node_to_rational(ExprId id, const ExprPool& pool) {
  return pool.as_rational(id);
}

}  // namespace corvenna::calculus
