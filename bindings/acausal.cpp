// corvenna/bindings: component models and their factories. A system works in the pool given to
// its constructor; components, ports and time variables of another pool are refused with
// PoolError before the system changes.
#include "bindings/acausal.hpp"

#include <fmt/format.h>

#include "bindings/dae.hpp"
#include "bindings/entries.hpp"
#include "bindings/errors.hpp"
#include "bindings/glue/lists.hpp"
#include "bindings/glue/nogil.hpp"

namespace corvenna::bindings {

namespace {

using glue::check;
using glue::check_status;

PyRef new_port(const acausal::Port& p, const PyRef& pool) {
  return glue::into_py<PortBinding>(PortValue{p, pool});
}

PyRef component_repr(Ref<ComponentBinding>& self) {
  const acausal::Component& c = self->component;
  // {:?} writes the name as a quoted literal with backslash escapes.
  return glue::make_str(fmt::format("Component(name={:?}, n_ports={}, n_equations={})",
                                    std::string_view(c.name), c.ports.size(), c.equations.size()));
}

void require_own_pool(const PyRef& pool, const PyRef& system_pool) {
  if (pool.get() != system_pool.get()) raise_pool_error();
}

// The result dict of a factory: name, n_equations, n_ports and the component, in that order.
template <acausal::Component (*Make)(std::string_view, ExprId, kernel::ExprPool&)>
PyRef make_component(CallArgs& a) {
  const std::string name = str_arg(a, 0);
  const ExprValue value = expr_arg(a, 1);
  acausal::Component c;
  {
    PoolRef pool = borrow_pool(value);
    c = Make(name, value.id, *pool);
  }
  PyRef out = check(PyDict_New());
  auto put = [&](const char* key, const PyRef& item) {
    check_status(PyDict_SetItemString(out.get(), key, item.get()));
  };
  put("name", glue::make_str(name));
  put("n_equations", glue::uint_to_py(c.equations.size()));
  put("n_ports", glue::uint_to_py(c.ports.size()));
  put("component", glue::into_py<ComponentBinding>(ComponentValue{std::move(c), value.pool}));
  return out;
}

}  // namespace

// ---- Port ---------------------------------------------------------------------------------------

PyRef PortBinding::potential(Self& self) { return new_expr(self->pool.get(), self->port.potential); }
PyRef PortBinding::flow(Self& self) { return new_expr(self->pool.get(), self->port.flow); }
PyRef PortBinding::name(Self& self) { return glue::make_str(self->port.name); }

// ---- Component ----------------------------------------------------------------------------------

PyRef ComponentBinding::name(Self& self) { return glue::make_str(self->component.name); }
PyRef ComponentBinding::n_equations(Self& self, CallArgs&) {
  return glue::uint_to_py(self->component.equations.size());
}
PyRef ComponentBinding::n_ports(Self& self, CallArgs&) {
  return glue::uint_to_py(self->component.ports.size());
}
PyRef ComponentBinding::ports(Self& self, CallArgs&) {
  return glue::list_of(self->component.ports,
                       [&](const acausal::Port& p) { return new_port(p, self->pool); });
}
PyRef ComponentBinding::port(Self& self, CallArgs& a) {
  const std::string name = str_arg(a, 0);
  const acausal::Port* p = self->component.port(name);
  return p == nullptr ? py_none() : new_port(*p, self->pool);
}
void ComponentBinding::slots(glue::SlotList& s) {
  s.add(Py_tp_repr, &glue::unary_slot<ComponentBinding, &component_repr, Stop::checks>);
}

// ---- AcausalSystem ------------------------------------------------------------------------------

AcausalSystemValue AcausalSystemBinding::construct(CallArgs& a) {
  PyRef pool = a.convert(0, [](PyObject* o) {
    (void)glue::borrow<ExprPoolBinding>(o);  // an ExprPool, or the conversion error
    return PyRef::borrow(o);
  });
  return AcausalSystemValue{{}, std::move(pool)};
}

PyRef AcausalSystemBinding::add_component(Self& self, CallArgs& a) {
  Ref<ComponentBinding> c = glue::borrow_arg<ComponentBinding>(a, 0);
  require_own_pool(c->pool, self->pool);
  self->system.add_component(c->component);
  return py_none();
}

PyRef AcausalSystemBinding::connect(Self& self, CallArgs& a) {
  Ref<PortBinding> pa = glue::borrow_arg<PortBinding>(a, 0);
  Ref<PortBinding> pb = glue::borrow_arg<PortBinding>(a, 1);
  require_own_pool(pa->pool, self->pool);
  require_own_pool(pb->pool, self->pool);
  self->system.connect(pa->port, pb->port);
  return py_none();
}

PyRef AcausalSystemBinding::flatten(Self& self, CallArgs& a) {
  const ExprValue t = expr_arg(a, 0);
  require_pool(t, self->pool.get());
  dae::DAE d;
  {
    PoolRef pool = borrow_pool(self->pool.get());
    d = glue::core([&] { return self->system.flatten(t.id, *pool); });
  }
  return glue::into_py<DAEBinding>(DaeValue{std::move(d), self->pool});
}

// ---- factories ----------------------------------------------------------------------------------

PyRef resistor(CallArgs& a) { return make_component<&acausal::resistor_component>(a); }
PyRef capacitor(CallArgs& a) { return make_component<&acausal::capacitor_component>(a); }
PyRef voltage_source(CallArgs& a) { return make_component<&acausal::voltage_source_component>(a); }

}  // namespace corvenna::bindings
