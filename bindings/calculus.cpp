// corvenna/bindings: differentiation: diff, diff_forward and grad.
#include "bindings/glue/nogil.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/kernel.hpp"
#include "core/calculus/diff.hpp"

namespace corvenna::bindings {

namespace {

// The core routine is a template argument, so both entries below share the argument order, the
// pool check and the result building.
template <auto Differentiate>
PyRef derivative_entry(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  // Must come before the call: Differentiate gets a single pool, so var.id would otherwise be
  // looked up in a pool it does not belong to.
  require_same_pool(e, var);
  kernel::DerivedResult r;
  {
    // The inner block ends this borrow before the Python result is built from the same pool.
    PoolRef pool = borrow_pool(e);
    r = value_or_raise(glue::core([&] { return Differentiate(*pool, e.id, var.id); }));
  }
  return build_derived_result(std::move(r), e.pool.get(), /*is_derivative=*/true, var.id);
}

}  // namespace

PyRef diff(CallArgs& a) { return derivative_entry<&calculus::diff>(a); }
PyRef diff_forward(CallArgs& a) { return derivative_entry<&calculus::diff_forward>(a); }

// grad(expr, vars): every partial derivative in one reverse sweep; the list follows `vars`.
PyRef grad(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  // Reduces the variables to bare ids, tied to the pool of the expression, because the core sweep
  // takes one pool.
  const kernel::IdVec ids = ids_in_pool(vars, e.pool.get());
  std::vector<ExprId> partials;
  {
    PoolRef pool = borrow_pool(e);
    partials = value_or_raise(glue::core([&] {
      return calculus::grad(*pool, e.id, std::span<const ExprId>(ids.data(), ids.size()));
    }));
  }
  return expr_list(e.pool.get(), partials);
}

}  // namespace corvenna::bindings
