// corvenna/bindings: differential-algebraic systems and their index reduction. Failures of the
// reductions are a plain ValueError carrying the core's text.
#include "bindings/dae.hpp"

#include <algorithm>

#include "bindings/entries.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/groebner.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::bindings {

namespace {

using kernel::ExprPool;

// Copies the ids, in list order, from the IdVec that ids_in_pool returns into the std::vector that
// create uses to build a dae::DAE.
std::vector<ExprId> ids_of(const std::vector<ExprValue>& items, PyObject* pool_object) {
  kernel::IdVec ids = ids_in_pool(items, pool_object);
  return {ids.begin(), ids.end()};
}

// A dae::DAE holds ids that mean nothing without their pool, so each DAE handed to Python is
// stored with a reference to it. The system is taken by value: callers move in a fresh one or let
// a stored one be copied.
PyRef new_dae(dae::DAE d, const PyRef& pool) {
  return glue::into_py<DAEBinding>(DaeValue{std::move(d), pool});
}

PyRef dae_repr(Ref<DAEBinding>& self) {
  // The pool is borrowed before glue::core releases the lock and stays borrowed while display
  // reads it. The Python string is made only after core has returned, with the lock held again.
  PoolRef pool = borrow_pool(self->pool.get());
  return glue::make_str("DAE(\n" + glue::core([&] { return self->dae.display(*pool); }) + "\n)");
}

// Null means that the reduction holds the Rosenfeld-Gröbner alternative, and the methods below
// rely on that reading. The pointer refers into `v` and must not outlive it.
const dae::PantelidesResult* pantelides_of(const DaeIndexReductionValue& v) {
  return std::get_if<dae::PantelidesResult>(&v.reduction);
}

PyRef reduction_repr(Ref<DaeIndexReductionBinding>& self) {
  const dae::PantelidesResult* p = pantelides_of(self.value());
  if (p == nullptr) return glue::make_str("DaeIndexReduction(rosenfeld_groebner)");
  return glue::make_str(fmt::format("DaeIndexReduction(pantelides, differentiation_steps={})",
                                    p->differentiation_steps));
}

PyRef rg_repr(Ref<RosenfeldGroebnerResultBinding>& self) {
  return glue::make_str(fmt::format("RosenfeldGroebnerResult(consistent={}, truncated={})",
                                    self->result.consistent, self->result.truncated));
}


// Falls back to GrevLex in three cases: the argument is absent, it is None, or
// parse_monomial_order gives no value for the string. An unrecognised name therefore raises no
// error here.
poly::groebner::MonomialOrder order_arg(const CallArgs& a, std::size_t i) {
  if (a[i] == nullptr || a[i] == Py_None) return poly::groebner::MonomialOrder::GrevLex;
  return poly::groebner::parse_monomial_order(str_arg(a, i))
      .value_or(poly::groebner::MonomialOrder::GrevLex);
}

// The reductions read a derivative for every variable and name the derivative of a non-symbol
// entry "d?/dt", so two such entries would share one symbol: both are refused before any work.
void require_reducible(const dae::DAE& d, const ExprPool& pool) {
  // Only a shortage is refused: two derivatives for three variables raise, three for two pass.
  // DAEBinding::create does not compare the lengths, so the three reduction functions depend on
  // this check.
  if (d.derivatives.size() < d.variables.size())
    glue::raise(PyExc_ValueError,
                fmt::format("DAE has {} derivatives for {} variables: one per variable is needed",
                            d.derivatives.size(), d.variables.size()));
  const auto non_symbols = std::count_if(d.derivatives.begin(), d.derivatives.end(),
                                         [&](ExprId e) { return !pool.is_symbol(e); });
  // A single non-symbol is accepted because its "d?/dt" has nothing to clash with. For derivatives
  // dx, 2*y and y+1 the count is 2 and the system is refused.
  if (non_symbols > 1)
    glue::raise(PyExc_ValueError,
                "DAE has more than one derivative that is not a symbol: their derivatives would "
                "share the name d?/dt");
}

// Unwraps what a reduction returned, moving the value out. It must run after glue::core has
// returned, since raising a Python exception needs the lock. E only has to offer display().
template <class T, class E>
T value_or_raise(std::expected<T, E> r) {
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
  // The time variable's pool is the reference for all three lists, and the new DAE keeps that same
  // pool. List lengths are not compared at this point.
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
  // dae_repr runs display through glue::core, while the other two reprs in this file only format
  // stored fields and use Stop::checks.
  s.add(Py_tp_repr, &glue::unary_slot<DAEBinding, &dae_repr, Stop::released | Stop::child>);
}

// ---- DaeIndexReduction --------------------------------------------------------------------------

PyRef DaeIndexReductionBinding::dae(Self& self, CallArgs&) {
  // The stored system is copied, so each call returns a new DAE object and leaves the reduction
  // unchanged.
  if (const dae::PantelidesResult* p = pantelides_of(self.value())) return new_dae(p->dae, self->pool);
  return new_dae(std::get<diffalg::RosenfeldGroebnerResult>(self->reduction).working_dae, self->pool);
}
PyRef DaeIndexReductionBinding::rosenfeld_groebner_result(Self& self, CallArgs&) {
  const auto* r = std::get_if<diffalg::RosenfeldGroebnerResult>(&self->reduction);
  // After a Pantelides reduction there is no such result, and the caller gets None instead of an
  // exception.
  if (r == nullptr) return PyRef::borrow(Py_None);
  return glue::into_py<RosenfeldGroebnerResultBinding>(RosenfeldGroebnerResultValue{*r, self->pool});
}
PyRef DaeIndexReductionBinding::used_pantelides(Self& self) {
  return py_bool(pantelides_of(self.value()) != nullptr);
}
PyRef DaeIndexReductionBinding::used_rosenfeld_groebner(Self& self) {
  // Uses the same test as used_pantelides, negated, so exactly one of the two properties is true.
  return py_bool(pantelides_of(self.value()) == nullptr);
}
void DaeIndexReductionBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<DaeIndexReductionBinding, &reduction_repr, Stop::checks>);
}

// ---- RosenfeldGroebnerResult --------------------------------------------------------------------

PyRef RosenfeldGroebnerResultBinding::working_dae(Self& self, CallArgs&) {
  return new_dae(self->result.working_dae, self->pool);
}
PyRef RosenfeldGroebnerResultBinding::final_basis(Self& self, CallArgs&) {
  // The basis is optional in the result; its absence is reported as None.
  if (!self->result.final_basis) return PyRef::borrow(Py_None);
  return glue::into_py<GroebnerBasisBinding>(
      GroebnerBasisValue{*self->result.final_basis, {}, self->pool});
}
PyRef RosenfeldGroebnerResultBinding::consistent(Self& self) { return py_bool(self->result.consistent); }
PyRef RosenfeldGroebnerResultBinding::truncated(Self& self) { return py_bool(self->result.truncated); }
PyRef RosenfeldGroebnerResultBinding::prolongation_rounds(Self& self) {
  return glue::uint_to_py(self->result.prolongation_rounds);
}
void RosenfeldGroebnerResultBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<RosenfeldGroebnerResultBinding, &rg_repr, Stop::checks>);
}

// ---- functions ----------------------------------------------------------------------------------

PyRef pantelides(CallArgs& a) {
  Ref<DAEBinding> d = glue::borrow_arg<DAEBinding>(a, 0);
  PoolRef pool = borrow_pool(d->pool.get());
  // Runs with the lock held and before the reduction, so a refused system costs no work.
  require_reducible(d->dae, *pool);
  dae::PantelidesResult r = value_or_raise(glue::core([&] { return dae::pantelides_reduce(d->dae, *pool); }));
  // Only the reduced system is returned; the rest of the result is dropped. It shares the input's
  // pool, which its ids refer to.
  return new_dae(std::move(r.dae), d->pool);
}

PyRef dae_index_reduce(CallArgs& a) {
  Ref<DAEBinding> d = glue::borrow_arg<DAEBinding>(a, 0);
  // Read from the Python argument before the lock is released; the lambda below then uses only C++
  // values.
  const auto order = order_arg(a, 1);
  PoolRef pool = borrow_pool(d->pool.get());
  require_reducible(d->dae, *pool);
  dae::DaeIndexReduction r = value_or_raise(glue::core([&] { return dae::dae_index_reduce(d->dae, *pool, order); }));
  // Keeps the whole result, unlike pantelides, so Python can ask which method was used and fetch
  // its details.
  return glue::into_py<DaeIndexReductionBinding>(DaeIndexReductionValue{std::move(r), d->pool});
}

PyRef rosenfeld_groebner(CallArgs& a) {
  Ref<DAEBinding> d = glue::borrow_arg<DAEBinding>(a, 0);
  const auto order = order_arg(a, 1);
  // Only an absent argument or None selects the default number of rounds; an explicit 0 is passed
  // on as 0.
  const std::uint64_t rounds =
      (a[2] == nullptr || a[2] == Py_None)
          ? diffalg::kDefaultProlongRounds
          : a.convert(2, [](PyObject* o) { return glue::to_u64(o); });
  PoolRef pool = borrow_pool(d->pool.get());
  require_reducible(d->dae, *pool);
  // The lambda captures by reference, so `d`, `pool`, `order` and `rounds` must live until core
  // returns. value_or_raise then turns a failure into a ValueError.
  diffalg::RosenfeldGroebnerResult r =
      value_or_raise(glue::core([&] { return diffalg::rosenfeld_groebner(d->dae, *pool, order, rounds); }));
  return glue::into_py<RosenfeldGroebnerResultBinding>(RosenfeldGroebnerResultValue{std::move(r), d->pool});
}

}  // namespace corvenna::bindings
