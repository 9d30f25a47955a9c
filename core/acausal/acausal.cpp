// corvenna/acausal: component factories, connections and flattening into a DAE. Each factory
// makes its nodes in a fixed order (ports, states, then equations), which fixes the new ids.
#include "core/acausal/acausal.hpp"

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/kernel/pool.hpp"

namespace corvenna::acausal {

namespace {

using kernel::Domain;

ExprId neg(ExprId e, ExprPool& pool) { return pool.mul({pool.integer_i32(-1), e}); }

// v_p − v_n as Add(v_p, Mul(−1, v_n)).
ExprId port_difference(const Port& p, const Port& n, ExprPool& pool) {
  return pool.add({p.potential, neg(n.potential, pool)});
}

// A component named N with its ports N.p and N.n, made in that order.
Component two_port(std::string_view name, ExprPool& pool) {
  Component c = Component::create(name);
  c = Component::with_port(std::move(c), make_port(fmt::format("{}.p", name), pool));
  return Component::with_port(std::move(c), make_port(fmt::format("{}.n", name), pool));
}

}  // namespace

// ---- Component ---------------------------------------------------------------------------------

Component Component::create(std::string_view name) { return Component{std::string(name), {}, {}, {}, {}}; }

Component Component::with_port(Component c, Port port) {
  c.ports.push_back(std::move(port));
  return c;
}

Component Component::with_equation(Component c, ExprId equation) {
  c.equations.push_back(equation);
  return c;
}

Component Component::with_state(Component c, ExprId state, ExprId derivative) {
  c.state_vars.push_back(state);
  c.derivatives.push_back(derivative);
  return c;
}

const Port* Component::port(std::string_view full_name) const {
  const auto hit = std::find_if(ports.begin(), ports.end(),
                                [&](const Port& p) { return p.name == full_name; });
  return hit == ports.end() ? nullptr : &*hit;
}

// ---- AcausalSystem -----------------------------------------------------------------------------

void AcausalSystem::add_component(Component c) { components.push_back(std::move(c)); }

void AcausalSystem::connect(const Port& a, const Port& b) { connections.push_back({a, b}); }

dae::DAE AcausalSystem::flatten(ExprId time_var, ExprPool& pool) const {
  dae::DAE out;
  out.time_var = time_var;
  // Membership by hash rather than by scanning the list: the same lists, in linear time (a
  // ladder of a thousand sections has nine thousand variables).
  absl::flat_hash_set<ExprId> listed;
  for (const Component& c : components) {
    out.equations.insert(out.equations.end(), c.equations.begin(), c.equations.end());
    for (const Port& p : c.ports) {
      for (ExprId var : {p.potential, p.flow}) {
        if (!listed.insert(var).second) continue;
        out.variables.push_back(var);
        // The symbol derivative_symbol_for interns: "d{name}/dt", or "d?/dt" for a non-symbol.
        out.derivatives.push_back(
            pool.symbol_owned(kernel::derivative_var_name(var, pool), kernel::Domain::Real));
      }
    }
    const std::size_t n_states = std::min(c.state_vars.size(), c.derivatives.size());
    for (std::size_t i = 0; i < n_states; ++i) {
      if (!listed.insert(c.state_vars[i]).second) continue;
      out.variables.push_back(c.state_vars[i]);
      out.derivatives.push_back(c.derivatives[i]);
    }
  }
  out.equations.reserve(out.equations.size() + 2 * connections.size());
  for (const Connection& k : connections) {
    out.equations.push_back(pool.add({k.port_a.potential, neg(k.port_b.potential, pool)}));
    out.equations.push_back(pool.add({k.port_a.flow, k.port_b.flow}));
  }
  return out;
}

// ---- factories ---------------------------------------------------------------------------------

Port make_port(std::string_view name, ExprPool& pool) {
  const ExprId potential = pool.symbol_owned(fmt::format("{}.v", name), Domain::Real);
  const ExprId flow = pool.symbol_owned(fmt::format("{}.i", name), Domain::Real);
  return Port{std::string(name), potential, flow};
}

Component voltage_source_component(std::string_view name, ExprId voltage, ExprPool& pool) {
  Component c = two_port(name, pool);
  const ExprId eq =
      pool.add({port_difference(c.ports[0], c.ports[1], pool), neg(voltage, pool)});
  return Component::with_equation(std::move(c), eq);
}

Component resistor_component(std::string_view name, ExprId resistance, ExprPool& pool) {
  Component c = two_port(name, pool);
  const ExprId difference = port_difference(c.ports[0], c.ports[1], pool);
  const ExprId drop = pool.mul({resistance, c.ports[0].flow});
  const ExprId eq = pool.add({difference, neg(drop, pool)});
  return Component::with_equation(std::move(c), eq);
}

Component capacitor_component(std::string_view name, ExprId capacitance, ExprPool& pool) {
  Component c = two_port(name, pool);
  const std::string state_name = fmt::format("{}.vc", name);
  const ExprId vc = pool.symbol(state_name, Domain::Real);
  const ExprId dvc = pool.symbol_owned(fmt::format("d{}/dt", state_name), Domain::Real);
  const ExprId charge = pool.add({pool.mul({capacitance, dvc}), neg(c.ports[0].flow, pool)});
  const ExprId voltage =
      pool.add({vc, neg(port_difference(c.ports[0], c.ports[1], pool), pool)});
  c = Component::with_equation(std::move(c), charge);
  c = Component::with_equation(std::move(c), voltage);
  return Component::with_state(std::move(c), vc, dvc);
}

}  // namespace corvenna::acausal
