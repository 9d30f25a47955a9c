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

}  // namespace
}  // namespace corvenna::dae
