// Indexed pattern-rule sets: head keys, candidate order, and the engine entry that uses them at
// the root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/kernel.hpp"
#include "core/pattern/rule_set.hpp"
#include "tests/core/support.hpp"

namespace corvenna::pattern {
namespace {

using kernel::Domain;
using kernel::IdVec;
using Kind = HeadKey::Kind;
using simplify::SimplifyConfig;

struct Ctx : test_support::PoolCtx {
  ExprId f(const char* name, IdVec args) { return pool.func(name, std::move(args)); }
};

TEST(HeadKeys, PatternAndSubjectKeys) {
  Ctx c;
  const ExprId x = c.sym("x");
  const ExprId X = c.sym("X");
  const ExprId eszett = c.sym("\u00df");
  const ExprId two = c.pool.integer_i32(2);
  EXPECT_EQ(pattern_head_key(x, c.pool), HeadKey{});
  EXPECT_EQ(subject_head_key(x, c.pool), (HeadKey{Kind::Sym, "x"}));
  EXPECT_EQ(pattern_head_key(X, c.pool), (HeadKey{Kind::Sym, "X"}));
  EXPECT_EQ(pattern_head_key(eszett, c.pool), (HeadKey{Kind::Sym, "\u00df"}));
  EXPECT_EQ(pattern_head_key(two, c.pool), (HeadKey{Kind::Int, {}}));
  EXPECT_EQ(pattern_head_key(c.pool.rational_i32(1, 2), c.pool), HeadKey{});
  EXPECT_EQ(pattern_head_key(c.pool.float_(1.5, 53), c.pool), HeadKey{});
  EXPECT_EQ(pattern_head_key(c.pool.add({x, X}), c.pool), (HeadKey{Kind::Add, {}}));
  EXPECT_EQ(pattern_head_key(c.pool.mul({x, X}), c.pool), (HeadKey{Kind::Mul, {}}));
  EXPECT_EQ(pattern_head_key(c.pool.pow(x, two), c.pool), (HeadKey{Kind::Pow, {}}));
  EXPECT_EQ(pattern_head_key(c.f("f", {x}), c.pool), (HeadKey{Kind::Func, "f"}));
  EXPECT_NE((HeadKey{Kind::Func, "f"}), (HeadKey{Kind::Func, "g"}));
}

TEST(PatternRuleSet, CandidatesUnderTheRootsKeyThenGeneric) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId K = c.sym("K");
  const PatternRuleSet set(
      {make_rule(c.f("f", {a}), K), make_rule(a, K), make_rule(c.f("g", {a}), K),
       make_rule(c.f("f", {a, b}), K), make_rule(c.pool.add({a, b}), K)},
      c.pool);
  EXPECT_EQ(set.generic(), std::vector<std::size_t>{1});
  const ExprId x = c.sym("x");
  EXPECT_EQ(set.candidates(c.f("f", {x}), c.pool), (std::vector<std::size_t>{0, 3, 1}));
  EXPECT_EQ(set.candidates(c.f("g", {x}), c.pool), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(set.candidates(c.pool.add({x, K}), c.pool), (std::vector<std::size_t>{4, 1}));
  EXPECT_EQ(set.candidates(c.pool.rational_i32(1, 3), c.pool), (std::vector<std::size_t>{1}));
  EXPECT_EQ(set.rule_list().size(), 5u);
}

TEST(SimplifyWithRuleSet, RootRulesGoInCandidateOrder) {
  Ctx c;
  const ExprId a = c.sym("a");
  const ExprId b = c.sym("b");
  const ExprId K = c.sym("K");
  const ExprId L = c.sym("L");
  // Rule 0 is generic (any node but K becomes K), rule 1 is filed under f.
  const PatternRuleSet set({make_rule(a, K), make_rule(c.f("f", {b}), L)}, c.pool);
  const ExprId x = c.sym("x");
  const ExprId e = c.f("f", {x});
  const kernel::DerivedResult r = simplify_with_rule_set(e, c.pool, set, SimplifyConfig{});
  EXPECT_EQ(r.value, K);
  // Below the root the plain engine runs the list in order (x → K); at the root f(K) rule 1 comes
  // first (→ L), then the generic rule (L → K).
  ASSERT_EQ(r.steps.size(), 3u);
  EXPECT_EQ(r.steps[0].before, x);
  EXPECT_EQ(r.steps[1].before, c.f("f", {K}));
  EXPECT_EQ(r.steps[1].after, L);
  EXPECT_EQ(r.steps[2].after, K);
  // The plain engine tries rule 0 first at the root.
  const kernel::DerivedResult plain =
      simplify::simplify_with(e, c.pool, set.rule_list(), SimplifyConfig{});
  EXPECT_EQ(plain.value, K);
  EXPECT_EQ(plain.steps.size(), 2u);
}

TEST(SimplifyWithRuleSet, ARuleIsTriedAtTheRootOnlyUnderItsHead) {
  Ctx c;
  // ß is a wildcard to the matcher but filed under its own name: at a root f(...) it is not tried;
  // below the root the plain engine applies it everywhere.
  const ExprId eszett = c.sym("\u00df");
  const ExprId C = c.sym("C");
  const PatternRuleSet set({make_rule(eszett, C)}, c.pool);
  const ExprId x = c.sym("x");
  const kernel::DerivedResult r =
      simplify_with_rule_set(c.f("f", {x}), c.pool, set, SimplifyConfig{});
  EXPECT_EQ(r.value, c.f("f", {C}));
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].before, x);
  // At a root that is that very symbol it is tried.
  EXPECT_EQ(simplify_with_rule_set(eszett, c.pool, set, SimplifyConfig{}).value, C);
  // Plain simplify_with over the same list rewrites the root too.
  EXPECT_EQ(simplify::simplify_with(c.f("f", {x}), c.pool, set.rule_list(), SimplifyConfig{}).value,
            C);
}

TEST(SimplifyWithRuleSet, EmptySetsAndAssumptions) {
  Ctx c;
  const ExprId x = c.sym("x");
  const ExprId e = c.f("sqrt", {c.pool.pow(x, c.pool.integer_i32(2))});
  const PatternRuleSet none({}, c.pool);
  const kernel::DerivedResult r = simplify_with_rule_set(e, c.pool, none, SimplifyConfig{});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
  SimplifyConfig config;
  config.assumptions = {kernel::SideCondition::positive(x)};
  const kernel::DerivedResult s = simplify_with_rule_set(e, c.pool, none, config);
  EXPECT_EQ(s.value, x);
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(s.steps[0].rule, "sqrt_of_square_positive");
}

TEST(SimplifyWithRuleSet, RulesThatUndoEachOtherAtTheRootTerminate) {
  Ctx c;
  const ExprId a = c.sym("a");
  const PatternRuleSet set(
      {make_rule(c.f("f", {a}), c.f("g", {a})), make_rule(c.f("g", {a}), c.f("f", {a}))}, c.pool);
  const kernel::DerivedResult r =
      simplify_with_rule_set(c.f("f", {c.sym("x")}), c.pool, set, SimplifyConfig{});
  EXPECT_EQ(r.steps.size(), simplify::kMaxFiringsPerNode);
}

}  // namespace
}  // namespace corvenna::pattern
