// corvenna/bindings: the simplify family, user rules, pattern matching and substitution.
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/subs.hpp"
#include "core/pattern/match.hpp"
#include "core/pattern/rule.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/special_lists.hpp"

namespace corvenna::bindings {

using glue::check;

namespace {

// One simplify entry over `expr`, returned as a DerivedResult (no derivative).
template <kernel::DerivedResult (*Entry)(ExprId, kernel::ExprPool&)>
PyRef simplify_entry(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  kernel::DerivedResult r;
  {
    PoolRef pool = borrow_pool(e);
    r = Entry(e.id, *pool);
  }
  return build_derived_result(std::move(r), e.pool.get());
}

}  // namespace

PyRef simplify_default(CallArgs& a) { return simplify_entry<&simplify::simplify>(a); }
// The sequential work of simplify: same list, same budget, same steps.
PyRef simplify_par(CallArgs& a) { return simplify_entry<&simplify::simplify>(a); }
// The whole default list, so the value and steps of simplify.
PyRef collect_like_terms(CallArgs& a) { return simplify_entry<&simplify::simplify>(a); }
PyRef simplify_expanded(CallArgs& a) { return simplify_entry<&simplify::simplify_expanded>(a); }
PyRef simplify_trig(CallArgs& a) { return simplify_entry<&simplify::simplify_trig>(a); }
PyRef simplify_log_exp(CallArgs& a) { return simplify_entry<&simplify::simplify_log_exp>(a); }
PyRef simplify_pauli(CallArgs& a) { return simplify_entry<&simplify::simplify_pauli>(a); }
PyRef simplify_clifford_orthogonal(CallArgs& a) { return simplify_entry<&simplify::simplify_clifford_orthogonal>(a); }

namespace {

// Calls f(child) for every child id of the node, of every kind.
template <class F>
void for_each_child(const kernel::ExprNode& node, F&& f) {
  std::visit(
      [&](const auto& p) {
        using T = std::decay_t<decltype(p)>;
        using namespace kernel;
        if constexpr (std::is_same_v<T, Add> || std::is_same_v<T, Mul> || std::is_same_v<T, Func> ||
                      std::is_same_v<T, Predicate>) {
          for (ExprId c : p.args) f(c);
        } else if constexpr (std::is_same_v<T, Pow>) {
          f(p.base), f(p.exp);
        } else if constexpr (std::is_same_v<T, Piecewise>) {
          for (const Branch& b : p.branches) f(b.first), f(b.second);
          f(p.default_);
        } else if constexpr (std::is_same_v<T, Forall> || std::is_same_v<T, Exists>) {
          f(p.var), f(p.body);
        } else if constexpr (std::is_same_v<T, BigO>) {
          f(p.arg);
        } else if constexpr (std::is_same_v<T, RootSum>) {
          f(p.poly), f(p.var), f(p.expr);
        }
      },
      node.data);
}

// Visits the distinct nodes below `root` (root included) whose id is at least `floor`, without
// recursion; stops early when visit returns true. Children have smaller ids than their parents,
// so a node below `floor` cannot contain a node at or above it.
template <class F>
bool walk_distinct(ExprId root, const kernel::ExprPool& pool, ExprId floor, F&& visit) {
  absl::flat_hash_set<ExprId> seen{root};
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (visit(id)) return true;
    for_each_child(pool.node(id), [&](ExprId c) {
      if (c >= floor && seen.insert(c).second) stack.push_back(c);
    });
  }
  return false;
}

std::size_t distinct_nodes(ExprId root, const kernel::ExprPool& pool) {
  std::size_t n = 0;
  walk_distinct(root, pool, ExprId{0}, [&](ExprId) { return ++n, false; });
  return n;
}

// Whether `target` occurs strictly below `id`.
bool strictly_contains(ExprId id, ExprId target, const kernel::ExprPool& pool) {
  return id != target && walk_distinct(id, pool, target, [&](ExprId c) { return c == target; });
}

// User rules run unbounded otherwise: a rule whose right side contains its left side's match (a
// lone wildcard a -> a + 1) grows the expression at every firing, and the engine's per-node cap
// still lets the work multiply from pass to pass until memory runs out. So a user rule that
// rewrites an expression into a larger one containing it is refused at its first such firing (it
// would fire on that copy again, without end), and the rules of one call may fire at most
// kFiringsPerNode times per node of the input (plus a fixed allowance) before the call is refused.
constexpr std::size_t kFiringAllowance = 1000;
constexpr std::size_t kFiringsPerNode = 10;

struct RunawayRules {
  std::string message;
};

class GuardedRule final : public simplify::SimplifyRule {
 public:
  GuardedRule(const pattern::PatternRule& rule, std::size_t& firings_left) noexcept
      : rule_(rule), firings_left_(firings_left) {}

  std::string_view name() const noexcept override { return rule_.name(); }

  std::optional<simplify::RuleRewrite> apply(ExprId expr, kernel::ExprPool& pool) const override {
    std::optional<simplify::RuleRewrite> r = rule_.apply(expr, pool);
    if (!r.has_value()) return r;
    if (strictly_contains(r->value, expr, pool)) {
      throw RunawayRules{fmt::format(
          "simplify_with: a rule rewrote {} into {}, which contains it, so it would fire without end",
          kernel::to_plain(expr, pool), kernel::to_plain(r->value, pool))};
    }
    if (firings_left_ == 0) {
      throw RunawayRules{"simplify_with: the rules keep rewriting without settling (firing budget spent)"};
    }
    --firings_left_;
    return r;
  }

 private:
  const pattern::PatternRule& rule_;
  std::size_t& firings_left_;
};

}  // namespace

// simplify_with(expr, rules): exactly the user rules, budget 100, no expansion. A rule's ids
// mean something only in the pool it was made in, so a rule of another pool is refused.
PyRef simplify_with(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  std::vector<RuleValue> rules = glue::extract_value_list_arg<RewriteRuleBinding>(a, 1);
  std::vector<pattern::PatternRule> patterns;
  patterns.reserve(rules.size());
  for (const RuleValue& r : rules) {
    if (r.pool.get() != e.pool.get()) raise_pool_error();
    patterns.push_back(r.rule);
  }
  kernel::DerivedResult result;
  {
    PoolRef pool = borrow_pool(e);
    std::size_t firings_left = kFiringAllowance + kFiringsPerNode * distinct_nodes(e.id, *pool);
    simplify::RuleList list;
    list.reserve(patterns.size());
    for (const pattern::PatternRule& r : patterns) list.push_back(std::make_unique<GuardedRule>(r, firings_left));
    try {
      result = simplify::simplify_with(e.id, *pool, list, simplify::SimplifyConfig{});
    } catch (const RunawayRules& stop) {
      glue::raise(PyExc_ValueError, stop.message);
    }
  }
  return build_derived_result(std::move(result), e.pool.get());
}

PyRef make_rule(CallArgs& a) {
  ExprValue lhs = expr_arg(a, 0);
  ExprValue rhs = expr_arg(a, 1);
  require_same_pool(lhs, rhs);
  return glue::into_py<RewriteRuleBinding>(RuleValue{pattern::make_rule(lhs.id, rhs.id), std::move(lhs.pool)});
}

PyRef match_pattern(CallArgs& a) {
  ExprValue pattern_expr = expr_arg(a, 0);
  ExprValue e = expr_arg(a, 1);
  const bool wildcards = a.has(2) ? bool_arg(a, 2) : true;
  require_same_pool(pattern_expr, e);
  std::vector<pattern::Bindings> matches;
  {
    PoolRef pool = borrow_pool(e);
    matches = pattern::match_pattern(pattern_expr.id, e.id, *pool, wildcards);
  }
  PyObject* const P = e.pool.get();
  return glue::list_of(matches, [&](const pattern::Bindings& b) {
    PyRef dict = check(PyDict_New());
    for (const auto& [name, id] : b) {
      PyRef key = glue::make_str(name);
      PyRef value = new_expr(P, id);
      glue::check_status(PyDict_SetItem(dict.get(), key.get(), value.get()));
    }
    return dict;
  });
}

// subs(expr, mapping): one simultaneous replacement, then the clean-up of decided predicates.
PyRef subs(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  PyObject* mapping = a.convert(1, [](PyObject* o) {
    if (!PyDict_Check(o)) glue::raise_conversion_error(o, "PyDict");
    return o;
  });
  // A snapshot of the items: converting a key runs Python code (str()), which may change the dict.
  PyRef items = check(PyDict_Items(mapping));
  const Py_ssize_t n = PyList_Size(items.get());
  kernel::SubsMap map;
  map.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    const ExprId key = coerce_expr_like_to_id(e.pool.get(), PyTuple_GetItem(item, 0));
    const ExprId value = coerce_expr_like_to_id(e.pool.get(), PyTuple_GetItem(item, 1));
    map.insert_or_assign(key, value);
  }
  PoolRef pool = borrow_pool(e);
  const ExprId replaced = kernel::substitute(e.id, map, *pool);
  return new_expr(e.pool.get(), kernel::subs_cleanup(replaced, *pool));
}

}  // namespace corvenna::bindings
