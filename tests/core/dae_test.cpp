// The DAE operations that no Python call reaches on its own: involvement on shared subtrees, the
// time derivative's handling of listed derivatives, promotion, and the matching on long chains.
#include <gtest/gtest.h>

#include <string>

#include "core/dae/dae.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/subs.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::dae {
namespace {

class DaeTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId sym(const std::string& name) { return pool.symbol(name, kernel::Domain::Real); }
  std::string show(ExprId e) { return kernel::to_plain(e, pool); }

  ExprPool pool;
  parse::NameMap names;
  ExprId t = parse("t");
  ExprId x = parse("x");
  ExprId y = parse("y");
};

TEST_F(DaeTest, InvolvementVisitsSharedNodesOnce) {
  ExprId e = pool.add({x, pool.integer(1)});
  for (int i = 0; i < 64; ++i) e = pool.mul({e, e});  // 2^64 paths, 66 nodes
  EXPECT_TRUE(dae_expr_contains(e, x, pool));
  EXPECT_FALSE(dae_expr_contains(e, y, pool));
  EXPECT_TRUE(dae_expr_contains(x, x, pool));
}

TEST_F(DaeTest, TimeDerivativeCountsAListedDerivativeOnce) {
  const ExprId dx = sym("dx/dt");
  const ExprId ddx = sym("ddx/dt/dt");
  // x·dx/dt with dx/dt also a variable whose derivative is ddx/dt/dt.
  const ExprId eq = pool.mul({x, dx});
  auto d = dae_differentiate_equation(eq, {x, dx}, {dx, ddx}, t, pool);
  ASSERT_TRUE(d);
  auto expect = dae_differentiate_equation(eq, {x}, {dx}, t, pool);
  ASSERT_TRUE(expect);
  EXPECT_EQ(*d, *expect) << show(*d) << " vs " << show(*expect);
  EXPECT_TRUE(dae_expr_contains(*d, ddx, pool)) << show(*d);
}

// Equations built to vanish on x = sin(t), y = t^2: their time derivatives vanish there too, with
// the derivative symbols (second-order ones included) read as time derivatives.
TEST_F(DaeTest, TimeDerivativeVanishesOnAKnownSolution) {
  const ExprId dx = sym("dx/dt"), dy = sym("dy/dt");
  const ExprId ddx = sym("ddx/dt/dt"), ddy = sym("ddy/dt/dt");
  const kernel::SubsMap sol{{x, parse("sin(t)")}, {y, parse("t^2")}, {dx, parse("cos(t)")},
                            {dy, parse("2*t")},    {ddx, parse("-sin(t)")}, {ddy, parse("2")}};
  for (const char* shape : {"x*y + 3*t", "x^2 + y^2", "x*dx_ - y", "dx_*dy_ + t*x", "sin(x)*dy_"}) {
    std::string text = shape;
    for (auto [from, to] : {std::pair{"dx_", "DX"}, std::pair{"dy_", "DY"}})
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 3, to);
    ExprId f = kernel::substitute(parse(text), {{parse("DX"), dx}, {parse("DY"), dy}}, pool);
    const ExprId eq = pool.add({f, pool.mul({pool.integer(-1), kernel::substitute(f, sol, pool)})});
    auto d = dae_differentiate_equation(eq, {x, y}, {dx, dy}, t, pool);
    ASSERT_TRUE(d) << shape;
    const ExprId on_sol = kernel::substitute(*d, sol, pool);
    for (double tv : {0.3, 1.1, 2.4}) {
      auto v = jit::eval_f64(on_sol, jit::F64Bindings{{t, tv}}, pool);
      ASSERT_TRUE(v) << show(on_sol);
      EXPECT_NEAR(*v, 0.0, 1e-9) << shape << ": " << show(*d);
    }
  }
}

TEST_F(DaeTest, NonSymbolDerivativeGetsTheQuestionMarkName) {
  const ExprId dexpr = pool.mul({pool.integer(2), x});  // a derivative entry that is no symbol
  std::vector<ExprId> vars{y}, derivs{dexpr};
  dae_promote_derivatives(vars, derivs, pool.add({dexpr, t}), pool);
  ASSERT_EQ(vars.size(), 2u);
  EXPECT_EQ(show(derivs[1]), "d?/dt");
}

TEST_F(DaeTest, PromotionReadsOnlyTheCommonPrefixOfShortDerivativeLists) {
  std::vector<ExprId> vars{x, y}, derivs{sym("dx/dt")};
  dae_promote_derivatives(vars, derivs, pool.add({derivs[0], y}), pool);
  EXPECT_EQ(vars.size(), 3u);
  DAE d{{pool.add({x, y})}, {x, y}, {sym("dx/dt")}, t};
  EXPECT_EQ(dae_incidence(d, pool), (std::vector<std::vector<bool>>{{true, true}}));
}

TEST_F(DaeTest, LongAugmentingChainMatchesWithoutDeepRecursion) {
  // x_0 = t, x_{k} - x_{k-1}: the greedy pass leaves each equation to displace the previous one.
  const int n = 5000;
  DAE d;
  d.time_var = t;
  for (int k = 0; k < n; ++k) {
    d.variables.push_back(sym("x" + std::to_string(k)));
    d.derivatives.push_back(sym("dx" + std::to_string(k) + "/dt"));
  }
  for (int k = n - 1; k >= 1; --k)
    d.equations.push_back(pool.add({d.variables[k], pool.mul({pool.integer(-1), d.variables[k - 1]})}));
  d.equations.push_back(pool.add({d.variables[0], pool.mul({pool.integer(-1), t})}));
  auto r = pantelides_reduce(d, pool);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->differentiation_steps, 0u);
  EXPECT_EQ(r->dae.pantelides_rounds, std::optional<std::uint64_t>(0));
}

// A maximum matching on the highest-order unknowns: a constraint on states alone cannot take a
// column that its state's derivative already owns.
TEST_F(DaeTest, PendulumNeedsTheConstraintDifferentiatedTwice) {
  const ExprId u = sym("u"), w = sym("w"), lam = sym("lam"), g = sym("g");
  const ExprId dx = sym("dx/dt"), dy = sym("dy/dt"), du = sym("du/dt"), dw = sym("dw/dt");
  const ExprId m1 = pool.integer(-1);
  DAE d{{pool.add({dx, pool.mul({m1, u})}), pool.add({dy, pool.mul({m1, w})}),
         pool.add({du, pool.mul({lam, x})}), pool.add({dw, pool.mul({lam, y}), g}),
         pool.add({pool.pow(x, pool.integer(2)), pool.pow(y, pool.integer(2)), m1})},
        {x, y, u, w, lam},
        {dx, dy, du, dw, sym("dlam/dt")},
        t};
  auto r = pantelides_reduce(d, pool);
  ASSERT_TRUE(r);
  // The constraint twice, the two position equations once: index 3.
  EXPECT_EQ(r->differentiation_counts, (std::vector<std::uint64_t>{0, 0, 0, 0, 0, 1, 1, 1, 2}));
  EXPECT_EQ(r->differentiation_steps, 4u);
  EXPECT_EQ(r->dae.pantelides_rounds, std::optional<std::uint64_t>(2));
}

// Hessenberg systems of known index built from a known solution: x_k = sin((k + 1)·t) and the
// algebraic z = cos(t). Index 1: z appears in an algebraic equation; index 2: x′ = f(x, z) with
// a constraint on x; index 3: x′ = v, v′ = f(x, v, z), a constraint on x. Every equation of the
// reduction, the differentiated ones included, vanishes on the solution.
TEST_F(DaeTest, RandomHessenbergSystemsReachTheirIndexAndKeepTheirSolution) {
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<int>((seed >> 33) % 5) + 1;
  };
  for (int index = 1; index <= 3; ++index)
    for (int trial = 0; trial < 6; ++trial) {
      ExprPool p;
      parse::NameMap nm;
      auto P = [&](const std::string& text) { return *parse::parse_expr(text, p, nm); };
      const int n = 1 + trial % 3;  // states
      std::vector<ExprId> vars, derivs, eqs;
      kernel::SubsMap sol;
      auto add_sym = [&](const std::string& name, const std::string& value,
                         const std::string& dvalue, const std::string& ddvalue) {
        vars.push_back(P(name));
        derivs.push_back(p.symbol("d" + name + "/dt", kernel::Domain::Real));
        sol[vars.back()] = P(value);
        sol[derivs.back()] = P(dvalue);
        sol[p.symbol("dd" + name + "/dt/dt", kernel::Domain::Real)] = P(ddvalue);
      };
      for (int k = 0; k < n; ++k) {
        const std::string a = std::to_string(k + 1);
        add_sym("x" + std::to_string(k), "sin(" + a + "*t)", a + "*cos(" + a + "*t)",
                "-" + a + "^2*sin(" + a + "*t)");
        if (index == 3)
          add_sym("v" + std::to_string(k), a + "*cos(" + a + "*t)",
                  "-" + a + "^2*sin(" + a + "*t)", "-" + a + "^3*cos(" + a + "*t)");
      }
      add_sym("z", "cos(t)", "-sin(t)", "-cos(t)");
      const ExprId z = vars.back();
      // An equation minus its value on the solution vanishes there.
      auto on_solution = [&](ExprId f) {
        return p.add({f, p.mul({p.integer(-1), kernel::substitute(f, sol, p)})});
      };
      const ExprId c = p.integer(next());
      for (int k = 0; k < n; ++k) {
        const ExprId xk = vars[static_cast<std::size_t>(index == 3 ? 2 * k : k)];
        const ExprId dxk = derivs[static_cast<std::size_t>(index == 3 ? 2 * k : k)];
        if (index == 1) {
          eqs.push_back(on_solution(p.add({dxk, p.mul({c, xk, z})})));
        } else if (index == 2) {
          eqs.push_back(on_solution(p.add({dxk, p.mul({p.integer(next()), z}), xk})));
        } else {
          const ExprId vk = vars[static_cast<std::size_t>(2 * k + 1)];
          eqs.push_back(on_solution(p.add({dxk, p.mul({p.integer(-1), vk})})));
          eqs.push_back(on_solution(
              p.add({derivs[static_cast<std::size_t>(2 * k + 1)], p.mul({p.integer(next()), z}), xk})));
        }
      }
      // The algebraic equation: on z itself (index 1) or on the states alone.
      kernel::IdVec sum;
      for (int k = 0; k < n; ++k)
        sum.push_back(p.mul({p.integer(next()), vars[static_cast<std::size_t>(index == 3 ? 2 * k : k)]}));
      if (index == 1) sum.push_back(z);
      eqs.push_back(on_solution(p.add(sum)));
      DAE d{eqs, vars, derivs, P("t")};
      auto r = pantelides_reduce(d, p);
      ASSERT_TRUE(r) << index;
      std::uint64_t most = 0;
      for (std::uint64_t k : r->differentiation_counts) most = std::max(most, k);
      EXPECT_EQ(most, static_cast<std::uint64_t>(index - 1)) << "index " << index << " n " << n;
      for (ExprId eq : r->dae.equations) {
        const ExprId v = kernel::substitute(eq, sol, p);
        for (double tv : {0.4, 1.3}) {
          auto val = jit::eval_f64(v, jit::F64Bindings{{P("t"), tv}}, p);
          ASSERT_TRUE(val) << kernel::to_plain(v, p);
          EXPECT_NEAR(*val, 0.0, 1e-8) << kernel::to_plain(eq, p);
        }
      }
    }
}

// RC and RLC ladders: node voltages with capacitors (states) and resistor currents (algebraic),
// each algebraic unknown in an equation of its own: index 1, nothing to differentiate.
TEST_F(DaeTest, LaddersAreIndexOne) {
  for (int stages = 1; stages <= 6; ++stages)
    for (bool inductors : {false, true}) {
      DAE d;
      d.time_var = t;
      auto S = [&](const std::string& n) { return sym(n); };
      const ExprId m1 = pool.integer(-1);
      for (int k = 0; k < stages; ++k) {
        const std::string i = std::to_string(k);
        const ExprId v = S("v" + i), cur = S("i" + i), dv = S("dv" + i + "/dt");
        const ExprId prev = k == 0 ? pool.func("sin", {t}) : S("v" + std::to_string(k - 1));
        d.variables.insert(d.variables.end(), {v, cur});
        d.derivatives.insert(d.derivatives.end(), {dv, S("di" + i + "/dt")});
        // C·v′ = i (minus the next stage's current); R·i = prev − v, or L·i′ = prev − v − R·i.
        d.equations.push_back(pool.add({dv, pool.mul({m1, cur})}));
        if (inductors)
          d.equations.push_back(pool.add({S("di" + i + "/dt"), cur, v, pool.mul({m1, prev})}));
        else
          d.equations.push_back(pool.add({cur, v, pool.mul({m1, prev})}));
      }
      auto r = pantelides_reduce(d, pool);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->differentiation_steps, 0u) << stages << inductors;
    }
}

}  // namespace
}  // namespace corvenna::dae
