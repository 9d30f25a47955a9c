// corvenna/bindings: the Port, Component and AcausalSystem classes of component models. Each keeps
// the Python ExprPool its symbols live in; a system takes components, ports and a time variable of
// its own pool only.
#pragma once

#include "bindings/kernel.hpp"
#include "core/acausal/acausal.hpp"

namespace corvenna::bindings {

// Symbols inside the port belong to one expression pool, so the payload carries that pool's
// reference beside it and the two must be set together.
struct PortValue {
  acausal::Port port;
  PyRef pool;
};

// Same pairing as PortValue: a component taken apart from its pool reference would leave its
// symbols with no pool to be read against.
struct ComponentValue {
  acausal::Component component;
  PyRef pool;
};

// One pool reference serves the whole system, which is why whatever is added, connected or used as
// time variable has to come from that pool.
struct AcausalSystemValue {
  acausal::AcausalSystem system;
  PyRef pool;
};

struct PortBinding {
  using Payload = PortValue;
  // A constexpr reference needs a constant expression naming an object of static storage, so the
  // lookup by class name is settled while compiling and costs nothing at run time.
  static constexpr const glue::ClassInfo& info = class_info("Port");
  using Self = Ref<PortBinding>;
  static PyRef potential(Self& self);
  static PyRef flow(Self& self);
  static PyRef name(Self& self);
  // Each row holds the address of a static function declared above, so a new getter needs both its
  // declaration and a row here.
  static constexpr glue::Getter<PortBinding> getters[] = {
      {.name = "potential", .get = &potential, .stop = Stop::checks},
      {.name = "flow", .get = &flow, .stop = Stop::checks},
      {.name = "name", .get = &name, .stop = Stop::checks},
  };
};

struct ComponentBinding {
  using Payload = ComponentValue;
  static constexpr const glue::ClassInfo& info = class_info("Component");
  using Self = Ref<ComponentBinding>;
  static PyRef name(Self& self);
  static PyRef n_equations(Self& self, CallArgs& a);
  static PyRef n_ports(Self& self, CallArgs& a);
  static PyRef ports(Self& self, CallArgs& a);
  static PyRef port(Self& self, CallArgs& a);
  // No row names a borrow mode, so all four take the default of glue::Method, unlike the two
  // methods of AcausalSystemBinding that ask for an exclusive borrow.
  static constexpr glue::Method<ComponentBinding> methods[] = {
      {.name = "n_equations",
       .signature = "($self)",
       .doc = "Number of constitutive equations contributed by this component.",
       .body = &n_equations, .stop = Stop::checks},
      {.name = "n_ports",
       .signature = "($self)",
       .doc = "Number of external connection ports.",
       .body = &n_ports, .stop = Stop::checks},
      {.name = "ports", .signature = "($self)", .doc = "All ports, in declaration order.",
       .body = &ports, .stop = Stop::checks},
      {.name = "port",
       .signature = "($self, name)",
       .doc = "Look up a port by its full name (e.g. `\"R1.p\"`), or `None` if absent.",
       .body = &port, .stop = Stop::checks},
  };
  static constexpr glue::Getter<ComponentBinding> getters[] = {{.name = "name", .get = &name,
                                                                .stop = Stop::checks}};
  // Of the three bindings here, this is the one that declares a slots hook.
  static void slots(glue::SlotList& s);
};

struct AcausalSystemBinding {
  using Payload = AcausalSystemValue;
  static constexpr const glue::ClassInfo& info = class_info("AcausalSystem");
  using Self = Ref<AcausalSystemBinding>;
  static PyRef add_component(Self& self, CallArgs& a);
  static PyRef connect(Self& self, CallArgs& a);
  static PyRef flatten(Self& self, CallArgs& a);
  // The two methods that change the system ask for an exclusive borrow. The third, flatten, keeps
  // the default borrow and is the one row in these classes with Stop::released instead of
  // Stop::checks.
  static constexpr glue::Method<AcausalSystemBinding> methods[] = {
      {.name = "add_component",
       .signature = "($self, component)",
       .doc = "Add a component (e.g. from :func:`resistor`, :func:`capacitor`,\n"
              ":func:`voltage_source`) to the system.",
       .body = &add_component,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
      {.name = "connect",
       .signature = "($self, port_a, port_b)",
       .doc = "Connect two ports: they join one node, whose ports share one potential\n"
              "and whose flows sum to zero.",
       .body = &connect,
       .borrow = glue::Borrow::Exclusive, .stop = Stop::checks},
      {.name = "flatten",
       .signature = "($self, time_var)",
       .doc = "Flatten the component equations and those of the nodes into a :class:`DAE`.",
       .body = &flatten, .stop = Stop::released},
  };
  // Takes the Python arguments and returns the whole payload by value, system and pool reference
  // together. Port and Component declare no such hook; components come from functions such as
  // those named in the add_component text.
  static Payload construct(CallArgs& a);
};

}  // namespace corvenna::bindings
