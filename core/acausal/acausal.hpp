// corvenna/acausal: acausal electrical component models that flatten into a DAE.
//
// A Component has named ports, each a potential ("{port}.v") and a flow ("{port}.i") symbol, and
// its constitutive equations (each read as expression = 0) over them, with its state variables
// and their derivative symbols; a flow counts what enters the component at that port. An
// AcausalSystem collects components and connections between ports; the ports that connections
// join form the nodes of the network. `flatten` gathers every equation, equates the potentials
// of each node and balances its flows, and lists each port variable (and each state) once with
// its derivative symbol. Every symbol is commutative with domain Real; the pool is held beside
// the system by its owner.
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
  // Records copies of both ports; nothing is checked (membership, distinctness, repetition). A
  // connection within one node already (repeated, or of a port with itself) adds nothing.
  void connect(const Port& a, const Port& b);

  // The DAE over `time_var`, as many equations as variables for a network of the factories'
  // components: each component's equations; then per connection that joins two nodes, in order,
  // a − b of the potentials; then per node, in the order of its first port (connections' ports
  // first, then the components'), the sum of its ports' flows (a lone port's flow alone). In each
  // connected part of the network the node at the last port of its first component is the
  // reference: its potential, zero, stands in place of its balance, which the other balances
  // imply as long as every component passes its current through (i_p + i_n = 0).
  // Variables: per component, each port's potential then flow, then its states, each listed once
  // with its derivative symbol ("d{}/dt" of the name for port variables, the component's own for
  // states). The system is unchanged.
  [[nodiscard]] dae::DAE flatten(ExprId time_var, ExprPool& pool) const;

  bool operator==(const AcausalSystem&) const = default;
};

// ---- factories ---------------------------------------------------------------------------------

// Each two-terminal component ends its equations with i_p + i_n = 0: the current entering at N.p
// leaves at N.n.
//
// Ports N.p and N.n, and the equations v_p − v_n − V = 0 and i_p + i_n = 0.
[[nodiscard]] Component voltage_source_component(std::string_view name, ExprId voltage,
                                                 ExprPool& pool);
// Ports N.p and N.n, and the equations v_p − v_n − R·i_p = 0 and i_p + i_n = 0.
[[nodiscard]] Component resistor_component(std::string_view name, ExprId resistance,
                                           ExprPool& pool);
// Ports N.p and N.n, the state "N.vc" with derivative "dN.vc/dt", and the equations
// C·dvc − i_p = 0, vc − (v_p − v_n) = 0 and i_p + i_n = 0.
[[nodiscard]] Component capacitor_component(std::string_view name, ExprId capacitance,
                                            ExprPool& pool);

}  // namespace corvenna::acausal
