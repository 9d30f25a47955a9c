// The special rule lists: their members in order, and the limit list at work.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/kernel.hpp"
#include "core/simplify/special_lists.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;

// Builds each special rule list and compares its rule names, in order, with a list written out by
// hand, then runs the limit list on a product of exponentials. The lists come in two kinds: short
// ones that hold just their own rules, and ones that put the twelve default rules in front. The
// expected names of the second kind come from one shared constant and a helper that appends the
// extra rules.
std::vector<std::string_view> names(const RuleList& rules) {
  std::vector<std::string_view> out;
  for (const auto& r : rules) out.push_back(r->name());
  return out;
}

// Written out instead of read from the library, so a change to the default rules shows up as a
// failure in the three rows that use default_then.
const std::vector<std::string_view> kDefault{"flatten_mul",
                                             "flatten_add",
                                             "mul_zero",
                                             "add_zero",
                                             "mul_one",
                                             "pow_zero",
                                             "pow_one",
                                             "const_fold",
                                             "sqrt_integer",
                                             "collect_add_terms",
                                             "collect_mul_factors",
                                             "canonical_order"};

// Works on a copy, so kDefault stays intact for the next row. One extra name gives 13 entries, two
// give 14.
std::vector<std::string_view> default_then(std::vector<std::string_view> tail) {
  std::vector<std::string_view> out = kDefault;
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores. build is a function, so the list is made when the test runs, not when the table
// is set up.
struct ListCase {
  std::string label;
  std::function<RuleList()> build;
  std::vector<std::string_view> want;
};

class SpecialLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(SpecialLists, HoldTheirRulesInOrder) {
  EXPECT_EQ(names(GetParam().build()), GetParam().want);
}

// log_exp_basic is log_exp without log_of_product. exp_pow and collect_exp appear only in the
// limit row, behind the default rules.
INSTANTIATE_TEST_SUITE_P(
    Lists, SpecialLists,
    ::testing::Values(
        ListCase{
            "trig",
            trig_rules,
            {"flatten_mul", "flatten_add", "sin_neg", "cos_neg", "tan_expand", "sin_sq_plus_cos_sq",
             "sin_double_angle", "cos_double_angle", "sin_angle_sub", "cos_angle_sub"}},
        ListCase{
            "log_exp", log_exp_rules, {"log_of_exp", "exp_of_log", "log_of_product", "log_of_pow"}},
        ListCase{"log_exp_basic", log_exp_basic_rules, {"log_of_exp", "exp_of_log", "log_of_pow"}},
        ListCase{"pauli", pauli_rules, {"pauli_algebra"}},
        ListCase{"clifford", clifford_rules, {"clifford_orthogonal"}},
        ListCase{"pauli_as_run", pauli_simplify_rules, default_then({"pauli_algebra"})},
        ListCase{"clifford_as_run", clifford_simplify_rules, default_then({"clifford_orthogonal"})},
        ListCase{"limit", limit_rewrite_rules, default_then({"exp_pow", "collect_exp"})}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.label; });

// Shares its name with the fixture above, but the parameterized tests are registered under
// Lists/SpecialLists, so the two suites stay apart.
TEST(SpecialLists, Sizes) {
  EXPECT_EQ(trig_rules().size(), 10u);
  EXPECT_EQ(pauli_simplify_rules().size(), 13u);
  EXPECT_EQ(clifford_simplify_rules().size(), 13u);
  EXPECT_EQ(limit_rewrite_rules().size(), 14u);
}

TEST(LimitRewriteRules, PowersAndProductsOfExponentialsBecomeOne) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  // exp(x)^2·exp(y): exp_pow turns the power into exp(2·x), which leaves two exponential factors
  // for collect_exp to merge into exp(2·x + y).
  const ExprId e =
      pool.mul({pool.pow(pool.func("exp", {x}), pool.integer_i32(2)), pool.func("exp", {y})});
  const DerivedResult r = simplify_with(e, pool, limit_rewrite_rules(), SimplifyConfig{});
  EXPECT_EQ(r.value, pool.func("exp", {pool.add({pool.mul({pool.integer_i32(2), x}), y})}));
  std::vector<std::string_view> fired;
  for (const RewriteStep& s : r.steps) fired.push_back(s.rule);
  // Only the presence of the two rules is checked, so steps from the default rules may appear
  // around them.
  EXPECT_NE(std::find(fired.begin(), fired.end(), "exp_pow"), fired.end());
  EXPECT_NE(std::find(fired.begin(), fired.end(), "collect_exp"), fired.end());
}

}  // namespace
}  // namespace corvenna::simplify
