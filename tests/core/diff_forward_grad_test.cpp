// calculus::diff_forward and calculus::grad.
#include <gtest/gtest.h>

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {
namespace {

using kernel::Domain;

// The value of an expression of numbers, symbols in `env`, Add, Mul, Pow and built-in functions.
double eval(ExprId id, const absl::flat_hash_map<ExprId, double>& env, const ExprPool& pool) {
  if (auto c = kernel::const_to_f64(id, pool)) return *c;
  const kernel::ExprNode& n = pool.node(id);
  if (n.is<kernel::Symbol>()) {
    const auto it = env.find(id);
    return it == env.end() ? std::numeric_limits<double>::quiet_NaN() : it->second;
  }
  if (const auto* a = n.as<kernel::Add>()) {
    double s = 0;
    for (ExprId c : a->args) s += eval(c, env, pool);
    return s;
  }
  if (const auto* m = n.as<kernel::Mul>()) {
    double s = 1;
    for (ExprId c : m->args) s *= eval(c, env, pool);
    return s;
  }
  if (const auto* p = n.as<kernel::Pow>())
    return std::pow(eval(p->base, env, pool), eval(p->exp, env, pool));
  if (const auto* f = n.as<kernel::Func>()) {
    std::vector<double> args;
    for (ExprId c : f->args) args.push_back(eval(c, env, pool));
    return primitive::GLOBAL_REGISTRY->numeric_f64(f->name, args)
        .value_or(std::numeric_limits<double>::quiet_NaN());
  }
  return std::numeric_limits<double>::quiet_NaN();
}

class CalcTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId n(int v) { return pool.integer_i32(v); }
  ExprId f(std::string_view name, ExprId a) { return pool.func(name, {a}); }
  ExprId simplified(ExprId e) { return simplify::simplify(e, pool).value; }

  ExprId forward(ExprId e, ExprId var) {
    auto r = diff_forward(pool, e, var);
    if (!r) ADD_FAILURE() << r.error().message();
    return r ? r->value : e;
  }
  std::vector<ExprId> gradient(ExprId e, std::vector<ExprId> vars) {
    auto r = grad(pool, e, vars);
    if (!r) ADD_FAILURE() << r.error().message();
    return r ? *r : std::vector<ExprId>{};
  }
};

// ---- forward mode ------------------------------------------------------------------------------

TEST_F(CalcTest, ForwardLogsOneStepThenTheSimplifier) {
  const auto r = diff_forward(pool, x, x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, n(1));
  ASSERT_FALSE(r->steps.empty());
  EXPECT_EQ(r->steps[0].rule, "diff_forward");
  EXPECT_EQ(r->steps[0].before, x);
  EXPECT_EQ(r->steps[0].after, n(1));

  const auto xy = diff_forward(pool, pool.mul({x, y}), x);
  ASSERT_TRUE(xy);
  EXPECT_EQ(xy->value, y);
  EXPECT_EQ(xy->steps[0].after, y);
  EXPECT_GT(xy->steps.size(), 1u);  // the raw tangent held factors 1 and zero terms
}

TEST_F(CalcTest, ForwardRules) {
  EXPECT_EQ(forward(pool.pow(x, n(0)), x), n(0));
  EXPECT_EQ(forward(pool.pow(x, n(1)), x), n(1));
  EXPECT_EQ(
      forward(pool.pow(x, pool.rational_i32(1, 2)), x),
      simplified(pool.mul({pool.rational_i32(1, 2), pool.pow(x, pool.rational_i32(-1, 2)), n(1)})));
  EXPECT_EQ(forward(f("atan", x), x),
            simplified(pool.pow(pool.add({n(1), pool.pow(x, n(2))}), n(-1))));
  EXPECT_EQ(forward(f("sin", x), x), f("cos", x));
  EXPECT_EQ(forward(y, x), n(0));
  EXPECT_EQ(forward(pool.big_o(x), x), n(0));

  // Numerically against the symbolic differentiator, through every rule.
  const ExprId e =
      pool.add({pool.mul({f("sqrt", f("exp", x)), f("log", pool.add({x, n(3)}))}),
                pool.pow(f("cos", pool.mul({y, x})), n(3)), f("atan", pool.pow(x, n(2)))});
  const absl::flat_hash_map<ExprId, double> env{{x, 0.7}, {y, -1.3}};
  EXPECT_NEAR(eval(forward(e, x), env, pool), eval(diff(pool, e, x)->value, env, pool), 1e-12);
}

// Fault mended: a Piecewise had tangent 0 whatever its branches held. Its tangent is now taken
// branch by branch under the same conditions, as the symbolic differentiator does.
TEST_F(CalcTest, ForwardPiecewiseIsDifferentiatedByBranch) {
  const ExprId cond = pool.gt(x, n(0));
  const ExprId pw = pool.piecewise({{cond, pool.pow(x, n(2))}}, f("sin", x));
  const ExprId t = forward(pw, x);
  const auto* p = pool.node(t).as<kernel::Piecewise>();
  ASSERT_NE(p, nullptr) << kernel::to_plain(t, pool);
  ASSERT_EQ(p->branches.size(), 1u);
  EXPECT_EQ(p->branches[0].first, cond);
  EXPECT_EQ(p->branches[0].second, simplified(pool.mul({n(2), x})));
  EXPECT_EQ(p->default_, f("cos", x));
}

TEST_F(CalcTest, ForwardErrors) {
  for (ExprId e : {pool.pow(x, y), pool.pow(x, pool.float_(2.5, 53)), pool.pow(f("abs", x), y)}) {
    const auto r = diff_forward(pool, e, x);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "diff_forward: non-integer exponent");
  }
  const auto t = diff_forward(pool, f("tan", x), x);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), DiffError::forward_unknown_function("tan"));
  EXPECT_EQ(t.error().message(), "diff_forward: unknown function 'tan'");
  // Two arguments fail at once, before the arguments are visited (the inner x^y is not reached).
  EXPECT_EQ(diff_forward(pool, pool.func("atan2", {pool.pow(x, y), x}), x).error(),
            DiffError::forward_unknown_function("atan2"));
  // One argument: the argument first, so its error wins.
  EXPECT_EQ(diff_forward(pool, f("sinh", pool.pow(x, y)), x).error(),
            DiffError::forward_non_integer_exponent());
}

TEST_F(CalcTest, ForwardDeepExpression) {
  ExprId e = f("sin", x);
  for (int i = 0; i < 100000; ++i) e = pool.add({e, y});
  const auto r = diff_forward(pool, e, x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, f("cos", x));
}

// ---- reverse mode ------------------------------------------------------------------------------

TEST_F(CalcTest, GradBasics) {
  EXPECT_EQ(gradient(pool.mul({x, y}), {x, y}), (std::vector<ExprId>{y, x}));
  EXPECT_TRUE(gradient(pool.mul({x, y}), {}).empty());
  const ExprId p = pool.add({pool.pow(x, n(2)), x});
  EXPECT_EQ(gradient(p, {x}),
            (std::vector<ExprId>{simplified(pool.add({pool.mul({n(2), x}), n(1)}))}));
  const ExprId z = pool.symbol("z", Domain::Real);
  EXPECT_EQ(gradient(p, {z}), (std::vector<ExprId>{n(0)}));
  EXPECT_EQ(gradient(pool.mul({x, y}), {x, x}), (std::vector<ExprId>{y, y}));
  EXPECT_EQ(gradient(f("tan", x), {x}),
            (std::vector<ExprId>{simplified(pool.pow(f("cos", x), n(-2)))}));
}

TEST_F(CalcTest, GradSharedSubExpressionCollectsAllParents) {
  const ExprId sx = f("sin", x);
  const ExprId e = pool.add({pool.mul({sx, y}), pool.pow(sx, n(2)), f("exp", pool.mul({x, y}))});
  const auto g = gradient(e, {x, y, sx});
  ASSERT_EQ(g.size(), 3u);
  const absl::flat_hash_map<ExprId, double> env{{x, 0.4}, {y, 1.7}};
  EXPECT_NEAR(eval(g[0], env, pool), eval(diff(pool, e, x)->value, env, pool), 1e-12);
  EXPECT_NEAR(eval(g[1], env, pool), eval(diff(pool, e, y)->value, env, pool), 1e-12);
  // With respect to the sub-expression sin(x) as a whole: y + 2·sin(x).
  EXPECT_NEAR(eval(g[2], env, pool), 1.7 + 2 * std::sin(0.4), 1e-12);
}

// Fault mended: functions without a rule of the sweep's own, and powers with a symbolic
// exponent, passed nothing on, so their partials came out 0 (grad(sinh(x)) was [0]). The built-ins'
// reverse rules now apply, and any other node that depends on a requested symbol contributes its
// symbolic derivative, or fails as diff fails.
TEST_F(CalcTest, GradThroughNodesWithoutASweepRule) {
  const absl::flat_hash_map<ExprId, double> env{{x, 0.4}, {y, 1.7}};
  EXPECT_EQ(gradient(f("sinh", x), {x}), (std::vector<ExprId>{f("cosh", x)}));
  struct Case {
    ExprId e;
    std::vector<ExprId> vars;
  };
  const ExprId cond = pool.gt(x, n(0));
  const Case cases[] = {
      {pool.mul({f("erf", pool.mul({x, y})), y}), {x, y}},
      {pool.func("atan2", {y, x}), {x, y}},
      {pool.func("EllipticF", {x, pool.mul({y, pool.rational_i32(1, 4)})}), {x, y}},
      {pool.add({pool.piecewise({{cond, pool.mul({x, y})}}, x), y}), {x, y}},
  };
  for (const Case& c : cases) {
    const auto g = gradient(c.e, c.vars);
    ASSERT_EQ(g.size(), c.vars.size());
    for (std::size_t i = 0; i < c.vars.size(); ++i) {
      const auto d = diff(pool, c.e, c.vars[i]);
      ASSERT_TRUE(d);
      const double want = eval(d->value, env, pool);
      if (std::isnan(want)) continue;  // the Piecewise: the test evaluator has no value for it
      EXPECT_NEAR(eval(g[i], env, pool), want, 1e-9) << kernel::to_plain(c.e, pool) << " " << i;
    }
  }
  const auto pw = gradient(cases[3].e, {x});
  EXPECT_EQ(pw[0], diff(pool, cases[3].e, x)->value);

  // Nodes that cannot be differentiated fail as diff does, where they matter.
  EXPECT_EQ(grad(pool, pool.pow(x, y), std::vector<ExprId>{x, y}).error(),
            DiffError::non_integer_exponent());
  EXPECT_EQ(grad(pool, f("abs", x), std::vector<ExprId>{x}).error(),
            DiffError::unknown_function("abs"));
  // ... and contribute their true partial 0 where they do not.
  EXPECT_EQ(gradient(pool.mul({f("abs", y), x}), {x}), (std::vector<ExprId>{f("abs", y)}));
  EXPECT_EQ(gradient(pool.add({pool.pow(y, y), x}), {x}), (std::vector<ExprId>{n(1)}));
  // A requested compound sub-expression below such a node has no derivative to give.
  const ExprId sx = f("sin", x);
  EXPECT_FALSE(grad(pool, f("abs", sx), std::vector<ExprId>{sx}));
  EXPECT_EQ(gradient(f("abs", sx), {f("abs", sx)}), (std::vector<ExprId>{n(1)}));
}

TEST_F(CalcTest, GradDeepExpression) {
  ExprId e = f("sin", x);
  for (int i = 0; i < 100000; ++i) e = pool.add({e, y});
  EXPECT_EQ(gradient(e, {x, y}), (std::vector<ExprId>{f("cos", x), n(100000)}));
}

}  // namespace
}  // namespace corvenna::calculus
