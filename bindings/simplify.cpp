// corvenna/bindings: the simplify family, user rules, pattern matching and substitution.
#include <expected>
#include <string>

#include "bindings/glue/nogil.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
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
    r = glue::core([&] { return Entry(e.id, *pool); });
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
PyRef simplify_clifford_orthogonal(CallArgs& a) {
  return simplify_entry<&simplify::simplify_clifford_orthogonal>(a);
}

// simplify_with(expr, rules): exactly the user rules, budget 100, no expansion, under the
// runaway guard. A rule's ids mean something only in the pool it was made in, so a rule of another
// pool is refused.
PyRef simplify_with(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  std::vector<RuleValue> rules = glue::extract_value_list_arg<RewriteRuleBinding>(a, 1);
  std::vector<pattern::PatternRule> patterns;
  patterns.reserve(rules.size());
  for (const RuleValue& r : rules) {
    if (r.pool.get() != e.pool.get()) raise_pool_error();
    patterns.push_back(r.rule);
  }
  std::expected<kernel::DerivedResult, simplify::RunawayError> result;
  std::string refusal;
  {
    PoolRef pool = borrow_pool(e);
    result = glue::core([&] {
      return simplify::simplify_with(e.id, *pool, pattern::user_rules(patterns),
                                     simplify::SimplifyConfig{}, simplify::RunawayGuard{});
    });
    if (!result) refusal = result.error().message(*pool);
  }
  if (!result) glue::raise(PyExc_ValueError, refusal);
  return build_derived_result(std::move(*result), e.pool.get());
}

PyRef make_rule(CallArgs& a) {
  ExprValue lhs = expr_arg(a, 0);
  ExprValue rhs = expr_arg(a, 1);
  require_same_pool(lhs, rhs);
  return glue::into_py<RewriteRuleBinding>(
      RuleValue{pattern::make_rule(lhs.id, rhs.id), std::move(lhs.pool)});
}

PyRef match_pattern(CallArgs& a) {
  ExprValue pattern_expr = expr_arg(a, 0);
  ExprValue e = expr_arg(a, 1);
  const bool wildcards = a.has(2) ? bool_arg(a, 2) : true;
  require_same_pool(pattern_expr, e);
  std::vector<pattern::Bindings> matches;
  {
    PoolRef pool = borrow_pool(e);
    matches = glue::core(
        [&] { return pattern::match_pattern(pattern_expr.id, e.id, *pool, wildcards); });
  }
  PyObject* const P = e.pool.get();
  // A match per term of a wide sum is hundreds of thousands of dicts, made with the lock held:
  // the pace runs the signal handlers and lets other threads have the lock for a moment.
  glue::LockedPace pace;
  return glue::list_of(matches, [&](const pattern::Bindings& b) {
    pace.step();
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
  const ExprId result = glue::core(
      [&] { return kernel::subs_cleanup(kernel::substitute(e.id, map, *pool), *pool); });
  return new_expr(e.pool.get(), result);
}

}  // namespace corvenna::bindings
