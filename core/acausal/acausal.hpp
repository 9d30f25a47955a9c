// corvenna/acausal: acausal electrical component models that flatten into a DAE.
//
// A Component has named ports, each a potential ("{port}.v") and a flow ("{port}.i") symbol, and
// its constitutive equations (each read as expression = 0) over them, with its state variables
// and their derivative symbols. An AcausalSystem collects components and connections between
// ports; `flatten` gathers every equation, adds a potential and a flow equation per connection,
// and lists each port variable (and each state) once with its derivative symbol. Every symbol is
// commutative with domain Real; the pool is held beside the system by its owner.
//
//   AcausalSystem sys;
//   sys.add_component(voltage_source_component("V1", vs, pool));
//   sys.add_component(resistor_component("R1", r, pool));
//   sys.connect(*sys.components[0].port("V1.p"), *sys.components[1].port("R1.p"));
//   dae::DAE d = sys.flatten(t, pool);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dae/dae.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::acausal {

using kernel::ExprId;
using kernel::ExprPool;

// ---- types -------------------------------------------------------------------------------------

struct Port {
  std::string name;  // the full name, such as "R1.p"
  ExprId potential{};
  ExprId flow{};
  bool operator==(const Port&) const = default;
};

struct Component {
  std::string name;
  std::vector<Port> ports;           // in creation order
  std::vector<ExprId> equations;     // each read as expression = 0
  std::vector<ExprId> state_vars;
  std::vector<ExprId> derivatives;   // entry i: the derivative symbol of state i

  // ---- construction (each takes the component by value and hands it back grown) ----
  [[nodiscard]] static Component create(std::string_view name);
  [[nodiscard]] static Component with_port(Component c, Port port);
  [[nodiscard]] static Component with_equation(Component c, ExprId equation);
  [[nodiscard]] static Component with_state(Component c, ExprId state, ExprId derivative);

  // ---- queries ----
  // The first port whose name equals `full_name` byte for byte ("R1.p", not "p"); none else.
  [[nodiscard]] const Port* port(std::string_view full_name) const;

  bool operator==(const Component&) const = default;
};

struct Connection {
  Port port_a;
  Port port_b;
  bool operator==(const Connection&) const = default;
};

struct AcausalSystem {
  std::vector<Component> components;    // in the order added
  std::vector<Connection> connections;  // in the order connected

  void add_component(Component c);
  // Records copies of both ports; nothing is checked (membership, distinctness, repetition).
  void connect(const Port& a, const Port& b);

  // The DAE over `time_var`: each component's equations, then per connection a − b of the
  // potentials and the sum of the flows. Variables: per component, each port's potential then
  // flow, then its states, each listed once (a linear search) with its derivative symbol ("d{}/dt"
  // of the name for port variables, the component's own for states). The system is unchanged.
  [[nodiscard]] dae::DAE flatten(ExprId time_var, ExprPool& pool) const;

  bool operator==(const AcausalSystem&) const = default;
};

// ---- factories ---------------------------------------------------------------------------------

// The port `name` with its symbols interned in the order potential "{name}.v", flow "{name}.i".
[[nodiscard]] Port make_port(std::string_view name, ExprPool& pool);

// Ports N.p and N.n, and the equation v_p − v_n − V = 0.
[[nodiscard]] Component voltage_source_component(std::string_view name, ExprId voltage,
                                                 ExprPool& pool);
// Ports N.p and N.n, and the equation v_p − v_n − R·i_p = 0 (only the flow of N.p occurs).
[[nodiscard]] Component resistor_component(std::string_view name, ExprId resistance,
                                           ExprPool& pool);
// Ports N.p and N.n, the state "N.vc" with derivative "dN.vc/dt", and the equations
// C·dvc − i_p = 0 and vc − (v_p − v_n) = 0.
[[nodiscard]] Component capacitor_component(std::string_view name, ExprId capacitance,
                                            ExprPool& pool);

}  // namespace corvenna::acausal
