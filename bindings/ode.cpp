// corvenna/bindings: explicit ODE systems, lowering, series solutions, sensitivity and adjoint
// systems. Failures of the ODE operations are OdeError; those of series_solve a plain ValueError.
#include "bindings/ode.hpp"

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/limits.hpp"
#include "core/ode/series.hpp"

namespace corvenna::bindings {

namespace {

using glue::check;
using glue::check_status;
using kernel::ExprPool;

// OrderTooLarge has no catalogue code: it is a refused argument, raised as ValueError.
template <class T>
T ode_or_raise(std::expected<T, ode::OdeError> r) {
  // The value is moved out, so a system's id vectors are handed on rather than copied.
  if (r) return std::move(*r);
  if (r.error().kind == ode::OdeError::Kind::OrderTooLarge)
    glue::raise(PyExc_ValueError, r.error().message());
  // This call has to leave by throwing: no return follows it, and on failure there is no T to give
  // back.
  ode_error_to_py_err(std::move(r.error()));
}

// Shared by `construct` and the static method `new`, so both accept the same arguments and fail in
// the same way.
OdeValue build_ode(CallArgs& a) {
  std::vector<ExprValue> states = expr_list_arg(a, 0);
  std::vector<ExprValue> rhs = expr_list_arg(a, 1);
  // The time variable's pool is the reference: both lists are turned into ids against it, it is
  // the one borrowed for the core, and the result keeps it.
  ExprValue t = expr_arg(a, 2);
  kernel::IdVec s_ids = ids_in_pool(states, t.pool.get());
  kernel::IdVec r_ids = ids_in_pool(rhs, t.pool.get());
  PoolRef pool = borrow_pool(t);
  ode::ODE o = ode_or_raise(ode::ODE::create(std::vector<ExprId>(s_ids.begin(), s_ids.end()),
                                             std::vector<ExprId>(r_ids.begin(), r_ids.end()),
                                             t.id, *pool));
  // The pool object is stored beside the system because the ids in it can only be read together
  // with that pool.
  return OdeValue{std::move(o), t.pool};
}

// Turns Python expressions into plain ids of `pool_object`, copied from the kernel's IdVec into
// the std::vector that the sensitivity and adjoint builders are given.
std::vector<ExprId> ids_of(const std::vector<ExprValue>& items, PyObject* pool_object) {
  kernel::IdVec ids = ids_in_pool(items, pool_object);
  return {ids.begin(), ids.end()};
}

// The pool is borrowed before glue::core because the lambda runs with the interpreter lock
// released and so must not touch Python objects. The frame is added and the Python string made
// once the lock is held again.
PyRef ode_repr(Ref<ODEBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  return glue::make_str("ODE(\n" + glue::core([&] { return self->ode.display(*pool); }) + "\n)");
}

// Reads two stored counts and no expression, so no pool is borrowed. With original_dim 2 and
// n_params 3 the text is "SensitivitySystem(dim=2, n_params=3)".
PyRef sensitivity_repr(Ref<SensitivitySystemBinding>& self) {
  return glue::make_str(fmt::format("SensitivitySystem(dim={}, n_params={})", self->original_dim,
                                    self->n_params));
}

// PyDict_SetItemString takes its own reference to the value, so callers may pass a temporary,
// whose reference is dropped when the statement ends.
void dict_put(PyObject* d, const char* key, const PyRef& value) {
  check_status(PyDict_SetItemString(d, key, value.get()));
}

// Keeps the order of `qs`, so the list index is the index in the vector; an empty vector gives an
// empty list. PyList_Append takes its own reference, so each temporary number can be released at
// once.
PyRef rationals_list(const std::vector<mpq_class>& qs) {
  PyRef list = check(PyList_New(0));
  for (const mpq_class& q : qs) check_status(PyList_Append(list.get(), rational_to_py_number(q).get()));
  return list;
}

}  // namespace

// `pool_object` must be the pool the ids of `o` belong to; nothing here checks it. The caller
// keeps its own reference.
PyRef new_ode(ode::ODE o, PyObject* pool_object) {
  return glue::into_py<ODEBinding>(OdeValue{std::move(o), PyRef::borrow(pool_object)});
}

// ---- ODE ----------------------------------------------------------------------------------------

OdeValue ODEBinding::construct(CallArgs& a) { return build_ode(a); }
PyRef ODEBinding::create(CallArgs& a) { return glue::into_py<ODEBinding>(build_ode(a)); }

// Both expressions must come from this system's pool, since only their ids are passed on and an id
// from another pool would name an unrelated node. The result is a new ODE object on the same pool.
PyRef ODEBinding::with_ic(Self& self, CallArgs& a) {
  ExprValue var = expr_arg(a, 0);
  ExprValue value = expr_arg(a, 1);
  require_pool(var, self->pool.get());
  require_pool(value, self->pool.get());
  return glue::into_py<ODEBinding>(
      OdeValue{ode::ODE::with_ic(self->ode, var.id, value.id), self->pool});
}
// The order is the number of state variables, not the highest derivative in an equation: a system
// with states [y, v] gives 2.
PyRef ODEBinding::order(Self& self, CallArgs&) { return glue::uint_to_py(self->ode.state_vars.size()); }
PyRef ODEBinding::is_autonomous(Self& self, CallArgs&) {
  PoolRef pool = borrow_pool(self->pool.get());
  return check(PyBool_FromLong(self->ode.is_autonomous(*pool) ? 1 : 0));
}
PyRef ODEBinding::state_vars(Self& self, CallArgs&) {
  return expr_list(self->pool.get(), self->ode.state_vars);
}
PyRef ODEBinding::rhs(Self& self, CallArgs&) { return expr_list(self->pool.get(), self->ode.rhs); }
PyRef ODEBinding::derivatives(Self& self, CallArgs&) {
  return expr_list(self->pool.get(), self->ode.derivatives);
}
PyRef ODEBinding::simplify_rhs(Self& self, CallArgs&) {
  // Declared outside the block so that the result outlives the pool borrow, which ends before
  // into_py creates the Python object.
  ode::ODE o;
  {
    PoolRef pool = borrow_pool(self->pool.get());
    o = self->ode.simplify_rhs(*pool);
  }
  return glue::into_py<ODEBinding>(OdeValue{std::move(o), self->pool});
}
void ODEBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<ODEBinding, &ode_repr, Stop::released | Stop::child>);
}

// ---- SensitivitySystem --------------------------------------------------------------------------

PyRef SensitivitySystemBinding::extended_ode(Self& self) {
  // Copies the stored system, so each read of the attribute makes a separate ODE object while this
  // one keeps its own.
  return glue::into_py<ODEBinding>(OdeValue{self->extended_ode, self->pool});
}
PyRef SensitivitySystemBinding::original_dim(Self& self) { return glue::uint_to_py(self->original_dim); }
PyRef SensitivitySystemBinding::n_params(Self& self) { return glue::uint_to_py(self->n_params); }
void SensitivitySystemBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<SensitivitySystemBinding, &sensitivity_repr, Stop::checks>);
}

// ---- module functions ---------------------------------------------------------------------------

PyRef lower_to_first_order(CallArgs& a) {
  ExprValue var = expr_arg(a, 0);
  ExprValue rhs = expr_arg(a, 1);
  // Arguments are converted in position order, so when several are bad the first one is reported.
  const std::uint64_t order = a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  ExprValue t = expr_arg(a, 3);
  // Everything is compared with the pool of `var`, which is then the one borrowed and the one the
  // new ODE keeps.
  require_same_pool(var, rhs);
  require_same_pool(var, t);
  PoolRef pool = borrow_pool(var);
  ode::ODE o = ode_or_raise(ode::ODE::lower_to_first_order(var.id, rhs.id, order, t.id, *pool));
  return new_ode(std::move(o), var.pool.get());
}

PyRef series_solve(CallArgs& a) {
  ExprValue x = expr_arg(a, 0);
  ExprValue p = expr_arg(a, 1);
  ExprValue q = expr_arg(a, 2);
  ExprValue r = expr_arg(a, 3);
  ExprValue x0 = expr_arg(a, 4);
  const std::uint64_t order = a.convert(5, [](PyObject* o) { return glue::to_u64(o); });
  // Pointers are listed so that the expressions, each holding a reference to its pool, are not
  // copied for the check.
  for (const ExprValue* e : {&p, &q, &r, &x0}) require_same_pool(x, *e);
  PyObject* pool_object = x.pool.get();
  PoolRef pool = borrow_pool(x);
  // The lambda uses only ids, the order and the borrowed pool, never a Python object, because the
  // lock is released while it runs.
  auto res = glue::core([&] { return ode::series_solve_core(x.id, p.id, q.id, r.id, x0.id, order, *pool); });
  if (!res) glue::raise(PyExc_ValueError, res.error().message());
  PyRef out = check(PyDict_New());
  dict_put(out.get(), "kind", glue::make_str(res->regular_singular ? "regular_singular" : "ordinary"));
  dict_put(out.get(), "order", glue::uint_to_py(res->order));
  dict_put(out.get(), "x0", new_expr(pool_object, x0.id));
  PyRef sols = check(PyList_New(0));
  // One dict for each solution, in the core's order. If a step throws, the PyRefs release the
  // partly built dicts and lists.
  for (const ode::SeriesSolution& s : res->solutions) {
    PyRef d = check(PyDict_New());
    dict_put(d.get(), "exponent", rational_to_py_number(s.exponent));
    dict_put(d.get(), "coeffs", rationals_list(s.coeffs));
    // The key is present even without a logarithmic part; its value is then None.
    dict_put(d.get(), "log_coeff",
             s.log ? rational_to_py_number(s.log->log_coeff) : PyRef::borrow(Py_None));
    // Building the expression needs the pool again, so the borrow taken for the solve must last
    // through this loop.
    dict_put(d.get(), "expr",
             new_expr(pool_object, ode::series_solution_to_expr(s, x.id, x0.id, order, *pool)));
    check_status(PyList_Append(sols.get(), d.get()));
  }
  dict_put(out.get(), "solutions", sols);
  return out;
}

// An ODE and a list of expressions of its pool, handed to `build` while the pool is borrowed.
template <class F>
PyRef with_ode_and_list(CallArgs& a, F&& build) {
  // `o` stays borrowed until `build` returns, which keeps valid the reference to its value passed
  // below.
  Ref<ODEBinding> o = glue::borrow_arg<ODEBinding>(a, 0);
  const std::vector<ExprId> ids = ids_of(expr_list_arg(a, 1), o->pool.get());
  PoolRef pool = borrow_pool(o->pool.get());
  return build(o.value(), ids, *pool);
}

PyRef sensitivity_system(CallArgs& a) {
  return with_ode_and_list(a, [](const OdeValue& o, const std::vector<ExprId>& ids, ExprPool& pool) {
    // ode_or_raise stands outside glue::core, so a failure becomes a Python exception only after
    // the lock is back.
    ode::SensitivitySystem s =
        ode_or_raise(glue::core([&] { return ode::sensitivity_system_build(o.ode, ids, pool); }));
    return glue::into_py<SensitivitySystemBinding>(
        SensitivitySystemValue{std::move(s.extended_ode), o.pool, s.original_dim, s.n_params});
  });
}

// Same path as sensitivity_system, but the result is a plain ODE object on the input's pool; only
// the `ode` member of the core's result is passed on.
PyRef adjoint_system(CallArgs& a) {
  return with_ode_and_list(a, [](const OdeValue& o, const std::vector<ExprId>& ids, ExprPool& pool) {
    ode::AdjointSystem s =
        ode_or_raise(glue::core([&] { return ode::adjoint_system_build(o.ode, ids, pool); }));
    return new_ode(s.ode, o.pool.get());
  });
}

}  // namespace corvenna::bindings
