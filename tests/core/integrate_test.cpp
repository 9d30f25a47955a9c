#include "core/integrate/integrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/integrate/rules.hpp"
#include "core/jit/eval_f64.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate {
namespace {

using kernel::ExprId;
using kernel::ExprPool;

class IntegrateTest : public testutil::ExprTest {
 protected:
  // Whether F′ agrees with f at a few points (y bound to 0.7).
  bool differentiates_back(ExprId F, ExprId f) {
    auto d = calculus::diff(pool, F, x);
    if (!d) return false;
    for (double t : {0.35, 1.3, 2.1}) {
      const jit::F64Bindings env{{x, t}, {parse("y"), 0.7}};
      const std::optional<double> got = jit::eval_f64(d->value, env, pool);
      const std::optional<double> want = jit::eval_f64(f, env, pool);
      if (!got || !want || std::abs(*got - *want) > 1e-9 * (1 + std::abs(*want))) return false;
    }
    return true;
  }
};

TEST_F(IntegrateTest, RuleTableAnswersDifferentiateBack) {
  struct Case {
    const char* integrand;
    std::vector<std::string_view> rules;
  };
  const Case cases[] = {
      {"x^2 + 3*x + 1", {"integral_polynomial"}},
      {"5", {"integral_polynomial"}},
      {"y", {"integral_constant"}},
      {"3/x", {"integral_reciprocal"}},
      {"exp(2*x + 1)", {"integral_exp_linear"}},
      {"y*sin(3*x)", {"integral_sin_linear"}},
      {"cos(x/2 - 1)", {"integral_cos_linear"}},
      {"x + exp(x) + 5/x",
       {"integral_polynomial", "integral_exp_linear", "integral_reciprocal", "integral_sum"}},
      {"y*x^2 + x*y", {"integral_polynomial", "integral_polynomial", "integral_sum"}},
      {"2*(sin(x) + 3*(cos(x) + 1/x))",
       {"integral_sin_linear", "integral_cos_linear", "integral_reciprocal", "integral_sum"}},
  };
  for (const Case& c : cases) {
    const ExprId f = parse(c.integrand);
    std::vector<kernel::RewriteStep> steps;
    auto F = integrate_by_rules(f, x, pool, steps);
    ASSERT_TRUE(F) << c.integrand;
    EXPECT_TRUE(differentiates_back(*F, f)) << c.integrand << " -> " << plain(*F);
    std::vector<std::string_view> rules;
    for (const kernel::RewriteStep& s : steps) rules.push_back(s.rule);
    std::sort(rules.begin(), rules.end());
    std::vector<std::string_view> want = c.rules;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(rules, want) << c.integrand;
  }
}

TEST_F(IntegrateTest, RuleTableRefusesTheRest) {
  for (const char* text : {"x*exp(x)", "exp(x^2)", "sin(x)^2", "1/(x + 1)", "exp(sqrt(2)*x)"}) {
    std::vector<kernel::RewriteStep> steps;
    auto F = integrate_by_rules(parse(text), x, pool, steps);
    ASSERT_FALSE(F) << text;
    EXPECT_EQ(F.error().kind, IntegrationError::Kind::NotImplemented) << text;
  }
  std::vector<kernel::RewriteStep> steps;
  EXPECT_EQ(integrate_by_rules(parse("x + exp(x^2)"), x, pool, steps).error().message(),
            "integrate: not implemented: no integration rule for exp(x^2)");
}

TEST_F(IntegrateTest, DriverTriesRulesThenRationalIntegration) {
  const ExprId poly = parse("x^3 - x");
  auto p = integrate(poly, x, pool);
  ASSERT_TRUE(p);
  EXPECT_TRUE(differentiates_back(p->value, poly));
  ASSERT_EQ(p->steps.size(), 1u);
  EXPECT_EQ(p->steps[0].rule, "integral_polynomial");

  const ExprId rat = parse("2/(x^2 - 1)");
  auto r = integrate(rat, x, pool);
  ASSERT_TRUE(r);
  EXPECT_TRUE(differentiates_back(r->value, rat)) << plain(r->value);
  ASSERT_EQ(r->steps.size(), 1u);
  EXPECT_EQ(r->steps[0].rule, "rational_integrate");
  EXPECT_EQ(r->steps[0].before, rat);

  auto e = integrate(parse("exp(x^2)"), x, pool);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, IntegrationError::Kind::NotImplemented);
}

TEST(StrategyOutcome, HoldsOneOfThree) {
  const StrategyOutcome none = StrategyOutcome::not_applicable();
  EXPECT_FALSE(none.applies());
  EXPECT_EQ(none.result(), nullptr);
  const StrategyOutcome err = IntegrationError::non_elementary("why");
  EXPECT_TRUE(err.applies());
  ASSERT_NE(err.error(), nullptr);
  EXPECT_EQ(err.error()->text, "why");
  const StrategyOutcome ok = kernel::DerivedResult{kernel::ExprId{3}, {}};
  ASSERT_NE(ok.result(), nullptr);
  EXPECT_EQ(ok.result()->value, kernel::ExprId{3});
}

}  // namespace
}  // namespace corvenna::integrate
