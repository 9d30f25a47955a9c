// The logarithm and exponential rules as a table of cases, the side conditions of
// log_of_product, and the log/exp list end to end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/kernel/kernel.hpp"
#include "core/simplify/log_exp.hpp"
#include "core/simplify/special_lists.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;

// Tests the logarithm and exponential rules one at a time from a table, then through
// simplify_log_exp. Each row names a rule, builds an input and either gives the expected output or
// says that the rule declines. Rows hold functions and not ids, because an id only has meaning in
// its own pool and each test makes a fresh context. Since a row runs a single rule, its expected
// output is often left unsimplified. The last two tests look at side conditions and at what the
// list leaves alone.
struct Ctx : test_support::PoolCtx {
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);

  ExprId exp(ExprId u) { return pool.func("exp", {u}); }
  ExprId log(ExprId u) { return pool.func("log", {u}); }
  // GCC 12 warns, wrongly, that moving a one-element inline vector reads its heap fields.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  ExprId mul_of_one(ExprId f) { return pool.mul(IdVec{f}); }
#pragma GCC diagnostic pop
};

using Table = test_support::RuleTable<Ctx>;
using RuleCase = Table::Case;
using test_support::make;
// Shorthands for the two static row builders: fires takes an input and an expected output,
// declines takes only an input.
constexpr auto fires = &Table::fires;
constexpr auto declines = &Table::declines;

class LogExpRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LogExpRuleTable, RewritesInOneStepOrDeclines) {
  // A new pool for each row, so nodes interned by one row cannot affect the id order seen by
  // another.
  Ctx c;
  std::optional<RuleRewrite> rw;
  Table::check(GetParam(), c, rw);
  // Only log_of_product states side conditions.
  if (rw && rw->steps[0].rule != LogOfProduct::kName) {
    EXPECT_TRUE(rw->steps[0].side_conditions.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LogExpRuleTable,
    ::testing::Values(
        fires(
            "log_of_exp", make<LogOfExp>, [](Ctx& c) { return c.log(c.exp(c.x)); },
            [](Ctx& c) { return c.x; }),
        fires(
            "exp_of_log", make<ExpOfLog>, [](Ctx& c) { return c.exp(c.log(c.x)); },
            [](Ctx& c) { return c.x; }),
        declines("ln_is_not_log", make<LogOfExp>,
                 [](Ctx& c) { return c.pool.func("ln", {c.exp(c.x)}); }),
        declines("two_argument_log", make<LogOfExp>,
                 [](Ctx& c) {
                   // The inner exp(x) would match, but the second argument makes this a different
                   // call, and the rule only takes a log of one argument.
                   return c.pool.func("log", {c.exp(c.x), c.y});
                 }),
        fires(
            "log_of_product", make<LogOfProduct>,
            [](Ctx& c) {
              return c.log(c.mul({c.x, c.y}));
            },
            [](Ctx& c) {
              return c.add({c.log(c.x), c.log(c.y)});
            }),
        declines("log_of_one_factor", make<LogOfProduct>,
                 [](Ctx& c) { return c.log(c.mul_of_one(c.x)); }),
        declines("log_of_sum", make<LogOfProduct>,
                 [](Ctx& c) {
                   return c.log(c.add({c.x, c.y}));
                 }),
        fires(
            "log_of_square", make<LogOfPow>, [](Ctx& c) { return c.log(c.pow(c.x, c.n(2))); },
            [](Ctx& c) {
              return c.mul({c.n(2), c.log(c.x)});
            }),
        fires(
            "log_of_power", make<LogOfPow>, [](Ctx& c) { return c.log(c.pow(c.x, c.y)); },
            [](Ctx& c) {
              // The exponent need not be a number: the symbol y moves out in front just as 2 does
              // above.
              return c.mul({c.y, c.log(c.x)});
            }),
        declines("log_of_sum_is_no_power", make<LogOfPow>,
                 [](Ctx& c) {
                   return c.log(c.add({c.x, c.y}));
                 }),
        fires(
            "exp_cubed", make<ExpPow>, [](Ctx& c) { return c.pow(c.exp(c.x), c.n(3)); },
            [](Ctx& c) {
              // The exponent multiplies the argument, so exp(x)^3 becomes exp(3·x). It has to be
              // an integer: 3, −1 and 0 fire, while 1/2 below declines.
              return c.exp(c.mul({c.n(3), c.x}));
            }),
        fires(
            "exp_inverse", make<ExpPow>, [](Ctx& c) { return c.pow(c.exp(c.x), c.n(-1)); },
            [](Ctx& c) {
              return c.exp(c.mul({c.n(-1), c.x}));
            }),
        fires(
            "exp_to_the_zero", make<ExpPow>, [](Ctx& c) { return c.pow(c.exp(c.x), c.n(0)); },
            [](Ctx& c) {
              // Zero gets no special treatment: the rule yields exp(0·x), and reducing that to 1
              // is work for other rules.
              return c.exp(c.mul({c.n(0), c.x}));
            }),
        declines("exp_to_a_half", make<ExpPow>,
                 [](Ctx& c) { return c.pow(c.exp(c.x), c.pool.rational_i32(1, 2)); }),
        fires(
            "exp_times_exp", make<CollectExp>,
            [](Ctx& c) {
              return c.mul({c.exp(c.x), c.exp(c.y)});
            },
            [](Ctx& c) {
              return c.exp(c.add({c.x, c.y}));
            }),
        fires(
            "exp_times_exp_times_z", make<CollectExp>,
            [](Ctx& c) {
              return c.mul({c.exp(c.x), c.exp(c.y), c.z});
            },
            [](Ctx& c) {
              // z is carried over untouched and the merged exponential joins it as one factor. All
              // three are commutative, so the order written here does not decide the order stored.
              return c.mul({c.z, c.exp(c.add({c.x, c.y}))});
            }),
        fires(
            "exp_x_squared", make<CollectExp>,
            [](Ctx& c) {
              return c.mul({c.exp(c.x), c.exp(c.x)});
            },
            [](Ctx& c) {
              // The exponents are simply added, so x + x stays as it is and is not collected into
              // 2·x.
              return c.exp(c.add({c.x, c.x}));
            }),
        declines("one_exp_factor", make<CollectExp>,
                 [](Ctx& c) {
                   // A single exponential leaves nothing to merge. Firing here would rewrite the
                   // product to itself.
                   return c.mul({c.exp(c.x), c.z});
                 })),
    Table::label);

TEST(LogOfProduct, ConditionsFollowTheProductsArgumentOrder) {
  Ctx c;
  // Goes through the whole log/exp list, so the single step also shows that no other rule of the
  // list touched the result.
  const DerivedResult r = simplify_log_exp(c.log(c.mul({c.x, c.y})), c.pool);
  EXPECT_EQ(r.value, c.add({c.log(c.x), c.log(c.y)}));
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(kernel::fmt_step_log(r, c.pool),
            "step 1: log_of_product applied to log((x * y)) → (log(x) + log(y))  [x > 0]  [y > 0]");

  const ExprId two_x = c.mul({c.n(2), c.x});
  // Calls the rule directly, without the simplifier, to read the conditions as the rule itself
  // produced them.
  const std::optional<RuleRewrite> rw = LogOfProduct{}.apply(c.log(two_x), c.pool);
  ASSERT_TRUE(rw.has_value());
  // Reads the factors back from the node because pool.mul may store them in another order than 2,
  // x. The constant 2 gets a condition too: there is one for each factor.
  const IdVec& factors = c.pool.node(two_x).as<kernel::Mul>()->args;
  ASSERT_EQ(rw->steps[0].side_conditions.size(), 2u);
  EXPECT_EQ(rw->steps[0].side_conditions[0], kernel::SideCondition::positive(factors[0]));
  EXPECT_EQ(rw->steps[0].side_conditions[1], kernel::SideCondition::positive(factors[1]));
}

TEST(SimplifyLogExp, NeitherFoldsNorFlattens) {
  Ctx c;
  const ExprId sum = c.add({c.n(1), c.n(2)});
  // The list has no const_fold, so 1 + 2 comes back as the same node and not as 3.
  EXPECT_EQ(simplify_log_exp(sum, c.pool).value, sum);
  // log(exp(x)·y) expands; the two logs cancel below.
  const DerivedResult r = simplify_log_exp(c.log(c.mul({c.exp(c.x), c.y})), c.pool);
  // Takes two rules in turn: log_of_product gives log(exp(x)) + log(y), and log_of_exp then
  // reduces the first term to x.
  EXPECT_EQ(r.value, c.add({c.x, c.log(c.y)}));
}

}  // namespace
}  // namespace corvenna::simplify
