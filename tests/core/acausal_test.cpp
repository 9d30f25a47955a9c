// Component models: the equations and variable order of a flattened network, networks that
// determine their currents and potentials (a square system of full rank whose solution FLINT
// checks exactly), connections that repeat or loop, and the RC circuit's exact response vanishing
// on the flattened DAE and on its index reductions.
#include <gtest/gtest.h>

#include <flint/flint.h>
#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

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
  ExprId minus(ExprId a, ExprId b) { return pool.add({a, pool.mul({pool.integer_i32(-1), b})}); }
  ExprId var(const std::string& name) { return pool.symbol(name, kernel::Domain::Real); }

  // Joins the named ports of the system's components.
  void join(AcausalSystem& s, const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto find = [&](const std::string& name) {
      for (const Component& k : s.components)
        if (const Port* p = k.port(name)) return *p;
      ADD_FAILURE() << "no port " << name;
      return Port{};
    };
    for (const auto& [a, b] : pairs) s.connect(find(a), find(b));
  }

  // V1 -> R1 -> C1 -> V1, as the class documentation builds it.
  AcausalSystem rc() {
    AcausalSystem s;
    s.add_component(voltage_source_component("V1", vs, pool));
    s.add_component(resistor_component("R1", r, pool));
    s.add_component(capacitor_component("C1", c, pool));
    join(s, {{"V1.p", "R1.p"}, {"R1.n", "C1.p"}, {"C1.n", "V1.n"}});
    return s;
  }

  // V1 with R1 and R2 in parallel: three ports meet at each of the two nodes.
  AcausalSystem parallel() {
    AcausalSystem s;
    s.add_component(voltage_source_component("V1", vs, pool));
    s.add_component(resistor_component("R1", r, pool));
    s.add_component(resistor_component("R2", r2, pool));
    join(s, {{"V1.p", "R1.p"}, {"R2.p", "V1.p"}, {"R1.n", "V1.n"}, {"V1.n", "R2.n"}});
    return s;
  }

  // Solves `eqs` for `unknowns`, every other symbol bound by `fixed`, and gives the solution as
  // FLINT prints rationals. The equations are linear in the unknowns, so column j of the Jacobian
  // is F(e_j) − F(0); with integer parameters every entry is an integer, read exactly from the
  // double. Empty when the system is not square or its Jacobian is singular.
  std::vector<std::string> solve(const std::vector<ExprId>& eqs, const std::vector<ExprId>& unknowns,
                                 const jit::F64Bindings& fixed) {
    EXPECT_EQ(eqs.size(), unknowns.size()) << "not square";
    if (eqs.size() != unknowns.size()) return {};
    const auto n = static_cast<slong>(eqs.size());
    auto residuals = [&](std::ptrdiff_t unit) {
      jit::F64Bindings at = fixed;
      for (std::size_t j = 0; j < unknowns.size(); ++j)
        at[unknowns[j]] = static_cast<std::ptrdiff_t>(j) == unit ? 1.0 : 0.0;
      std::vector<double> out;
      for (ExprId eq : eqs) {
        const auto v = jit::eval_f64(eq, at, pool);
        EXPECT_TRUE(v && *v == std::round(*v)) << show(eq);
        out.push_back(v ? *v : 0.0);
      }
      return out;
    };
    fmpz_mat_t a, b;
    fmpq_mat_t x;
    fmpz_mat_init(a, n, n);
    fmpz_mat_init(b, n, 1);
    fmpq_mat_init(x, n, 1);
    const std::vector<double> f0 = residuals(-1);
    for (slong j = 0; j < n; ++j) {
      const std::vector<double> fj = residuals(j);
      for (slong i = 0; i < n; ++i)
        fmpz_set_si(fmpz_mat_entry(a, i, j), static_cast<slong>(fj[static_cast<std::size_t>(i)] -
                                                                 f0[static_cast<std::size_t>(i)]));
    }
    for (slong i = 0; i < n; ++i)
      fmpz_set_si(fmpz_mat_entry(b, i, 0), -static_cast<slong>(f0[static_cast<std::size_t>(i)]));
    std::vector<std::string> out;
    EXPECT_EQ(fmpz_mat_rank(a), n) << "singular Jacobian";
    if (fmpz_mat_rank(a) == n && fmpq_mat_solve_fmpz_mat(x, a, b) != 0) {
      for (slong i = 0; i < n; ++i) {
        char* text = fmpq_get_str(nullptr, 10, fmpq_mat_entry(x, i, 0));
        out.emplace_back(text);
        flint_free(text);
      }
    }
    fmpq_mat_clear(x);
    fmpz_mat_clear(b);
    fmpz_mat_clear(a);
    return out;
  }

  parse::NameMap names;
  ExprId t = parse("t");
  ExprId vs = parse("Vs");
  ExprId r = parse("R");
  ExprId c = parse("C");
  ExprId r2 = parse("R2");
};

TEST_F(AcausalTest, FactoriesBuildPortsAndConstitutiveEquations) {
  const Component v = voltage_source_component("V1", vs, pool);
  ASSERT_EQ(v.ports.size(), 2u);
  EXPECT_EQ(v.ports[0].name, "V1.p");
  EXPECT_EQ(show(v.ports[0].potential), "V1.p.v");
  EXPECT_EQ(show(v.ports[1].flow), "V1.n.i");
  const Component res = resistor_component("R1", r, pool);
  const Component cap = capacitor_component("C1", c, pool);
  // Each two-terminal element passes its current through: i_p + i_n = 0 after its own equations.
  ASSERT_EQ(v.equations.size(), 2u);
  EXPECT_EQ(v.equations[0], minus(minus(v.ports[0].potential, v.ports[1].potential), vs));
  ASSERT_EQ(res.equations.size(), 2u);
  EXPECT_EQ(res.equations[0], minus(minus(res.ports[0].potential, res.ports[1].potential),
                                    pool.mul({r, res.ports[0].flow})));
  ASSERT_EQ(cap.equations.size(), 3u);
  const ExprId dvc = var("dC1.vc/dt"), vc = var("C1.vc");
  EXPECT_EQ(cap.equations[0], minus(pool.mul({c, dvc}), cap.ports[0].flow));
  EXPECT_EQ(cap.equations[1], minus(vc, minus(cap.ports[0].potential, cap.ports[1].potential)));
  for (const Component* k : {&v, &res, &cap})
    EXPECT_EQ(k->equations.back(), pool.add({k->ports[0].flow, k->ports[1].flow})) << k->name;
  EXPECT_EQ(names_of(cap.state_vars), std::vector<std::string>{"C1.vc"});
  EXPECT_EQ(names_of(cap.derivatives), std::vector<std::string>{"dC1.vc/dt"});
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
  // The components' equations, one potential equation per connection that joins two nodes, then
  // per node, in the order the connections reach them, the balance of its flows; the node of
  // V1.n is the reference and is held at potential zero instead.
  std::vector<ExprId> want;
  for (const Component& k : s.components) want.insert(want.end(), k.equations.begin(), k.equations.end());
  const auto p = [&](const char* name) { return var(name); };
  want.insert(want.end(), {minus(p("V1.p.v"), p("R1.p.v")), minus(p("R1.n.v"), p("C1.p.v")),
                           minus(p("C1.n.v"), p("V1.n.v")), pool.add({p("V1.p.i"), p("R1.p.i")}),
                           pool.add({p("R1.n.i"), p("C1.p.i")}), p("V1.n.v")});
  EXPECT_EQ(names_of(d.equations), names_of(want));
  EXPECT_EQ(d.equations, want);
  const dae::DAE again = s.flatten(t, pool);  // the same symbols again; the system is unchanged
  EXPECT_EQ(again.equations, d.equations);
  EXPECT_EQ(again.variables, d.variables);
  EXPECT_EQ(again.derivatives, d.derivatives);
}

// The flattened networks determine every current and potential: for a given capacitor voltage
// the system in the port variables and dvc/dt is square with a nonsingular Jacobian, and its
// unique solution is the circuit's (Ohm's law, dvc/dt = (Vs − vc)/(R·C), the currents of parallel
// branches adding up at their node).
TEST_F(AcausalTest, NetworksDetermineTheirCurrentsAndPotentials) {
  {
    const dae::DAE d = rc().flatten(t, pool);
    std::vector<ExprId> unknowns(d.variables.begin(), d.variables.end() - 1);
    unknowns.push_back(d.derivatives.back());
    // Vs = 5, R = 2, C = 3 and vc = 1: the loop current is 2 and dvc/dt = 2/3.
    EXPECT_EQ(solve(d.equations, unknowns, {{vs, 5}, {r, 2}, {c, 3}, {d.variables.back(), 1}}),
              (std::vector<std::string>{"5", "-2", "0", "2", "5", "2", "1", "-2", "1", "2", "0",
                                        "-2", "2/3"}));
  }
  {
    const AcausalSystem s = parallel();
    const dae::DAE d = s.flatten(t, pool);
    EXPECT_EQ(names_of(d.variables),
              (std::vector<std::string>{"V1.p.v", "V1.p.i", "V1.n.v", "V1.n.i", "R1.p.v", "R1.p.i",
                                        "R1.n.v", "R1.n.i", "R2.p.v", "R2.p.i", "R2.n.v", "R2.n.i"}));
    // One balance of the three flows at the top node, not two pairwise ones.
    const ExprId balance = pool.add({var("V1.p.i"), var("R1.p.i"), var("R2.p.i")});
    EXPECT_EQ(std::count(d.equations.begin(), d.equations.end(), balance), 1);
    // Vs = 6 across R = 2 and R2 = 3: branch currents 3 and 2, the source delivers 5.
    EXPECT_EQ(solve(d.equations, d.variables, {{vs, 6}, {r, 2}, {r2, 3}}),
              (std::vector<std::string>{"6", "-5", "0", "5", "6", "3", "0", "-3", "6", "2", "0",
                                        "-2"}));
  }
  {
    // A lone resistor: no current through its open terminals, potentials from the reference.
    AcausalSystem s;
    s.add_component(resistor_component("R1", r, pool));
    const dae::DAE d = s.flatten(t, pool);
    EXPECT_EQ(solve(d.equations, d.variables, {{r, 2}}),
              (std::vector<std::string>{"0", "0", "0", "0"}));
  }
}

// A connection repeated, or of a port with itself, joins nothing new and adds no equation.
TEST_F(AcausalTest, RepeatedAndSelfConnectionsAddNothing) {
  AcausalSystem s;
  const Component a = resistor_component("A", r, pool);
  const Port& p = a.ports[0];
  s.connect(p, p);
  s.connect(a.ports[0], a.ports[1]);
  s.connect(a.ports[1], a.ports[0]);
  const dae::DAE d = s.flatten(t, pool);  // ports of no component of the system
  EXPECT_TRUE(d.variables.empty());
  EXPECT_EQ(d.equations, (std::vector<ExprId>{minus(p.potential, a.ports[1].potential),
                                              pool.add({p.flow, a.ports[1].flow})}));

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
