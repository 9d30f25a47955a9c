// corvenna/bindings: diophantine and its result class.
#include "bindings/diophantine.hpp"

#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "core/solver/diophantine.hpp"

namespace corvenna::bindings {

namespace {

// A new handle on None for each caller, so that every unset field and every returned None counts
// its own reference.
PyRef none() { return PyRef::borrow(Py_None); }
// Hands out the stored object itself. That suits the fields holding a single Expr or None; the
// list fields go through the fresh_ helpers, so a caller who edits a returned list does not change
// the record.
PyRef same(const PyRef& r) { return PyRef::borrow(r.get()); }

// A new list or tuple of new references to the stored objects.
PyRef fresh_list(const PyRef& stored) {
  // None has to be caught first, since PySequence_List raises TypeError for an object that cannot
  // be iterated.
  if (stored.get() == Py_None) return none();
  return glue::check(PySequence_List(stored.get()));
}
// Copies two levels. For a stored [[x0, y0], [x1, y1]] the outer list and both pairs are new; a
// plain list copy would still share the inner pairs with the caller.
PyRef fresh_points(const PyRef& stored) {
  if (stored.get() == Py_None) return none();
  const Py_ssize_t n = PyList_Size(stored.get());
  PyRef out = glue::new_list(static_cast<std::size_t>(n));
  // PyList_GetItem lends its reference, so nothing is dropped for it, while PyList_SetItem takes
  // over the one it is given, hence the release().
  for (Py_ssize_t i = 0; i < n; ++i)
    PyList_SetItem(out.get(), i,
                   glue::check(PySequence_List(PyList_GetItem(stored.get(), i))).release());
  return out;
}
// PySequence_Tuple returns an exact tuple as it is, with one more reference. Sharing it is
// harmless because a tuple cannot be changed.
PyRef fresh_tuple(const PyRef& stored) {
  if (stored.get() == Py_None) return none();
  return glue::check(PySequence_Tuple(stored.get()));
}

DiophantineRecord record_of(PyObject* pool_object, const solver::DiophantineSolution& s) {
  auto expr = [&](kernel::ExprId id) { return new_expr(pool_object, id); };
  // Filled by position: the kind, then one none() for each of the eight PyRef fields. A field
  // added to the record needs its own none() here, or it starts as a default PyRef instead of
  // None.
  DiophantineRecord r{
      solver::diophantine_kind(s), none(), none(), none(), none(), none(), none(), none(), none()};
  // At most one branch runs, as get_if gives null for every alternative but the one held. A
  // solution that matches no branch keeps its kind and leaves all other fields None.
  if (const auto* p = std::get_if<solver::ParametricLinear>(&s)) {
    r.parametric = glue::list_of(p->parametric, expr);
    r.parameter = expr(p->parameter);
  } else if (const auto* f = std::get_if<solver::Finite>(&s)) {
    r.points = glue::list_of(f->points, [&](const std::array<kernel::ExprId, 2>& pt) {
      return glue::list_of(pt, expr);
    });
  } else if (const auto* u = std::get_if<solver::PellFundamental>(&s)) {
    r.pell_d = expr(u->d);
    r.fundamental = glue::tuple_of(expr(u->x), expr(u->y));
  } else if (const auto* g = std::get_if<solver::PellGeneralized>(&s)) {
    // Shares pell_d with the fundamental case but leaves fundamental None; its two pairs go to
    // pell_particular and pell_unit.
    r.pell_d = expr(g->d);
    r.pell_n = expr(g->n);
    r.pell_particular = glue::tuple_of(expr(g->particular_x), expr(g->particular_y));
    r.pell_unit = glue::tuple_of(expr(g->unit_x), expr(g->unit_y));
  }
  return r;
}

PyRef diophantine_repr(Ref<DiophantineSolutionBinding>& self) {
  return glue::make_str("DiophantineSolution(kind=\"" + self->kind + "\")");
}

}  // namespace

PyRef DiophantineSolutionBinding::kind(Self& self) { return glue::make_str(self->kind); }
PyRef DiophantineSolutionBinding::parameter(Self& self) { return same(self->parameter); }
PyRef DiophantineSolutionBinding::parametric(Self& self) { return fresh_list(self->parametric); }
PyRef DiophantineSolutionBinding::points(Self& self) { return fresh_points(self->points); }
PyRef DiophantineSolutionBinding::pell_d(Self& self) { return same(self->pell_d); }
PyRef DiophantineSolutionBinding::fundamental(Self& self) { return fresh_tuple(self->fundamental); }
PyRef DiophantineSolutionBinding::pell_n(Self& self) { return same(self->pell_n); }
PyRef DiophantineSolutionBinding::pell_particular(Self& self) {
  return fresh_tuple(self->pell_particular);
}
PyRef DiophantineSolutionBinding::pell_unit(Self& self) { return fresh_tuple(self->pell_unit); }

void DiophantineSolutionBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DiophantineSolutionBinding, &diophantine_repr, Stop::checks>);
}

PyRef diophantine(CallArgs& a) {
  ExprValue equation = expr_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  // Checked before the ids are collected, so the solver gets exactly two of them; one or three
  // variables end here with a ValueError.
  if (vars.size() != 2)
    glue::raise(PyExc_ValueError, "diophantine requires exactly two Expr variables");
  const kernel::IdVec ids = ids_in_pool(vars, equation.pool.get());
  solver::DiophantineSolution solution;
  {
    // The borrow ends with this block, before record_of creates Python objects for the same pool.
    // That is why solution is declared outside.
    PoolRef pool = borrow_pool(equation);
    // The core call runs with the interpreter lock released, so its error is turned into a Python
    // exception only after glue::core has returned.
    solution = value_or_raise(
        glue::core([&] { return solver::diophantine_solve(*pool, equation.id, ids); }));
  }
  return glue::into_py<DiophantineSolutionBinding>(record_of(equation.pool.get(), solution));
}

}  // namespace corvenna::bindings
