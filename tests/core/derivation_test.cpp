// The derivation log texts.
#include "core/kernel/derivation.hpp"

#include <gtest/gtest.h>

#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

class DerivationTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId two = pool.integer_i32(2);
  ExprId x2 = pool.pow(x, two);
  ExprId two_x = pool.mul({two, x});
};

TEST_F(DerivationTest, EmptyLogs) {
  EXPECT_EQ(step_log_text({}, pool), "(no steps)");
  EXPECT_EQ(step_log_compact({}), "(no steps)");
  EXPECT_EQ(fmt_step_log(DerivedResult{x, {}}, pool), "(no steps)");
}

TEST_F(DerivationTest, OneStep) {
  const DerivedResult r{two_x, one_step("power_rule", x2, two_x)};
  EXPECT_EQ(pool.node(two_x).as<Mul>()->args, (IdVec{x, two}));
  EXPECT_EQ(fmt_step_log(r, pool), "step 1: power_rule applied to x^2 → (x * 2)");
  const ExprId two_first = pool.intern(Mul{{two, x}});
  const RewriteStep s{"power_rule", x2, two_first, {}};
  EXPECT_EQ(step_log_text({&s, 1}, pool), "step 1: power_rule applied to x^2 → (2 * x)");
  EXPECT_EQ(step_log_compact({&s, 1}),
            "step 1: power_rule (" + x2.debug() + " → " + two_first.debug() + ")");
}

TEST_F(DerivationTest, SideConditionsAndNumbering) {
  std::vector<RewriteStep> steps;
  steps.push_back(
      RewriteStep{"quotient_rule",
                  x2,
                  x,
                  {SideCondition::non_zero(x), SideCondition::in_domain(y, Domain::Positive)}});
  steps.push_back(RewriteStep{"log_rule", x, y, {SideCondition::positive(x)}});
  steps.push_back(RewriteStep{"identity", y, y, {}});
  EXPECT_EQ(step_log_text(steps, pool),
            "step 1: quotient_rule applied to x^2 → x  [x ≠ 0]  [y ∈ Positive]\n"
            "step 2: log_rule applied to x → y  [x > 0]\n"
            "step 3: identity applied to y → y");
  EXPECT_EQ(step_log_compact(steps),
            "step 1: quotient_rule (ExprId(3) → ExprId(0))\n"
            "step 2: log_rule (ExprId(0) → ExprId(1))\n"
            "step 3: identity (ExprId(1) → ExprId(1))");
}

TEST_F(DerivationTest, ConditionTexts) {
  const SideCondition conds[] = {SideCondition::non_zero(x2), SideCondition::positive(x),
                                 SideCondition::in_domain(y, Domain::NonNegative)};
  EXPECT_EQ(side_condition_texts(conds, pool),
            (std::vector<std::string>{"x^2 ≠ 0", "x > 0", "y ∈ NonNegative"}));
  EXPECT_EQ(conds[0].display_tagged(), "nonzero(ExprId(3))");
  EXPECT_EQ(conds[1].display_tagged(), "positive(ExprId(0))");
  EXPECT_EQ(conds[2].display_tagged(), "in_domain(ExprId(1), NonNegative)");
}

}  // namespace
}  // namespace corvenna::kernel
