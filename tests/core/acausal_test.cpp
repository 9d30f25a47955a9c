// Component models: the equations and variable order of a flattened network, connections that
// repeat or loop, and the RC circuit's exact response vanishing on the flattened DAE and on its
// index reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/acausal/acausal.hpp"
#include "core/calculus/diff.hpp"
#include "core/diffalg/index_reduce.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/subs.hpp"
#include "core/parse/parse.hpp"
#include "tests/core/support.hpp"

namespace corvenna::acausal {
namespace {

// The pool and its builders come first (the base), so the symbols below are interned after it.
class AcausalTest : public ::testing::Test, protected test_support::PoolCtx {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::string show(ExprId e) { return kernel::to_plain(e, pool); }
  std::vector<std::string> names_of(const std::vector<ExprId>& ids) {
    std::vector<std::string> out;
    for (ExprId id : ids) out.push_back(show(id));
    return out;
  }

  // V1 -> R1 -> C1 -> V1, as the class documentation builds it.
  AcausalSystem rc() {
    AcausalSystem s;
    s.add_component(voltage_source_component("V1", vs, pool));
    s.add_component(resistor_component("R1", r, pool));
    s.add_component(capacitor_component("C1", c, pool));
    const auto& [v1, r1, c1] = std::tie(s.components[0], s.components[1], s.components[2]);
    const Port v1p = *v1.port("V1.p"), v1n = *v1.port("V1.n"), r1p = *r1.port("R1.p");
    const Port r1n = *r1.port("R1.n"), c1p = *c1.port("C1.p"), c1n = *c1.port("C1.n");
    s.connect(v1p, r1p);
    s.connect(r1n, c1p);
    s.connect(c1n, v1n);
    return s;
  }

  parse::NameMap names;
  ExprId t = parse("t");
  ExprId vs = parse("Vs");
  ExprId r = parse("R");
  ExprId c = parse("C");
};

TEST_F(AcausalTest, FactoriesBuildPortsAndConstitutiveEquations) {
  const Component v = voltage_source_component("V1", vs, pool);
  ASSERT_EQ(v.ports.size(), 2u);
  EXPECT_EQ(v.ports[0].name, "V1.p");
  EXPECT_EQ(show(v.ports[0].potential), "V1.p.v");
  EXPECT_EQ(show(v.ports[1].flow), "V1.n.i");
  ASSERT_EQ(v.equations.size(), 1u);
  EXPECT_EQ(v.equations[0], pool.add({pool.add({v.ports[0].potential,
                                                 pool.mul({pool.integer_i32(-1), v.ports[1].potential})}),
                                      pool.mul({pool.integer_i32(-1), vs})}));
  const Component res = resistor_component("R1", r, pool);
  ASSERT_EQ(res.equations.size(), 1u);
  EXPECT_TRUE(pool.contains_symbol(res.equations[0], res.ports[0].flow));
  EXPECT_FALSE(pool.contains_symbol(res.equations[0], res.ports[1].flow));
  const Component cap = capacitor_component("C1", c, pool);
  EXPECT_EQ(names_of(cap.state_vars), std::vector<std::string>{"C1.vc"});
  EXPECT_EQ(names_of(cap.derivatives), std::vector<std::string>{"dC1.vc/dt"});
  EXPECT_EQ(cap.equations.size(), 2u);
  EXPECT_EQ(cap.port("p"), nullptr);
  EXPECT_EQ(cap.port("c1.p"), nullptr);
  EXPECT_EQ(cap.port("C1.n"), &cap.ports[1]);
}

TEST_F(AcausalTest, RcNetworkFlattensInComponentOrder) {
  const AcausalSystem s = rc();
  const dae::DAE d = s.flatten(t, pool);
  EXPECT_EQ(d.time_var, t);
  EXPECT_FALSE(d.pantelides_rounds.has_value());
  EXPECT_EQ(names_of(d.variables),
            (std::vector<std::string>{"V1.p.v", "V1.p.i", "V1.n.v", "V1.n.i", "R1.p.v", "R1.p.i",
                                      "R1.n.v", "R1.n.i", "C1.p.v", "C1.p.i", "C1.n.v", "C1.n.i",
                                      "C1.vc"}));
  ASSERT_EQ(d.derivatives.size(), 13u);
  EXPECT_EQ(show(d.derivatives[0]), "dV1.p.v/dt");
  EXPECT_EQ(show(d.derivatives[12]), "dC1.vc/dt");
  EXPECT_EQ(d.derivatives[12], s.components[2].derivatives[0]);
  ASSERT_EQ(d.equations.size(), 10u);
  for (std::size_t k = 0; k < 4; ++k)
    EXPECT_EQ(d.equations[k], k == 0   ? s.components[0].equations[0]
                              : k == 1 ? s.components[1].equations[0]
                                       : s.components[2].equations[k - 2]);
  const Port& v1p = s.components[0].ports[0];
  const Port& r1p = s.components[1].ports[0];
  EXPECT_EQ(d.equations[4], pool.add({v1p.potential, pool.mul({pool.integer_i32(-1), r1p.potential})}));
  EXPECT_EQ(d.equations[5], pool.add({v1p.flow, r1p.flow}));
  const dae::DAE again = s.flatten(t, pool);  // the same symbols again; the system is unchanged
  EXPECT_EQ(again.equations, d.equations);
  EXPECT_EQ(again.variables, d.variables);
  EXPECT_EQ(again.derivatives, d.derivatives);
}

TEST_F(AcausalTest, ConnectionsAreTakenAsGiven) {
  AcausalSystem s;
  const Component a = resistor_component("A", r, pool);
  const Port& p = a.ports[0];
  s.connect(p, p);
  s.connect(a.ports[0], a.ports[1]);
  s.connect(a.ports[0], a.ports[1]);
  const dae::DAE d = s.flatten(t, pool);  // ports of no component of the system
  ASSERT_EQ(d.equations.size(), 6u);
  EXPECT_TRUE(d.variables.empty());
  EXPECT_EQ(d.equations[0], pool.add({p.potential, pool.mul({pool.integer_i32(-1), p.potential})}));
  EXPECT_EQ(d.equations[1], pool.add({p.flow, p.flow}));
  EXPECT_EQ(d.equations[2], d.equations[4]);
  EXPECT_EQ(d.equations[3], d.equations[5]);

  const dae::DAE empty = AcausalSystem{}.flatten(t, pool);
  EXPECT_TRUE(empty.equations.empty() && empty.variables.empty() && empty.derivatives.empty());

  // A component of states alone adds its states and nothing else; a state listed twice once.
  AcausalSystem states;
  const ExprId q = sym("q"), dq = sym("dq/dt");
  states.add_component(Component::with_state(Component::with_state(Component::create("S"), q, dq), q, dq));
  const dae::DAE only = states.flatten(t, pool);
  EXPECT_TRUE(only.equations.empty());
  EXPECT_EQ(only.variables, std::vector<ExprId>{q});
  EXPECT_EQ(only.derivatives, std::vector<ExprId>{dq});
}

// The response to a step Vs at t = 0 with V1.n grounded: vc = Vs·(1 − e^(−t/RC)) and the loop
// current i = (Vs − vc)/R. Every equation of the flattened DAE, and of what both reductions make
// of it, vanishes there, derivative symbols read as time derivatives (promoted ones included).
TEST_F(AcausalTest, RcStepResponseSatisfiesFlattenedAndReducedSystems) {
  const dae::DAE d = rc().flatten(t, pool);
  const ExprId vc = parse("Vs*(1 - exp(-t/(R*C)))");
  const ExprId i = parse("Vs*exp(-t/(R*C))/R");
  const ExprId minus_i = pool.mul({pool.integer_i32(-1), i});
  const ExprId zero = pool.integer_i32(0);
  // V1.p.v, V1.p.i, V1.n.v, V1.n.i, R1.p.v, R1.p.i, R1.n.v, R1.n.i, C1.p.v, C1.p.i, C1.n.v,
  // C1.n.i, C1.vc.
  const std::vector<ExprId> values{vs, minus_i, zero, i, vs, i, vc, minus_i, vc, i, zero, minus_i, vc};
  kernel::SubsMap sol;
  auto bind_with_derivatives = [&](const dae::DAE& dae) {
    for (std::size_t k = 0; k < values.size(); ++k) sol.insert({d.variables[k], values[k]});
    // Variables in list order: a promoted derivative comes after the variable it derives.
    for (std::size_t k = 0; k < std::min(dae.variables.size(), dae.derivatives.size()); ++k) {
      const auto known = sol.find(dae.variables[k]);
      ASSERT_NE(known, sol.end()) << show(dae.variables[k]);
      auto dv = calculus::diff(pool, known->second, t);
      ASSERT_TRUE(dv);
      sol.insert({dae.derivatives[k], dv->value});
    }
  };
  auto expect_vanishing = [&](const std::vector<ExprId>& eqs, const char* what) {
    for (ExprId eq : eqs) {
      const ExprId on_sol = kernel::substitute(eq, sol, pool);
      for (double tv : {0.0, 0.4, 1.7})
        for (auto [rv, cv, vsv] : {std::tuple{2.0, 0.5, 3.0}, std::tuple{0.3, 4.0, -1.5}}) {
          auto v = jit::eval_f64(on_sol, jit::F64Bindings{{t, tv}, {r, rv}, {c, cv}, {vs, vsv}}, pool);
          ASSERT_TRUE(v) << what << ": " << show(on_sol);
          EXPECT_NEAR(*v, 0.0, 1e-12) << what << ": " << show(eq);
        }
    }
  };
  bind_with_derivatives(d);
  expect_vanishing(d.equations, "flattened");

  auto p = dae::pantelides_reduce(d, pool);
  ASSERT_TRUE(p) << p.error().display();
  bind_with_derivatives(p->dae);
  expect_vanishing(p->dae.equations, "pantelides");

  auto reduced = dae::dae_index_reduce(d, pool, poly::groebner::MonomialOrder::GrevLex);
  ASSERT_TRUE(reduced) << reduced.error().display();
  const dae::DAE& out = std::holds_alternative<dae::PantelidesResult>(*reduced)
                            ? std::get<dae::PantelidesResult>(*reduced).dae
                            : std::get<diffalg::RosenfeldGroebnerResult>(*reduced).working_dae;
  bind_with_derivatives(out);
  expect_vanishing(out.equations, "dae_index_reduce");
}

}  // namespace
}  // namespace corvenna::acausal
