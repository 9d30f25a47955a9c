// corvenna/bindings: sums, products and the WZ-pair check. The sums and products answer a
// DerivedResult with one step; a failure raises SumError or ProductError with its code.
#include "bindings/glue/nogil.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/kernel.hpp"
#include "core/sum/gosper.hpp"
#include "core/sum/product.hpp"

namespace corvenna::bindings {

namespace {

// (expr, k) or (expr, k, lo, hi): every expression of one pool.
template <class F>
glue::PyRef derived_call(glue::CallArgs& a, std::size_t count, F&& op) {
  ExprValue e = expr_arg(a, 0);
  ExprId ids[4] = {e.id, {}, {}, {}};
  for (std::size_t i = 1; i < count; ++i) {
    ExprValue v = expr_arg(a, i);
    require_same_pool(e, v);
    ids[i] = v.id;
  }
  kernel::DerivedResult r;
  {
    PoolRef pool = borrow_pool(e);
    r = value_or_raise(glue::core([&] { return op(ids, *pool); }));
  }
  return build_derived_result(std::move(r), e.pool.get());
}

}  // namespace

glue::PyRef sum_indefinite(glue::CallArgs& a) {
  return derived_call(a, 2, [](const ExprId* x, kernel::ExprPool& p) {
    return sum::sum_indefinite(x[0], x[1], p);
  });
}
glue::PyRef sum_definite(glue::CallArgs& a) {
  return derived_call(a, 4, [](const ExprId* x, kernel::ExprPool& p) {
    return sum::sum_definite(x[0], x[1], x[2], x[3], p);
  });
}
glue::PyRef product_indefinite(glue::CallArgs& a) {
  return derived_call(a, 2, [](const ExprId* x, kernel::ExprPool& p) {
    return sum::product_indefinite(x[0], x[1], p);
  });
}
glue::PyRef product_definite(glue::CallArgs& a) {
  return derived_call(a, 4, [](const ExprId* x, kernel::ExprPool& p) {
    return sum::product_definite(x[0], x[1], x[2], x[3], p);
  });
}

glue::PyRef verify_wz_pair(glue::CallArgs& a) {
  ExprValue f = expr_arg(a, 0);
  ExprValue g = expr_arg(a, 1), n = expr_arg(a, 2), k = expr_arg(a, 3);
  for (const ExprValue* v : {&g, &n, &k}) require_same_pool(f, *v);
  bool ok = false;
  {
    PoolRef pool = borrow_pool(f);
    ok = sum::verify_wz_pair(f.id, g.id, n.id, k.id, *pool);
  }
  return py_bool(ok);
}

}  // namespace corvenna::bindings
