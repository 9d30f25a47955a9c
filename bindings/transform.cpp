// corvenna/bindings: the six integral transforms. Each takes three expressions of one pool and
// returns the transformed expression; a failure is a plain ValueError carrying the core's text.
// The work runs without the interpreter lock and stops on Ctrl-C.
#include "bindings/glue/nogil.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/kernel.hpp"
#include "core/transform/fourier.hpp"
#include "core/transform/laplace.hpp"
#include "core/transform/ztransform.hpp"

namespace corvenna::bindings {

namespace {

template <class F>
glue::PyRef transform_call(glue::CallArgs& a, F&& op) {
  ExprValue f = expr_arg(a, 0);
  ExprValue from = expr_arg(a, 1);
  ExprValue to = expr_arg(a, 2);
  require_same_pool(f, from);
  require_same_pool(f, to);
  kernel::ExprId id;
  {
    PoolRef pool = borrow_pool(f);
    id = value_or_raise(glue::core([&] { return op(f.id, from.id, to.id, *pool); }));
  }
  return new_expr(f.pool.get(), id);
}

}  // namespace

glue::PyRef laplace_transform(glue::CallArgs& a) {
  return transform_call(a, transform::laplace_transform);
}
glue::PyRef inverse_laplace_transform(glue::CallArgs& a) {
  return transform_call(a, transform::inverse_laplace_transform);
}
glue::PyRef fourier_transform(glue::CallArgs& a) {
  return transform_call(a, transform::fourier_transform);
}
glue::PyRef inverse_fourier_transform(glue::CallArgs& a) {
  return transform_call(a, transform::inverse_fourier_transform);
}
glue::PyRef z_transform(glue::CallArgs& a) { return transform_call(a, transform::z_transform); }
glue::PyRef inverse_z_transform(glue::CallArgs& a) {
  return transform_call(a, transform::inverse_z_transform);
}

}  // namespace corvenna::bindings
