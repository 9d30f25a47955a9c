// corvenna/bindings: dsolve, a scalar ODE solved in closed form. Each solution is a dict with
// "y_of_x", "constants" and "method"; a failure is a plain ValueError carrying the core's text.
#include "bindings/entries.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/kernel.hpp"
#include "core/ode/dsolve.hpp"

namespace corvenna::bindings {

using glue::check;
using glue::check_status;

glue::PyRef dsolve(glue::CallArgs& a) {
  ExprValue eq = expr_arg(a, 0);
  ExprValue x = expr_arg(a, 1);
  ExprValue y = expr_arg(a, 2);
  std::vector<ExprValue> derivs = expr_list_arg(a, 3);
  require_same_pool(eq, x);
  require_same_pool(eq, y);
  ode::DsolveProblem p{eq.id, x.id, y.id, {}};
  p.derivs.reserve(derivs.size());
  for (const ExprValue& d : derivs) {
    require_same_pool(eq, d);
    p.derivs.push_back(d.id);
  }
  std::vector<ode::DsolveSolution> sols;
  {
    PoolRef pool = borrow_pool(eq);
    auto r = glue::core([&] { return ode::dsolve_dispatch(p, *pool); });
    if (!r) glue::raise(PyExc_ValueError, r.error().message());
    sols = std::move(*r);
  }
  PyObject* po = eq.pool.get();
  return glue::list_of(sols, [&](const ode::DsolveSolution& sol) {
    PyRef d = check(PyDict_New());
    check_status(PyDict_SetItemString(d.get(), "y_of_x", new_expr(po, sol.y_of_x).get()));
    check_status(PyDict_SetItemString(d.get(), "constants", expr_list(po, sol.constants).get()));
    check_status(PyDict_SetItemString(d.get(), "method", glue::make_str(sol.method).get()));
    return d;
  });
}

}  // namespace corvenna::bindings
