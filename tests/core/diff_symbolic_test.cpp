// calculus::diff: rules, step log, errors, the memo and deep expressions.
#include "core/calculus/diff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/poly/unipoly.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::calculus {
namespace {

using kernel::Domain;
using kernel::RewriteStep;

class DiffTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId n(int v) { return pool.integer_i32(v); }
  ExprId f(std::string_view name, ExprId a) { return pool.func(name, {a}); }
  ExprId simplified(ExprId e) { return simplify::simplify(e, pool).value; }

  DerivedResult ok(ExprId e, ExprId var) {
    auto r = diff(pool, e, var);
    if (!r) ADD_FAILURE() << r.error().message();
    return r ? std::move(*r) : DerivedResult{e, {}};
  }
  static std::vector<std::string_view> rules(const DerivedResult& r) {
    std::vector<std::string_view> out;
    for (const RewriteStep& s : r.steps) out.push_back(s.rule);
    return out;
  }
  // The steps before the simplifier's: those whose rule name is one of diff's.
  static std::vector<RewriteStep> diff_steps(const DerivedResult& r) {
    static constexpr std::string_view kDiffRules[] = {"diff_identity",
                                                      "diff_const",
                                                      "sum_rule",
                                                      "product_rule",
                                                      "power_rule_n0",
                                                      "power_rule_n1",
                                                      "power_rule",
                                                      "diff_sqrt",
                                                      "diff_sin",
                                                      "diff_cos",
                                                      "diff_exp",
                                                      "diff_log",
                                                      "diff_primitive_registry",
                                                      "diff_piecewise",
                                                      "diff_root_sum",
                                                      "diff_univariate_poly"};
    std::vector<RewriteStep> out;
    for (const RewriteStep& s : r.steps) {
      if (std::find(std::begin(kDiffRules), std::end(kDiffRules), s.rule) == std::end(kDiffRules))
        break;
      out.push_back(s);
    }
    return out;
  }
};

TEST_F(DiffTest, VariableAndConstants) {
  const DerivedResult dx = ok(x, x);
  EXPECT_EQ(dx.value, n(1));
  ASSERT_FALSE(dx.steps.empty());
  EXPECT_EQ(dx.steps[0].rule, "diff_identity");
  EXPECT_EQ(dx.steps[0].before, x);
  EXPECT_EQ(dx.steps[0].after, n(1));

  // Another symbol, a same-named symbol of another domain, and numbers are constants.
  const ExprId x_pos = pool.symbol("x", Domain::Positive);
  for (ExprId c : {y, x_pos, n(7), pool.rational_i32(1, 3), pool.float_(2.5, 53)}) {
    const DerivedResult r = ok(c, x);
    EXPECT_EQ(r.value, n(0));
    EXPECT_EQ(rules(r), std::vector<std::string_view>{"diff_const"});
  }
}

TEST_F(DiffTest, SinLogsItsArgumentThenItself) {
  const ExprId sx = f("sin", x);
  const DerivedResult r = ok(sx, x);
  EXPECT_EQ(r.value, f("cos", x));
  ASSERT_GE(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[0].rule, "diff_identity");
  EXPECT_EQ(r.steps[1].rule, "diff_sin");
  EXPECT_EQ(r.steps[1].before, sx);
  EXPECT_EQ(r.steps[1].after, pool.mul({f("cos", x), n(1)}));
}

TEST_F(DiffTest, IntegerPolynomialTakesTheFastPathInOneStep) {
  const ExprId e = pool.add({pool.pow(x, n(3)), pool.mul({n(2), x})});
  const DerivedResult r = ok(e, x);
  const auto ds = diff_steps(r);
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_EQ(ds[0].rule, "diff_univariate_poly");
  EXPECT_EQ(ds[0].before, e);
  EXPECT_EQ(ds[0].after, poly::UniPoly::from_expr(e, x, pool)->derivative().to_expr(pool));
  EXPECT_EQ(r.value, simplified(pool.add({n(2), pool.mul({n(3), pool.pow(x, n(2))})})));

  // x^0, x^1 and 2 + 3 are integer polynomials too.
  for (ExprId p : {pool.pow(x, n(0)), pool.pow(x, n(1)), pool.add({n(2), n(3)})}) {
    EXPECT_EQ(rules(ok(p, x))[0], "diff_univariate_poly");
  }
  // A rational coefficient is not: Mul(x, 1/2) takes the product rule.
  const auto half = diff_steps(ok(pool.mul({x, pool.rational_i32(1, 2)}), x));
  EXPECT_EQ(half.back().rule, "product_rule");
}

// c·x and x^n are answered without converting them; what diff interns, logs and returns is what
// the conversion gives, in two pools built alike: the same ids, steps and pool size.
TEST(DiffMonomials, SameNodesAsTheConversion) {
  struct Case {
    const char* what;
    bool integer_first;  // the integer node before x, so that x is the first factor
    long coeff;          // c·x, or x^exponent when coeff is 0
    long exponent;
  };
  const Case cases[] = {
      {"3·x", false, 3, 0},          {"x·(−5), integer first", true, -5, 0},
      {"1·x", false, 1, 0},          {"2^62·x", false, long{1} << 62, 0},
      {"x^1", false, 0, 1},          {"x^2", false, 0, 2},
      {"x^3", false, 0, 3},          {"x^7, 6 interned first", true, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto build = [&c](ExprPool& pool) {
      const long k = c.coeff != 0 ? c.coeff : c.exponent;
      ExprId early{};
      if (c.integer_first) early = pool.integer_i64(c.coeff != 0 ? k : k - 1);
      const ExprId x = pool.symbol("x", Domain::Real);
      (void)early;
      const ExprId e =
          c.coeff != 0 ? pool.mul({pool.integer_i64(k), x}) : pool.pow(x, pool.integer_i64(k));
      return std::pair{e, x};
    };
    ExprPool a, b;
    const auto [ea, xa] = build(a);
    const auto [eb, xb] = build(b);
    const DerivedResult got = *diff(a, ea, xa);

    const ExprId raw = poly::UniPoly::from_expr(eb, xb, b)->derivative().to_expr(b);
    DerivedResult want = simplify::simplify(raw, b);
    want.steps.insert(want.steps.begin(), RewriteStep{"diff_univariate_poly", eb, raw, {}});

    EXPECT_EQ(got.value, want.value);
    EXPECT_EQ(a.len(), b.len());
    ASSERT_EQ(got.steps.size(), want.steps.size());
    for (std::size_t i = 0; i < got.steps.size(); ++i) {
      EXPECT_EQ(got.steps[i].rule, want.steps[i].rule);
      EXPECT_EQ(got.steps[i].before, want.steps[i].before);
      EXPECT_EQ(got.steps[i].after, want.steps[i].after);
    }
  }
}

// With respect to a function call nothing is a polynomial: 3·sin(x) takes the product rule.
TEST_F(DiffTest, NonSymbolVariableIsNoPolynomialVariable) {
  const ExprId s = f("sin", x);
  EXPECT_EQ(diff_steps(ok(pool.mul({n(3), s}), s)).back().rule, "product_rule");
}

// A polynomial whose expansion would be too large takes the rules; the largest sub-expression
// within the bound is still converted in one step. ((x + 1)^2 + 1)^2 … has degree 2^depth and
// coefficients of about 2^depth bits: 12 levels fit, 13 do not, and 40 (degree 2^40) run in
// about the time of 13 instead of exhausting memory.
TEST_F(DiffTest, PolynomialPastTheSizeBoundTakesTheRules) {
  std::vector<ExprId> nest{x};
  for (int i = 0; i < 40; ++i) nest.push_back(pool.pow(pool.add({nest.back(), n(1)}), n(2)));

  const auto d12 = diff_steps(ok(nest[12], x));
  ASSERT_EQ(d12.size(), 1u);
  EXPECT_EQ(d12[0].rule, "diff_univariate_poly");

  const auto d13 = diff_steps(ok(nest[13], x));
  ASSERT_EQ(d13.size(), 2u);
  EXPECT_EQ(d13[0].rule, "diff_univariate_poly");
  EXPECT_EQ(d13[0].before, pool.add({nest[12], n(1)}));
  EXPECT_EQ(d13[1].rule, "power_rule");
  EXPECT_EQ(d13[1].after,
            pool.mul({n(2), pool.pow(pool.add({nest[12], n(1)}), n(1)), d13[0].after}));

  // Above the bound every level logs its power rule and the sum in its base, from the inside out;
  // the constant 1 is logged once, first.
  const auto d40 = diff_steps(ok(nest[40], x));
  ASSERT_EQ(d40.size(), 2u + 28u + 27u);
  EXPECT_EQ(d40[0].rule, "diff_const");
  EXPECT_EQ(d40[1].before, pool.add({nest[12], n(1)}));
  EXPECT_EQ(d40.back().before, nest[40]);
  EXPECT_EQ(d40.back().rule, "power_rule");
}

TEST_F(DiffTest, PowerRules) {
  const ExprId sx = f("sin", x);
  // Exponent 0: the base is not visited.
  const DerivedResult r0 = ok(pool.pow(sx, n(0)), x);
  EXPECT_EQ(rules(r0), std::vector<std::string_view>{"power_rule_n0"});
  EXPECT_EQ(r0.value, n(0));
  // Exponent 1: the base's derivative.
  const DerivedResult r1 = ok(pool.pow(sx, n(1)), x);
  EXPECT_EQ(diff_steps(r1).back().rule, "power_rule_n1");
  EXPECT_EQ(r1.value, f("cos", x));
  // A rational exponent: Mul(1/2, Pow(x, −1/2), dx), not a polynomial.
  const ExprId root = pool.pow(x, pool.rational_i32(1, 2));
  const auto rs = diff_steps(ok(root, x));
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1].rule, "power_rule");
  EXPECT_EQ(rs[1].after,
            pool.mul({pool.rational_i32(1, 2), pool.pow(x, pool.rational_i32(-1, 2)), n(1)}));
  // sin(x)^3: Mul(3, Pow(sin(x), 2), cos(x)·1).
  const auto r3 = diff_steps(ok(pool.pow(sx, n(3)), x));
  EXPECT_EQ(r3.back().after, pool.mul({n(3), pool.pow(sx, n(2)), pool.mul({f("cos", x), n(1)})}));
}

TEST_F(DiffTest, Errors) {
  const std::string non_integer = "cannot differentiate power with non-integer exponent";
  for (ExprId e :
       {pool.pow(x, y), pool.pow(n(2), x), pool.pow(x, pool.float_(2.5, 53)), pool.pow(y, y)}) {
    const auto r = diff(pool, e, x);
    ASSERT_FALSE(r) << kernel::to_plain(e, pool);
    EXPECT_EQ(r.error(), DiffError::non_integer_exponent());
    EXPECT_EQ(r.error().message(), non_integer);
  }
  const auto a = diff(pool, f("abs", x), x);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), DiffError::unknown_function("abs"));
  EXPECT_EQ(a.error().message(), "cannot differentiate unknown function 'abs'");
  for (std::string_view name : {"sign", "floor", "gamma", "my_f"}) {
    EXPECT_EQ(diff(pool, f(name, x), x).error(), DiffError::unknown_function(std::string(name)));
  }
  EXPECT_EQ(diff(pool, pool.func("max", {x, y}), x).error(), DiffError::unknown_function("max"));
  // The error inside an argument is reported before the outer function's.
  EXPECT_EQ(diff(pool, f("floor", pool.pow(x, y)), x).error(), DiffError::non_integer_exponent());
  // A built-in whose chain rule meets an unknown inner function fails as the outer one.
  EXPECT_EQ(diff(pool, f("tan", f("abs", x)), x).error(), DiffError::unknown_function("abs"));
}

TEST_F(DiffTest, OtherFunctionsGoThroughTheRegistry) {
  const ExprId t = f("tan", x);
  const DerivedResult r = ok(t, x);
  EXPECT_EQ(diff_steps(r).back().rule, "diff_primitive_registry");
  EXPECT_EQ(diff_steps(r).back().after, pool.mul({pool.add({n(1), pool.pow(t, n(2))}), n(1)}));
  // sin with two arguments is not the diff_sin rule.
  const auto two = diff_steps(ok(pool.func("sin", {x, y}), x));
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[2].rule, "diff_primitive_registry");
  // atan2 and EllipticPi have forward rules.
  EXPECT_TRUE(diff(pool, pool.func("atan2", {y, x}), x));
  EXPECT_TRUE(diff(pool, pool.func("EllipticPi", {y, x, n(0)}), x));
  EXPECT_FALSE(diff(pool, pool.func("EllipticPi", {x, y, n(0)}), x));
}

// diff_value is what a built-in's chain rule receives: the simplified derivative of an argument
// (d(x^2) = 2·x), nothing where the argument has none.
TEST_F(DiffTest, DiffValueFeedsTheBuiltinsChainRule) {
  const auto& registry = *primitive::GLOBAL_REGISTRY;
  auto d_arg = [&](ExprId a) { return diff_value(pool, a, x); };
  const ExprId x2 = pool.pow(x, n(2));
  EXPECT_EQ(registry.diff_forward("cos", std::array{x2}, d_arg, pool),
            pool.mul({n(-1), f("sin", x2), pool.mul({n(2), x})}));
  EXPECT_FALSE(registry.diff_forward("sin", std::array{f("abs", x)}, d_arg, pool));
}

TEST_F(DiffTest, SharedSubExpressionIsLoggedOnce) {
  const ExprId sx = f("sin", x);
  const ExprId e = pool.add({sx, f("cos", sx)});
  const auto ds = diff_steps(ok(e, x));
  EXPECT_EQ(
      std::count_if(ds.begin(), ds.end(), [&](const RewriteStep& s) { return s.before == sx; }), 1);
  EXPECT_EQ(
      std::count_if(ds.begin(), ds.end(), [&](const RewriteStep& s) { return s.before == x; }), 1);
  std::vector<std::string_view> names;
  for (const auto& s : ds) names.push_back(s.rule);
  EXPECT_EQ(names,
            (std::vector<std::string_view>{"diff_identity", "diff_sin", "diff_cos", "sum_rule"}));
}

TEST_F(DiffTest, ProductRuleKeepsZeroTerms) {
  const ExprId sx = f("sin", x);
  const ExprId e = pool.mul({y, sx, f("exp", x)});
  const auto ds = diff_steps(ok(e, x));
  const RewriteStep& last = ds.back();
  EXPECT_EQ(last.rule, "product_rule");
  const auto* sum = pool.node(last.after).as<kernel::Add>();
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(sum->args.size(), 3u);  // dy = 0 kept until the final simplification
}

TEST_F(DiffTest, PiecewiseRootSumAndOtherKinds) {
  const ExprId cond = pool.gt(x, n(0));
  const ExprId pw = pool.piecewise({{cond, f("sin", x)}}, f("exp", x));
  const DerivedResult r = ok(pw, x);
  EXPECT_EQ(diff_steps(r).back().rule, "diff_piecewise");
  EXPECT_EQ(diff_steps(r).back().after,
            pool.piecewise({{cond, pool.mul({f("cos", x), n(1)})}}, pool.mul({f("exp", x), n(1)})));

  const ExprId t = pool.symbol("t", Domain::Real);
  const ExprId rs =
      pool.root_sum(pool.add({pool.pow(t, n(2)), n(-2)}), t, f("sin", pool.mul({t, x})));
  EXPECT_EQ(diff_steps(ok(rs, x)).back().rule, "diff_root_sum");

  for (ExprId e : {pool.big_o(pool.pow(x, n(3))), cond, pool.forall(x, cond)}) {
    const DerivedResult c = ok(e, x);
    EXPECT_EQ(c.value, n(0));
    EXPECT_EQ(rules(c), std::vector<std::string_view>{"diff_const"});
  }
}

// Regression: every tan level's chain rule re-differentiated its argument from scratch, so
// tan(tan(…tan(x)…)) cost 2^depth. Each node is now differentiated once per call.
TEST_F(DiffTest, NestedFunctionsCostTheirDepth) {
  ExprId e = x;
  for (int i = 0; i < 300; ++i) e = f("tan", e);
  const DerivedResult r = ok(e, x);
  EXPECT_EQ(diff_steps(r).size(), 301u);
}

// What the memo returns must be what recomputing gives: asking again for the derivative of a
// sub-expression creates no node and answers the id the call used.
TEST_F(DiffTest, RepeatedDerivativesCreateNoNodes) {
  ExprId e = x;
  std::vector<ExprId> levels;
  for (int i = 0; i < 5; ++i) {
    e = f(i % 2 == 0 ? "tan" : "sinh", pool.mul({e, y}));
    levels.push_back(e);
  }
  const DerivedResult r = ok(e, x);
  const std::size_t len = pool.len();
  EXPECT_EQ(ok(e, x).value, r.value);
  for (ExprId level : levels) (void)ok(level, x);
  EXPECT_EQ(pool.len(), len);
}

// The same construction in two pools gives the same ids and pool sizes.
TEST(DiffDeterminism, SameNodesInEveryPool) {
  auto build = [](ExprPool& pool) {
    const ExprId x = pool.symbol("x", Domain::Real);
    ExprId e = x;
    for (int i = 0; i < 6; ++i) {
      e = pool.func(i % 3 == 0 ? "tan" : (i % 3 == 1 ? "erf" : "log"),
                    {pool.add({e, pool.pow(x, pool.integer_i32(2))})});
    }
    return std::pair{diff(pool, e, x)->value, pool.len()};
  };
  ExprPool a, b;
  EXPECT_EQ(build(a), build(b));
}

// 100000 levels: far beyond what a walk on the C stack survives. (The shapes are chosen so that
// the final simplification stays linear: a chain of nested functions simplifies to one product of
// all its factors, which the bottom-up simplifier builds in quadratic time.)
TEST_F(DiffTest, DeepExpressionsDoNotOverflowTheStack) {
  ExprId e = f("sin", x);
  for (int i = 0; i < 100000; ++i) e = pool.add({e, y});
  const auto r = diff(pool, e, x);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, f("cos", x));

  const ExprId cond = pool.gt(x, n(0));
  ExprId pw = f("exp", x);
  for (int i = 0; i < 100000; ++i) pw = pool.piecewise({{cond, pw}}, y);
  EXPECT_TRUE(diff(pool, pw, x));
}

TEST_F(DiffTest, RationalNodes) {
  EXPECT_EQ(rational_to_node(pool, mpq_class(6) / 3), n(2));
  EXPECT_EQ(rational_to_node(pool, mpq_class(-1, 8)), pool.rational_i32(-1, 8));
  EXPECT_EQ(pool.as_rational(pool.rational_i32(3, 4)), mpq_class(3, 4));
  EXPECT_EQ(pool.as_rational(n(5)), mpq_class(5));
  EXPECT_FALSE(pool.as_rational(pool.float_(0.5, 53)));
  EXPECT_FALSE(pool.as_rational(x));
}

}  // namespace
}  // namespace corvenna::calculus
