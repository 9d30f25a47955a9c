// corvenna/bindings: integrate and integrate_definite.
#include "bindings/glue/nogil.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/kernel.hpp"
#include "core/integrate/definite.hpp"
#include "core/integrate/integrate.hpp"

namespace corvenna::bindings {

PyRef integrate(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  // An id has meaning only in its own pool, so a variable from another pool is refused with
  // PoolError before the core reads it.
  require_same_pool(e, var);
  kernel::DerivedResult r;
  {
    // The shared borrow lasts for this block only and ends before the result object is built.
    PoolRef pool = borrow_pool(e);
    r = value_or_raise(glue::core([&] { return integrate::integrate(e.id, var.id, *pool); }));
  }
  return build_derived_result(std::move(r), e.pool.get());
}

PyRef integrate_definite(CallArgs& a) {
  ExprValue e = expr_arg(a, 0);
  ExprValue var = expr_arg(a, 1);
  ExprValue lower = expr_arg(a, 2);
  ExprValue upper = expr_arg(a, 3);
  // The bounds are expressions too; checking each against e puts all four ids in one pool.
  for (const ExprValue* v : {&var, &lower, &upper}) require_same_pool(e, *v);
  kernel::DerivedResult r;
  {
    PoolRef pool = borrow_pool(e);
    r = value_or_raise(glue::core([&] { return integrate::integrate_definite(e.id, var.id, lower.id, upper.id, *pool); }));
  }
  // is_derivative stays at its default, false, so the result's variable field carries no meaning.
  return build_derived_result(std::move(r), e.pool.get());
}

}  // namespace corvenna::bindings
