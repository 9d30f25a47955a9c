// corvenna/acausal: component factories, connections and flattening into a DAE. Each factory
// makes its nodes in a fixed order (ports, states, then equations), which fixes the new ids.
#include "core/acausal/acausal.hpp"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <utility>

#include "core/base/cancel.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::acausal {

namespace {

using kernel::Domain;

// The port `name` with its symbols interned in the order potential "{name}.v", flow "{name}.i".
Port make_port(std::string_view name, ExprPool& pool) {
  const ExprId potential = pool.symbol_owned(fmt::format("{}.v", name), Domain::Real);
  const ExprId flow = pool.symbol_owned(fmt::format("{}.i", name), Domain::Real);
  return Port{std::string(name), potential, flow};
}

ExprId neg(ExprId e, ExprPool& pool) { return pool.mul({pool.integer_i32(-1), e}); }

// v_p − v_n as Add(v_p, Mul(−1, v_n)).
ExprId port_difference(const Port& p, const Port& n, ExprPool& pool) {
  return pool.add({p.potential, neg(n.potential, pool)});
}

// i_p + i_n: what enters a two-terminal element at one port leaves it at the other.
ExprId through(const Component& c, ExprPool& pool) {
  return pool.add({c.ports[0].flow, c.ports[1].flow});
}

// Disjoint sets of port indices, joined by size; find halves the paths it walks.
class Partition {
 public:
  explicit Partition(std::size_t n) : parent_(n), size_(n, 1) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }
  std::size_t find(std::size_t i) {
    while (parent_[i] != i) {
      parent_[i] = parent_[parent_[i]];
      i = parent_[i];
    }
    return i;
  }
  // False when both were in one set already.
  bool join(std::size_t a, std::size_t b) {
    a = find(a);
    b = find(b);
    if (a == b) return false;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
    return true;
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<std::size_t> size_;
};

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
  // A network is read a few times over, a short turn per component or port: a tick in each loop
  // lets a stop in.
  for (const Component& c : components) {
    cancel::tick();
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

  // Ports joined by connections form one node, whatever the order or repetition of the
  // connections: each connection that joins two nodes equates their potentials once, and each
  // node balances the flows of all its ports in one equation (a port on its own carries none).
  // Ports are told apart by their variables, listed connections first, then components.
  std::vector<const Port*> ports;
  absl::flat_hash_map<std::pair<ExprId, ExprId>, std::size_t> index;
  auto port_index = [&](const Port& p) {
    const auto [it, fresh] = index.try_emplace(std::pair{p.potential, p.flow}, ports.size());
    if (fresh) ports.push_back(&p);
    return it->second;
  };
  for (const Connection& k : connections) {
    cancel::tick();
    port_index(k.port_a);
    port_index(k.port_b);
  }
  for (const Component& c : components) {
    cancel::tick();
    for (const Port& p : c.ports) port_index(p);
  }

  Partition nodes(ports.size());
  for (const Connection& k : connections)
    if (cancel::tick(); nodes.join(port_index(k.port_a), port_index(k.port_b)))
      out.equations.push_back(pool.add({k.port_a.potential, neg(k.port_b.potential, pool)}));

  // The balances of a connected part of the network sum to the currents its elements pass
  // through, so one of them is implied, and its potentials are fixed only up to a common
  // constant. The node at the last port of the part's first component is its reference: its
  // potential is zero, in place of its balance.
  Partition parts = nodes;
  for (const Component& c : components) {
    cancel::tick();
    for (std::size_t j = 1; j < c.ports.size(); ++j)
      parts.join(port_index(c.ports[0]), port_index(c.ports[j]));
  }
  absl::flat_hash_set<std::size_t> referenced_parts;
  absl::flat_hash_map<std::size_t, ExprId> reference;  // node -> the potential held at zero
  for (const Component& c : components) {
    cancel::tick();
    if (c.ports.empty()) continue;
    const std::size_t last = port_index(c.ports.back());
    if (referenced_parts.insert(parts.find(last)).second)
      reference.emplace(nodes.find(last), c.ports.back().potential);
  }

  std::vector<kernel::IdVec> flows(ports.size());
  std::vector<std::size_t> node_order;  // by each node's first port
  for (std::size_t i = 0; i < ports.size(); ++i) {
    cancel::tick();
    const std::size_t node = nodes.find(i);
    if (flows[node].empty()) node_order.push_back(node);
    flows[node].push_back(ports[i]->flow);
  }
  for (std::size_t node : node_order) {
    cancel::tick();
    if (const auto ref = reference.find(node); ref != reference.end())
      out.equations.push_back(ref->second);
    else if (flows[node].size() == 1)
      out.equations.push_back(flows[node][0]);
    else
      out.equations.push_back(pool.add(std::move(flows[node])));
  }
  return out;
}

// ---- factories ---------------------------------------------------------------------------------

Component voltage_source_component(std::string_view name, ExprId voltage, ExprPool& pool) {
  Component c = two_port(name, pool);
  const ExprId eq =
      pool.add({port_difference(c.ports[0], c.ports[1], pool), neg(voltage, pool)});
  c = Component::with_equation(std::move(c), eq);
  const ExprId passes = through(c, pool);
  return Component::with_equation(std::move(c), passes);
}

Component resistor_component(std::string_view name, ExprId resistance, ExprPool& pool) {
  Component c = two_port(name, pool);
  const ExprId difference = port_difference(c.ports[0], c.ports[1], pool);
  const ExprId drop = pool.mul({resistance, c.ports[0].flow});
  const ExprId eq = pool.add({difference, neg(drop, pool)});
  c = Component::with_equation(std::move(c), eq);
  const ExprId passes = through(c, pool);
  return Component::with_equation(std::move(c), passes);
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
  const ExprId passes = through(c, pool);
  c = Component::with_equation(std::move(c), passes);
  return Component::with_state(std::move(c), vc, dvc);
}

}  // namespace corvenna::acausal
