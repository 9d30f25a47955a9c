// corvenna/bindings: differential-algebraic systems and their index reduction. Failures of the
// reductions are a plain ValueError carrying the core's text.
#include "bindings/dae.hpp"

#include <algorithm>

#include "bindings/entries.hpp"
#include "bindings/glue/lists.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::bindings {

namespace {

using kernel::ExprPool;

std::vector<ExprId> ids_of(const std::vector<ExprValue>& items, PyObject* pool_object) {
  kernel::IdVec ids = ids_in_pool(items, pool_object);
  return {ids.begin(), ids.end()};
}

PyRef new_dae(dae::DAE d, const PyRef& pool) {
  return glue::into_py<DAEBinding>(DaeValue{std::move(d), pool});
}

PyRef dae_repr(Ref<DAEBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  return glue::make_str("DAE(\n" + self->dae.display(*pool) + "\n)");
}

PyRef reduction_repr(Ref<DaeIndexReductionBinding>& self) {
  return glue::make_str(fmt::format("DaeIndexReduction(pantelides, differentiation_steps={})",
                                    self->pantelides.differentiation_steps));
}

// The reductions read a derivative for every variable and name the derivative of a non-symbol
// entry "d?/dt", so two such entries would share one symbol: both are refused before any work.
void require_reducible(const dae::DAE& d, const ExprPool& pool) {
  if (d.derivatives.size() < d.variables.size())
    glue::raise(PyExc_ValueError,
                fmt::format("DAE has {} derivatives for {} variables: one per variable is needed",
                            d.derivatives.size(), d.variables.size()));
  const auto non_symbols = std::count_if(d.derivatives.begin(), d.derivatives.end(),
                                         [&](ExprId e) { return !pool.is_symbol(e); });
  if (non_symbols > 1)
    glue::raise(PyExc_ValueError,
                "DAE has more than one derivative that is not a symbol: their derivatives would "
                "share the name d?/dt");
}

dae::PantelidesResult reduce_or_raise(const DaeValue& v) {
  PoolRef pool = borrow_pool(v.pool.get());
  require_reducible(v.dae, *pool);
  auto r = dae::pantelides_reduce(v.dae, *pool);
  if (!r) glue::raise(PyExc_ValueError, r.error().display());
  return std::move(*r);
}

}  // namespace

// ---- DAE ----------------------------------------------------------------------------------------

PyRef DAEBinding::create(CallArgs& a) {
  std::vector<ExprValue> eqs = expr_list_arg(a, 0);
  std::vector<ExprValue> vars = expr_list_arg(a, 1);
  std::vector<ExprValue> derivs = expr_list_arg(a, 2);
  ExprValue t = expr_arg(a, 3);
  dae::DAE d{ids_of(eqs, t.pool.get()), ids_of(vars, t.pool.get()), ids_of(derivs, t.pool.get()),
             t.id, std::nullopt};
  return new_dae(std::move(d), t.pool);
}

PyRef DAEBinding::n_equations(Self& self, CallArgs&) {
  return glue::uint_to_py(self->dae.equations.size());
}
PyRef DAEBinding::n_variables(Self& self, CallArgs&) {
  return glue::uint_to_py(self->dae.variables.size());
}
void DAEBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DAEBinding, &dae_repr>);
  s.add(Py_tp_str, &glue::unary_slot<DAEBinding, &dae_repr>);
}

// ---- DaeIndexReduction --------------------------------------------------------------------------

PyRef DaeIndexReductionBinding::dae(Self& self, CallArgs&) {
  return new_dae(self->pantelides.dae, self->pool);
}
PyRef DaeIndexReductionBinding::rosenfeld_groebner_result(Self&, CallArgs&) {
  return PyRef::borrow(Py_None);
}
PyRef DaeIndexReductionBinding::used_pantelides(Self&) { return PyRef::borrow(Py_True); }
PyRef DaeIndexReductionBinding::used_rosenfeld_groebner(Self&) { return PyRef::borrow(Py_False); }
void DaeIndexReductionBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DaeIndexReductionBinding, &reduction_repr>);
  s.add(Py_tp_str, &glue::unary_slot<DaeIndexReductionBinding, &reduction_repr>);
}

// ---- functions ----------------------------------------------------------------------------------

PyRef pantelides(CallArgs& a) {
  Ref<DAEBinding> d = glue::borrow_arg<DAEBinding>(a, 0);
  dae::PantelidesResult r = reduce_or_raise(d.value());
  return new_dae(std::move(r.dae), d->pool);
}

PyRef dae_index_reduce(CallArgs& a) {
  Ref<DAEBinding> d = glue::borrow_arg<DAEBinding>(a, 0);
  if (a[1] != nullptr && a[1] != Py_None) (void)str_arg(a, 1);  // the fallback's order
  dae::PantelidesResult r = reduce_or_raise(d.value());
  return glue::into_py<DaeIndexReductionBinding>(DaeIndexReductionValue{std::move(r), d->pool});
}

}  // namespace corvenna::bindings
