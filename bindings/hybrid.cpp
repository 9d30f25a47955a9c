// corvenna/bindings: hybrid systems, an ODE with discrete events. Nothing here fails after its
// arguments are read; a foreign pool is refused with PoolError before anything is built.
#include "bindings/hybrid.hpp"

#include <fmt/format.h>

#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"
#include "bindings/ode.hpp"

namespace corvenna::bindings {

namespace {

// A reset pair: a tuple of exactly two Exprs.
std::pair<ExprValue, ExprValue> reset_pair(PyObject* item) {
  // Only a tuple or a subclass of it passes: a list is refused with "'list' object cannot be
  // converted to 'PyTuple'".
  if (!PyTuple_Check(item)) glue::raise_conversion_error(item, "PyTuple");
  if (PyTuple_Size(item) != 2)
    glue::raise(PyExc_TypeError, fmt::format("expected tuple of length 2, but got tuple of length {}",
                                             PyTuple_Size(item)));
  // PyTuple_GetItem returns borrowed references, which the tuple keeps alive during the
  // extraction, so no PyRef is needed.
  return {glue::extract_value<ExprBinding>(PyTuple_GetItem(item, 0)),
          glue::extract_value<ExprBinding>(PyTuple_GetItem(item, 1))};
}

PyRef event_repr(Ref<EventBinding>& self) {
  return glue::make_str(fmt::format("Event(name='{}', direction={})", self->event.name,
                                    static_cast<int>(self->event.direction)));
}

PyRef hybrid_repr(Ref<HybridODEBinding>& self) {
  PoolRef pool = borrow_pool(self->pool.get());
  // The display runs with the lock given up, so the pool is borrowed before it, and the Python
  // string is made after it returns.
  return glue::make_str(glue::core([&] { return self->system.display(*pool); }));
}

}  // namespace

// ---- Event --------------------------------------------------------------------------------------

PyRef EventBinding::create(CallArgs& a) {
  std::string name = str_arg(a, 0);
  ExprValue condition = expr_arg(a, 1);
  const std::vector<std::pair<ExprValue, ExprValue>> pairs = glue::extract_list_arg(a, 2, &reset_pair);
  std::vector<std::pair<ExprId, ExprId>> reset_map;
  reset_map.reserve(pairs.size());
  // The event keeps bare ids and one pool, so both sides of each pair must belong to the
  // condition's pool. An empty list is fine and gives an event without resets.
  for (const auto& [var, value] : pairs) {
    require_same_pool(condition, var);
    require_same_pool(condition, value);
    reset_map.emplace_back(var.id, value.id);
  }
  return glue::into_py<EventBinding>(
      EventValue{hybrid::Event::create(name, condition.id, std::move(reset_map)), condition.pool});
}

PyRef EventBinding::rising(Self& self, CallArgs&) {
  // Changes this event in place and returns None, so calls cannot be chained; after both rising()
  // and falling() the later one holds.
  self->event.direction = 1;
  return py_none();
}

PyRef EventBinding::falling(Self& self, CallArgs&) {
  self->event.direction = -1;
  return py_none();
}

void EventBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<EventBinding, &event_repr, Stop::checks>);
}

// ---- HybridODE ----------------------------------------------------------------------------------

PyRef HybridODEBinding::create(CallArgs& a) {
  Ref<ODEBinding> o = glue::borrow_arg<ODEBinding>(a, 0);
  // Starts with no events and takes over the ODE's pool, against which add_event checks later
  // events.
  return glue::into_py<HybridODEBinding>(HybridOdeValue{hybrid::HybridODE{o->ode, {}}, o->pool});
}

PyRef HybridODEBinding::add_event(Self& self, CallArgs& a) {
  Ref<EventBinding> e = glue::borrow_arg<EventBinding>(a, 0);
  // The event's ids mean something only in the pool it was built in.
  if (e->pool.get() != self->pool.get()) raise_pool_error();
  // The enlarged system comes back as a new HybridODE, so the caller has to keep the return value.
  return glue::into_py<HybridODEBinding>(
      HybridOdeValue{hybrid::HybridODE::add_event(self->system, e->event), self->pool});
}

PyRef HybridODEBinding::n_events(Self& self, CallArgs&) {
  return glue::uint_to_py(self->system.events.size());
}

PyRef HybridODEBinding::guards(Self& self, CallArgs&) {
  // The guards are bare ids; the system's pool turns them back into Expr objects.
  return expr_list(self->pool.get(), self->system.guards());
}

void HybridODEBinding::slots(glue::SlotList& s) {
  // Must match hybrid_repr, which gives up the lock through glue::core; Stop::child also lets the
  // display move to a child process.
  s.add(Py_tp_repr,
        &glue::unary_slot<HybridODEBinding, &hybrid_repr, Stop::released | Stop::child>);
}

}  // namespace corvenna::bindings
