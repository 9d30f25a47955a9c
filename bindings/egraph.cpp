// corvenna/bindings: the e-graph simplifier: EgraphConfig, simplify_egraph, simplify_egraph_with.
#include "bindings/egraph.hpp"

#include <cstdint>
#include <optional>

#include "bindings/entries.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"

namespace corvenna::bindings {

namespace {

using simplify::egraph::EgraphConfig;

std::uint64_t u64_arg(const CallArgs& a, std::size_t i) { return a.convert(i, &glue::to_u64); }

// None, or an unsigned 64-bit int.
std::optional<std::uint64_t> optional_u64_arg(const CallArgs& a, std::size_t i) {
  // An omitted argument and an explicit None mean the same here. Plain u64_arg has no such case
  // and passes None on to the integer conversion.
  if (!a.has(i) || a[i] == Py_None) return std::nullopt;
  return u64_arg(a, i);
}

// Tests whether a value is present, not whether it is nonzero: a limit of 0 comes back as 0, and
// only an empty optional becomes None.
PyRef optional_u64_to_py(const std::optional<std::uint64_t>& v) {
  return v ? glue::uint_to_py(*v) : py_none();
}

}  // namespace

// Converted in signature order, so the first bad argument is the one reported.
EgraphConfigBinding::Payload EgraphConfigBinding::construct(CallArgs& a) {
  // Starts from the core's defaults. The iteration counts and the flags overwrite them only when
  // the argument was given.
  EgraphConfig c;
  if (a.has(0)) c.shrink_iters = u64_arg(a, 0);
  if (a.has(1)) c.explore_iters = u64_arg(a, 1);
  if (a.has(2)) c.const_fold_iters = u64_arg(a, 2);
  // Assigned without a has() test, unlike the counts above: leaving out a limit stores an empty
  // optional, whatever the core's default holds.
  c.node_limit = optional_u64_arg(a, 3);
  c.iter_limit = optional_u64_arg(a, 4);
  if (a.has(5)) c.include_trig_rules = bool_arg(a, 5);
  if (a.has(6)) c.include_log_exp_rules = bool_arg(a, 6);
  if (a.has(7)) c.disjoint_schedule = bool_arg(a, 7);
  return c;
}

PyRef EgraphConfigBinding::shrink_iters(Self& self) { return glue::uint_to_py(self->shrink_iters); }
PyRef EgraphConfigBinding::explore_iters(Self& self) {
  return glue::uint_to_py(self->explore_iters);
}
PyRef EgraphConfigBinding::const_fold_iters(Self& self) {
  return glue::uint_to_py(self->const_fold_iters);
}
PyRef EgraphConfigBinding::node_limit(Self& self) { return optional_u64_to_py(self->node_limit); }
PyRef EgraphConfigBinding::iter_limit(Self& self) { return optional_u64_to_py(self->iter_limit); }
PyRef EgraphConfigBinding::include_trig_rules(Self& self) {
  return py_bool(self->include_trig_rules);
}
PyRef EgraphConfigBinding::include_log_exp_rules(Self& self) {
  return py_bool(self->include_log_exp_rules);
}
PyRef EgraphConfigBinding::disjoint_schedule(Self& self) {
  return py_bool(self->disjoint_schedule);
}

PyRef simplify_egraph(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  kernel::DerivedResult r;
  {
    // The pool is borrowed only for the core call; r lives outside the block so that the result
    // can be wrapped after the borrow has ended.
    PoolRef pool = borrow_pool(e);
    r = glue::core([&] { return simplify::egraph::egraph_simplify_default(e.id, *pool); });
  }
  return build_derived_result(std::move(r), e.pool.get());
}

PyRef simplify_egraph_with(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  // This Ref has to outlive the core call, which reads the configuration through config.value()
  // while the interpreter lock is released.
  Ref<EgraphConfigBinding> config = glue::borrow_arg<EgraphConfigBinding>(a, 1);
  kernel::DerivedResult r;
  {
    PoolRef pool = borrow_pool(e);
    r = glue::core([&] {
      // The cost measure is fixed to term size; the Python configuration has no field that selects
      // another.
      return simplify::egraph::egraph_simplify_with(e.id, *pool, config.value(),
                                                    cost::TermSizeCost{});
    });
  }
  return build_derived_result(std::move(r), e.pool.get());
}

}  // namespace corvenna::bindings
