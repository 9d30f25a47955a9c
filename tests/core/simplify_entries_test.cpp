// The default rule list and the simplify entries, end to end.
#include <gtest/gtest.h>

#include <string_view>

#include "core/kernel/kernel.hpp"
#include "core/simplify/rules.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;

// Runs the default rules through simplify, simplify_expanded and simplify_batch, and compares each
// result with an expression built by hand in the same pool. The pool interns its nodes, so two ids
// are equal exactly when the expressions are the same, and comparing ids is enough. The step logs
// are reduced to rule names, so the tests check which rules fired and in what order as well as the
// final value. Inputs must therefore be built in the pool that is passed to the simplifier.
std::vector<std::string_view> names_of(const RuleList& rules) {
  std::vector<std::string_view> names;
  for (const auto& r : rules) names.push_back(r->name());
  return names;
}

// Keeps the order of the log and its repeats: a rule that fired twice is listed twice, so
// comparing with a literal list also checks the number of steps.
std::vector<std::string_view> step_rules(const DerivedResult& r) {
  std::vector<std::string_view> names;
  for (const RewriteStep& s : r.steps) names.push_back(s.rule);
  return names;
}

class EntriesTest : public ::testing::Test {
 protected:
  // The false marks the symbol as non-commutative, which pool.symbol does not do for x and y
  // below.
  ExprId nc(const char* name) { return pool.intern(kernel::Symbol{name, Domain::Real, false}); }
  ExprId n(long v) { return pool.integer_i64(v); }

  // Must stay above x and y: members are initialized in declaration order, and both symbols are
  // interned in this pool.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
};

TEST_F(EntriesTest, DefaultListHasTwelveRulesThirteenWithExpansion) {
  // Vectors compare element by element, so moving a rule fails the test just as dropping one does.
  const std::vector<std::string_view> twelve{"flatten_mul",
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
  EXPECT_EQ(names_of(default_rules(SimplifyConfig{})), twelve);
  EXPECT_EQ(names_of(plain_default_rules()), twelve);

  SimplifyConfig expand;
  expand.expand = true;
  std::vector<std::string_view> thirteen = twelve;
  // expand_mul goes last, behind the collecting rules. The (x + 1)·(x + 1) case further down
  // depends on that position.
  thirteen.push_back("expand_mul");
  EXPECT_EQ(names_of(default_rules(expand)), thirteen);
}

TEST_F(EntriesTest, AlreadySimpleExpressionComesBackUnchanged) {
  // 3·x + y^2 + sin(x) has no numbers to fold and no like terms or factors to collect, so no rule
  // fires and the very same id comes back.
  const ExprId e = pool.add({pool.mul({n(3), x}), pool.pow(y, n(2)), pool.func("sin", {x})});
  const DerivedResult r = simplify(e, pool);
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
  EXPECT_EQ(kernel::step_log_text(r.steps, pool), "(no steps)");
}

TEST_F(EntriesTest, DefaultSimplification) {
  // Both ids belong to the fixture's pool; the label is only used in failure messages.
  struct Case {
    const char* label;
    ExprId in;
    ExprId want;
  };
  const ExprId A = nc("A");
  const ExprId B = nc("B");
  // Some of the arithmetic: 2·3·x + x folds to 6x + x and collects to 7x; (3x)^2 gives 3^2·x^2 and
  // then 9·x^2; sqrt(9) + x^0 is 3 + 1 = 4; exp(0)·log(1) + 2^-3 is 1·0 + 1/8 = 1/8. The first
  // product is interned as a bare Mul node and so does not go through pool.mul.
  const Case cases[] = {
      {"2*3*x + x", pool.add({pool.intern(kernel::Mul{{n(2), n(3), x}}), x}), pool.mul({n(7), x})},
      {"x - x", pool.add({x, pool.mul({n(-1), x})}), n(0)},
      {"x * x^-1", pool.mul({x, pool.pow(x, n(-1))}), n(1)},
      {"(3x)^2", pool.pow(pool.mul({n(3), x}), n(2)), pool.mul({n(9), pool.pow(x, n(2))})},
      {"x*(y*x)", pool.mul({x, pool.mul({y, x})}), pool.mul({pool.pow(x, n(2)), y})},
      {"1/2 x + 1/2 x",
       pool.add({pool.mul({pool.rational_i64(1, 2), x}), pool.mul({pool.rational_i64(1, 2), x})}),
       x},
      {"sqrt(9) + x^0", pool.add({pool.func("sqrt", {n(9)}), pool.pow(x, n(0))}), n(4)},
      {"A*(B*B^-1)", pool.mul({A, pool.mul({B, pool.pow(B, n(-1))})}), A},
      {"exp(0)*log(1) + 2^-3",
       pool.add(
           {pool.mul({pool.func("exp", {n(0)}), pool.func("log", {n(1)})}), pool.pow(n(2), n(-3))}),
       pool.rational_i64(1, 8)},
  };
  for (const Case& c : cases) {
    const DerivedResult r = simplify(c.in, pool);
    EXPECT_EQ(r.value, c.want) << c.label << ": got " << kernel::to_plain(r.value, pool);
    // Each input here differs from its result, so an empty log would mean a rewrite went
    // unrecorded.
    EXPECT_FALSE(r.steps.empty()) << c.label;
  }
}

TEST_F(EntriesTest, EveryRewriteIsLogged) {
  // 2·3·x + 0: the product's own step first (children before parents), then the sum's.
  const ExprId prod = pool.mul({n(2), n(3), x});
  // prod exists before 0 is interned here, so the product has the lower id. This matters for the
  // text expected below.
  const ExprId e = pool.add({prod, n(0)});
  const DerivedResult r = simplify(e, pool);
  EXPECT_EQ(r.value, pool.mul({n(6), x}));
  EXPECT_EQ(step_rules(r), (std::vector<std::string_view>{"const_fold", "add_zero"}));
  // Arguments print in stored order, not as written: x was interned with the fixture, before 2 and
  // 3, hence x * 2 * 3. In step 2 the 0 comes first because x * 6 is a new node, made after the 0.
  // Interning something earlier in this test can change these strings.
  EXPECT_EQ(kernel::step_log_text(r.steps, pool),
            "step 1: const_fold applied to (x * 2 * 3) → (x * 6)\n"
            "step 2: add_zero applied to (0 + (x * 6)) → (x * 6)");
}

TEST_F(EntriesTest, ExpandedSimplification) {
  const ExprId A = nc("A");
  const ExprId B = nc("B");
  const ExprId C = nc("C");
  const ExprId D = nc("D");
  DerivedResult r = simplify_expanded(pool.mul({A, pool.add({B, C}), D}), pool);
  EXPECT_EQ(r.value, pool.add({pool.mul({B, A, D}), pool.mul({C, A, D})}));
  EXPECT_EQ(step_rules(r), (std::vector<std::string_view>{"expand_mul"}));

  // (x + 1)·y: the factor 1 left by the expansion goes on the next pass.
  r = simplify_expanded(pool.mul({pool.add({x, n(1)}), y}), pool);
  EXPECT_EQ(r.value, pool.add({pool.mul({x, y}), y}));
  EXPECT_EQ(step_rules(r), (std::vector<std::string_view>{"expand_mul", "mul_one"}));

  // (a + b)(c + d) over several passes.
  const ExprId a = pool.symbol("a", Domain::Real);
  const ExprId b = pool.symbol("b", Domain::Real);
  const ExprId c = pool.symbol("c", Domain::Real);
  const ExprId d = pool.symbol("d", Domain::Real);
  r = simplify_expanded(pool.mul({pool.add({a, b}), pool.add({c, d})}), pool);
  // Only the value is checked here, so a different number of passes or steps would still satisfy
  // this case.
  EXPECT_EQ(r.value,
            pool.add({pool.mul({a, c}), pool.mul({a, d}), pool.mul({b, c}), pool.mul({b, d})}));

  // (x + 1)^2 written as a product expands and collects: x^2 + 2x + 1.
  const ExprId s = pool.add({x, n(1)});
  // Interning the Mul node directly gives a product with two equal factors. They merge into (x +
  // 1)^2 before expand_mul gets its turn, and a power is not distributed, so the result stays a
  // square.
  r = simplify_expanded(pool.intern(kernel::Mul{{s, s}}), pool);
  EXPECT_EQ(r.value, pool.pow(s, n(2))) << "collect_mul_factors comes before expand_mul";
  // The factors x + 1 and x − 1 differ, so nothing merges first and the product is distributed:
  // x^2 − x + x − 1, where the x terms cancel to leave x^2 − 1.
  r = simplify_expanded(pool.mul({s, pool.add({x, n(-1)})}), pool);
  EXPECT_EQ(r.value, pool.add({pool.pow(x, n(2)), n(-1)})) << kernel::to_plain(r.value, pool);
}

TEST_F(EntriesTest, BatchOfNothing) { EXPECT_TRUE(simplify_batch({}, pool).empty()); }

TEST_F(EntriesTest, BatchInputsConvergeAtDifferentPasses) {
  // Converged after pass 1 (nothing to do), pass 2 (1·x) and pass 3 ((3x)^2 → 3^2·x^2 → 9·x^2).
  const ExprId simple = pool.add({x, y});
  const ExprId one_x = pool.mul({n(1), x});
  const ExprId power = pool.pow(pool.mul({n(3), x}), n(2));
  // one_x is listed twice on purpose, at positions 1 and 3, to show how a repeated input is
  // logged.
  const ExprId inputs[] = {simple, one_x, power, one_x};
  const std::vector<DerivedResult> rs = simplify_batch(inputs, pool);
  // An assertion that stops the test, since the lines below index up to rs[3].
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].value, simple);
  EXPECT_TRUE(rs[0].steps.empty());
  EXPECT_EQ(rs[1].value, x);
  EXPECT_EQ(step_rules(rs[1]), (std::vector<std::string_view>{"mul_one"}));
  EXPECT_EQ(rs[2].value, pool.mul({n(9), pool.pow(x, n(2))}));
  EXPECT_EQ(step_rules(rs[2]), (std::vector<std::string_view>{"const_fold", "const_fold"}));
  // power shares no rewritten sub-expression with the other inputs, so batching must leave its log
  // equal to that of a run on its own.
  EXPECT_EQ(rs[2].steps, simplify(power, pool).steps);
  // The same input twice shares the pass memo: its steps go to the first that reached it.
  EXPECT_EQ(rs[3].value, x);
  EXPECT_TRUE(rs[3].steps.empty());
}

TEST_F(EntriesTest, SharedSubExpressionAcrossTheBatchIsLoggedOnce) {
  // 1·y sits under both f and g, so a single mul_one rewrite serves both inputs.
  const ExprId shared = pool.mul({n(1), y});
  const ExprId first = pool.func("f", {shared});
  const ExprId second = pool.func("g", {shared});
  const ExprId inputs[] = {first, second};
  const std::vector<DerivedResult> rs = simplify_batch(inputs, pool);
  EXPECT_EQ(rs[0].value, pool.func("f", {y}));
  EXPECT_EQ(rs[1].value, pool.func("g", {y}));
  // The one step is the rewrite of 1·y. Rebuilding f around the new argument changes the id but is
  // not logged as a step.
  EXPECT_EQ(rs[0].steps.size(), 1u);
  EXPECT_TRUE(rs[1].steps.empty());
}

}  // namespace
}  // namespace corvenna::simplify
