// The Pauli product table and the orthogonal Clifford relations.
#include "core/simplify/noncomm.hpp"

#include <array>

namespace corvenna::simplify {

namespace {

using kernel::Domain;

ExprId sigma(std::string_view name, ExprPool& pool) {
  return pool.intern(kernel::Symbol{std::string(name), Domain::Complex, false});
}

// 0, 1, 2 for "sx", "sy", "sz"; −1 for any other name.
int pauli_index(const std::string& name) {
  if (name.size() != 2 || name[0] != 's') return -1;
  switch (name[1]) {
    case 'x': return 0;
    case 'y': return 1;
    case 'z': return 2;
    default: return -1;
  }
}

}  // namespace

ExprId imag_unit_symbol(ExprPool& pool) { return pool.symbol("ImagUnit", Domain::Complex); }

std::optional<RuleRewrite> PauliAlgebra::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr || m->args.size() != 2) return std::nullopt;
  const auto* first = pool.node(m->args[0]).as<kernel::Symbol>();
  if (first == nullptr) return std::nullopt;
  const auto* second = pool.node(m->args[1]).as<kernel::Symbol>();
  if (second == nullptr) return std::nullopt;

  const ExprId i = imag_unit_symbol(pool);
  const ExprId minus_one = pool.integer_i32(-1);
  const std::array<ExprId, 3> s{sigma("sx", pool), sigma("sy", pool), sigma("sz", pool)};

  const int a = pauli_index(first->name);
  const int b = pauli_index(second->name);
  if (a < 0 || b < 0) return std::nullopt;
  ExprId out;
  if (a == b) {
    out = pool.integer_i32(1);
  } else {
    // σa·σb = i·σc for (a, b, c) a cyclic order of (x, y, z), −i·σc otherwise.
    const int c = 3 - a - b;
    const bool cyclic = (b - a + 3) % 3 == 1;
    out = cyclic ? pool.mul({i, s[static_cast<std::size_t>(c)]})
                 : pool.mul({minus_one, i, s[static_cast<std::size_t>(c)]});
  }
  return rule_fired(kName, expr, out);
}

std::optional<RuleRewrite> CliffordOrthogonal::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr || m->args.size() != 2) return std::nullopt;
  const ExprId e_first = m->args[0];
  const ExprId e_second = m->args[1];
  const auto* first = pool.node(e_first).as<kernel::Symbol>();
  const auto* second = pool.node(e_second).as<kernel::Symbol>();
  if (first == nullptr || second == nullptr) return std::nullopt;
  ExprId out;
  if (first->name == "cliff_e1" && second->name == "cliff_e1") {
    out = pool.integer_i32(1);
  } else if (first->name == "cliff_e1" && second->name == "cliff_e2") {
    out = pool.mul({pool.integer_i32(-1), e_second, e_first});
  } else if (first->name == "cliff_e2" && second->name == "cliff_e2") {
    out = pool.integer_i32(1);
  } else {
    return std::nullopt;
  }
  return rule_fired(kName, expr, out);
}

}  // namespace corvenna::simplify
