// Colored equivalence classes, the conditional rules with their entailment test, and the colored
// rebuild pass, alone and as the last stage of simplify_with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/kernel.hpp"
#include "core/simplify/colored.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;
using Cond = kernel::SideCondition;

// A fresh pool per test, with three symbols that are merely Real. Nothing about their sign is
// known from the pool, so a rewrite that needs x > 0 has to get it from the facts a test passes
// in.
struct Ctx : test_support::PoolCtx {
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);

  ExprId f(const char* name, ExprId a) { return pool.func(name, {a}); }
  ExprId sqrt(ExprId a) { return f("sqrt", a); }
  ExprId sq(ExprId a) { return pool.pow(a, n(2)); }
};

// --- classes ----------------------------------------------------------------------------------

TEST(ColoredClasses, FindAndMergeInTwoColors) {
  Ctx c;
  const ExprId a = c.x;
  const ExprId b = c.y;
  const ExprId cc = c.z;
  const ExprId d = c.n(7);
  ColoredClasses classes(c.pool.add({a, b, cc, d}), c.pool, {});
  // Four operands plus the sum itself: the root counts among its own subterms.
  EXPECT_EQ(classes.nodes.size(), 5u);

  ParentMap empty;
  // An id with no entry is its own representative, and looking it up must not add one, or a lookup
  // would grow the map.
  EXPECT_EQ(uf_find(empty, c.n(99)), c.n(99));
  EXPECT_TRUE(empty.empty());

  merge_both_colors(classes, a, b);
  // What holds without assumptions also holds under them, so a and b are merged in both colors.
  // The merge of cc and d rests on an assumption and must not leak into the base color.
  merge_in_assumption_color(classes, cc, d);
  EXPECT_TRUE(same_class(classes, kBaseColor, a, b));
  EXPECT_TRUE(same_class(classes, kAssumptionColor, a, b));
  EXPECT_FALSE(same_class(classes, kBaseColor, cc, d));
  EXPECT_TRUE(same_class(classes, kAssumptionColor, cc, d));
  // The first argument's representative represents the merged class.
  EXPECT_EQ(find_in_color(classes, b, kBaseColor), a);
  EXPECT_EQ(find_in_color(classes, d, kAssumptionColor), cc);
  // Another color has no classes.
  EXPECT_FALSE(same_class(classes, 2, a, b));
  // Although a and b are one class in colors 0 and 1 alike, an unknown color answers with the id
  // it was given.
  EXPECT_EQ(find_in_color(classes, b, 2), b);
}

TEST(ColoredClasses, FindCompressesPaths) {
  // A chain 3 -> 2 -> 1 whose root points at itself. One lookup from 3 must leave both 3 and 2
  // pointing straight at 1.
  ParentMap parents{{ExprId(3), ExprId(2)}, {ExprId(2), ExprId(1)}, {ExprId(1), ExprId(1)}};
  EXPECT_EQ(uf_find(parents, ExprId(3)), ExprId(1));
  EXPECT_EQ(parents[ExprId(3)], ExprId(1));
  EXPECT_EQ(parents[ExprId(2)], ExprId(1));
}

TEST(ColoredClasses, RootSumOperandsAreNotCollected) {
  Ctx c;
  const ExprId inner = c.sqrt(c.sq(c.x));
  const ExprId rs = c.pool.root_sum(c.y, c.z, inner);
  absl::flat_hash_set<ExprId> set;
  collect_subterms(c.pool.add({rs, c.x}), c.pool, set);
  // The walk takes a RootSum as a leaf: the node is collected, its body and the symbols it is
  // built from are not. This is what keeps rules away from terms inside it.
  EXPECT_TRUE(set.contains(rs));
  EXPECT_FALSE(set.contains(inner));
  EXPECT_FALSE(set.contains(c.y));
}

TEST(ColoredClasses, CanonicalForms) {
  Ctx c;
  const ExprId s = c.sqrt(c.sq(c.x));
  const ExprId root = c.pool.add({c.x, s});
  ColoredClasses classes(root, c.pool, {});
  // Color 2 rebuilds every node from itself.
  EXPECT_EQ(canonicalize_fresh(classes, root, c.pool, 2), root);
  // With x and sqrt(x^2) in one class of representative x, the sum keeps both operands.
  merge_in_assumption_color(classes, c.x, s);
  // The representative x replaces sqrt(x^2), giving x + x. The rebuild substitutes operands
  // without collecting like terms, so 2*x is not expected here.
  EXPECT_EQ(canonicalize_fresh(classes, root, c.pool, kAssumptionColor), c.pool.add({c.x, c.x}));
  // The merge was made in the assumption color alone, so the base color still rebuilds the
  // original sum.
  EXPECT_EQ(canonicalize_fresh(classes, root, c.pool, kBaseColor), root);

  // A non-commutative product keeps its order.
  const ExprId A = c.pool.intern(kernel::Symbol{"A", Domain::Real, false});
  const ExprId B = c.pool.intern(kernel::Symbol{"B", Domain::Real, false});
  // B before A is the reverse of both name and creation order, so a rebuild that sorted the
  // operands would yield a different product and be noticed.
  const ExprId ba = c.pool.mul({B, A});
  ColoredClasses nc(ba, c.pool, {});
  EXPECT_EQ(canonicalize_fresh(nc, ba, c.pool, kAssumptionColor), ba);
}

TEST(ColoredClasses, CanonicalFormOfADeepChainDoesNotRecurse) {
  Ctx c;
  ExprId e = c.x;
  // With 200000 nested calls, a walk using one stack frame per level would be likely to overflow
  // the stack. The constructor has to collect the same chain, so it is put to the test as well.
  for (int i = 0; i < 200000; ++i) e = c.f("g", e);
  ColoredClasses classes(e, c.pool, {});
  EXPECT_EQ(canonicalize_fresh(classes, e, c.pool, kAssumptionColor), e);
}

// --- conditional rules and entailment ---------------------------------------------------------

TEST(ConditionalRules, TableAndShapes) {
  Ctx c;
  const auto rules = conditional_rules();
  ASSERT_EQ(rules.size(), 3u);
  // These names are what the pass writes into its steps, and the later tests compare against them,
  // so renaming a rule changes the visible log.
  EXPECT_EQ(rules[0].name, "sqrt_of_square_positive");
  EXPECT_EQ(rules[1].name, "log_of_product_positive");
  EXPECT_EQ(rules[2].name, "exp_of_log");

  // The rule matches on shape alone. It offers x together with the condition x > 0 even though
  // nothing here says x is positive; checking the condition against the known facts is a separate
  // step, done by conditions_entailed.
  const auto sq = cond_sqrt_of_square_positive(c.sqrt(c.sq(c.x)), c.pool);
  ASSERT_TRUE(sq.has_value());
  EXPECT_EQ(sq->value, c.x);
  EXPECT_EQ(sq->conditions, std::vector<Cond>{Cond::positive(c.x)});
  // The exponent has to be the integer 2. A float 2.0 is refused although it is numerically equal,
  // and so is 4, although x^4 is the square of x^2.
  EXPECT_FALSE(
      cond_sqrt_of_square_positive(c.sqrt(c.pool.pow(c.x, c.pool.float_(2.0, 53))), c.pool));
  EXPECT_FALSE(cond_sqrt_of_square_positive(c.sqrt(c.pool.pow(c.x, c.n(4))), c.pool));

  const ExprId xy = c.pool.mul({c.x, c.y});
  const auto lp = cond_log_of_product_positive(c.f("log", xy), c.pool);
  ASSERT_TRUE(lp.has_value());
  EXPECT_EQ(lp->value, c.pool.add({c.f("log", c.x), c.f("log", c.y)}));
  // One condition per factor, because a positive product is not enough: with x = y = -2 the
  // product is 4 and has a real log, but log(-2) is not real.
  EXPECT_EQ(lp->conditions, (std::vector<Cond>{Cond::positive(c.x), Cond::positive(c.y)}));
  EXPECT_FALSE(cond_log_of_product_positive(c.f("log", c.x), c.pool));

  const auto el = cond_exp_of_log(c.f("exp", c.f("log", c.x)), c.pool);
  ASSERT_TRUE(el.has_value());
  EXPECT_EQ(el->value, c.x);
  // An empty condition list means the rewrite applies under whatever facts are known.
  EXPECT_TRUE(el->conditions.empty());
}

// One row of the implication table: does known entail required? The label becomes part of the
// generated test's name, so it must be unique and hold only letters, digits and underscores.
struct EntailCase {
  std::string label;
  Cond required;
  std::vector<Cond> known;
  bool want;
};

class Entailment : public ::testing::TestWithParam<EntailCase> {};

TEST_P(Entailment, FollowsTheImplicationTable) {
  const EntailCase& tc = GetParam();
  EXPECT_EQ(conditions_entailed(std::vector<Cond>{tc.required}, tc.known), tc.want);
}

// Raw ids with no pool behind them. conditions_entailed receives no pool, so it can compare ids
// but not look up the expressions, and two distinct values are enough.
const ExprId kX(0);
const ExprId kY(1);

// Facts and domain memberships are kept apart: positive(x) and in_domain(x, Positive) do not imply
// one another's kind here. Within domains, Integer gives Real, and Positive gives NonNegative and
// NonZero, but NonZero does not give NonNegative (take -1), nor Positive Integer (take 1/2). The
// nonzero_by_nonzero row puts an unrelated fact first, so the search must go past it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Entailment,
    ::testing::Values(
        EntailCase{"positive_by_positive", Cond::positive(kX), {Cond::positive(kX)}, true},
        EntailCase{"positive_not_by_domain",
                   Cond::positive(kX),
                   {Cond::in_domain(kX, Domain::Positive)},
                   false},
        EntailCase{"positive_not_by_nonzero", Cond::positive(kX), {Cond::non_zero(kX)}, false},
        EntailCase{"positive_of_another_id", Cond::positive(kX), {Cond::positive(kY)}, false},
        EntailCase{"nonzero_by_positive", Cond::non_zero(kX), {Cond::positive(kX)}, true},
        EntailCase{"nonzero_by_nonzero",
                   Cond::non_zero(kX),
                   {Cond::positive(kY), Cond::non_zero(kX)},
                   true},
        EntailCase{"real_by_integer",
                   Cond::in_domain(kX, Domain::Real),
                   {Cond::in_domain(kX, Domain::Integer)},
                   true},
        EntailCase{"real_not_by_complex",
                   Cond::in_domain(kX, Domain::Real),
                   {Cond::in_domain(kX, Domain::Complex)},
                   false},
        EntailCase{"real_not_by_positive_fact",
                   Cond::in_domain(kX, Domain::Real),
                   {Cond::positive(kX)},
                   false},
        EntailCase{"nonnegative_by_positive",
                   Cond::in_domain(kX, Domain::NonNegative),
                   {Cond::in_domain(kX, Domain::Positive)},
                   true},
        EntailCase{"nonnegative_not_by_nonzero",
                   Cond::in_domain(kX, Domain::NonNegative),
                   {Cond::in_domain(kX, Domain::NonZero)},
                   false},
        EntailCase{"nonzero_domain_by_positive",
                   Cond::in_domain(kX, Domain::NonZero),
                   {Cond::in_domain(kX, Domain::Positive)},
                   true},
        EntailCase{"integer_not_by_positive",
                   Cond::in_domain(kX, Domain::Integer),
                   {Cond::in_domain(kX, Domain::Positive)},
                   false},
        EntailCase{"complex_by_complex",
                   Cond::in_domain(kX, Domain::Complex),
                   {Cond::in_domain(kX, Domain::Complex)},
                   true}),
    [](const ::testing::TestParamInfo<EntailCase>& info) { return info.param.label; });

TEST(Entailment, NothingRequiredIsAlwaysEntailed) {
  EXPECT_TRUE(conditions_entailed({}, {}));
  const std::vector<Cond> two{Cond::positive(kX), Cond::non_zero(kY)};
  // The second requirement, y nonzero, is met indirectly by y positive. Dropping that fact leaves
  // one requirement open, which is enough to fail the whole list.
  EXPECT_TRUE(conditions_entailed(two, std::vector<Cond>{Cond::positive(kX), Cond::positive(kY)}));
  EXPECT_FALSE(conditions_entailed(two, std::vector<Cond>{Cond::positive(kX)}));
}

// --- the pass ---------------------------------------------------------------------------------

TEST(ColoredRebuild, SquareRootOfASquareUnderPositive) {
  Ctx c;
  const ExprId e = c.sqrt(c.sq(c.x));
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(r.value, c.x);
  ASSERT_EQ(r.steps.size(), 1u);
  // A step holds the rule, the term before, the term after, and the conditions the rewrite relied
  // on.
  EXPECT_EQ(r.steps[0], (RewriteStep{"sqrt_of_square_positive", e, c.x, {Cond::positive(c.x)}}));
}

TEST(ColoredRebuild, ConditionsNotEntailedChangeNothing) {
  Ctx c;
  const ExprId e = c.sqrt(c.sq(c.x));
  // Three near misses: a fact too weak, positivity stated as a domain instead of a fact, and the
  // right fact about another symbol.
  for (const Cond fact :
       {Cond::non_zero(c.x), Cond::in_domain(c.x, Domain::Positive), Cond::positive(c.y)}) {
    const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{fact});
    EXPECT_EQ(r.value, e);
    EXPECT_TRUE(r.steps.empty());
  }
}

TEST(ColoredRebuild, ExpOfLogNeedsNoCondition) {
  Ctx c;
  const ExprId e = c.f("exp", c.f("log", c.y));
  // The fact concerns z, which does not occur in the expression, so it cannot have licensed the
  // rewrite.
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::non_zero(c.z)});
  EXPECT_EQ(r.value, c.y);
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0], (RewriteStep{"exp_of_log", e, c.y, {}}));
}

TEST(ColoredRebuild, NothingToRewriteKeepsTheInput) {
  Ctx c;
  const ExprId e = c.pool.add({c.x, c.f("log", c.y)});
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
}

TEST(ColoredRebuild, ACanonicalRebuildAloneLogsOneStep) {
  Ctx c;
  // A one-operand sum canonicalizes to its operand without any rule merge.
  IdVec one;
  one.push_back(c.f("h", c.x));
  // The pool keeps a sum of one operand as a node of its own. If it returned the operand, the pass
  // would have nothing to change and nothing to log.
  const ExprId e = c.pool.add(std::move(one));
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(r.value, c.f("h", c.x));
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0], (RewriteStep{"colored_rebuild", e, r.value, {}}));

  // With a rule step, no "colored_rebuild" step is added.
  IdVec also;
  also.push_back(c.sqrt(c.sq(c.x)));
  const ExprId g = c.pool.add(std::move(also));
  const DerivedResult s = colored_rebuild_pass(g, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(s.value, c.x);
  ASSERT_EQ(s.steps.size(), 1u);
  EXPECT_EQ(s.steps[0].rule, "sqrt_of_square_positive");
}

TEST(ColoredRebuild, CongruentApplicationsBecomeOne) {
  Ctx c;
  const ExprId fs = c.f("f", c.sqrt(c.sq(c.x)));
  const ExprId fx = c.f("f", c.x);
  const ExprId e = c.pool.func("g", {fs, fx});
  // Once sqrt(x^2) joins the class of x, the two f terms have operands of the same class and
  // become one, so g ends up with f(x) twice.
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(r.value, c.pool.func("g", {fx, fx}));
  ASSERT_EQ(r.steps.size(), 1u);  // the congruence merge logs nothing
}

TEST(ColoredRebuild, OnlyTermsOfTheCongruenceKindsMerge) {
  Ctx c;
  const ExprId s = c.sqrt(c.sq(c.x));
  const ExprId cond = c.pool.lt(c.y, c.z);
  const ExprId p1 = c.pool.piecewise({{cond, s}}, c.y);
  const ExprId p2 = c.pool.piecewise({{cond, c.x}}, c.y);
  const ExprId f1 = c.f("f", s);
  const ExprId f2 = c.f("f", c.x);
  ColoredClasses classes(c.pool.func("h", {p1, p2, f1, f2}), c.pool, {Cond::positive(c.x)});
  // Merging by hand leaves congruence as the one thing under test. Both pairs, f1 with f2 and p1
  // with p2, differ just in s against x, yet the piecewise terms must stay apart.
  merge_in_assumption_color(classes, c.x, s);
  rebuild_congruence_in_color(classes, c.pool, kAssumptionColor);
  EXPECT_TRUE(same_class(classes, kAssumptionColor, f1, f2));
  // Congruence was rebuilt in the assumption color, so the base color must not have gained the
  // merge.
  EXPECT_FALSE(same_class(classes, kBaseColor, f1, f2));
  EXPECT_FALSE(same_class(classes, kAssumptionColor, p1, p2));
}

TEST(ColoredRebuild, TermsInsideARootSumAreLeftAlone) {
  Ctx c;
  const ExprId e = c.pool.root_sum(c.y, c.z, c.sqrt(c.sq(c.x)));
  // The same term and fact do rewrite outside a RootSum, so the unchanged result comes from the
  // enclosing node.
  const DerivedResult r = colored_rebuild_pass(e, c.pool, std::vector<Cond>{Cond::positive(c.x)});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
}

TEST(ColoredRebuild, StopsAfterThirtyTwoSweeps) {
  Ctx c;
  // log(a1·(a2·(a3·…))): each sweep's canonical form offers one new log of a product.
  constexpr int kDepth = 40;
  std::vector<ExprId> atoms;
  std::vector<Cond> facts;
  for (int i = 0; i <= kDepth; ++i) {
    atoms.push_back(c.pool.symbol("a" + std::to_string(i), Domain::Real));
    facts.push_back(Cond::positive(atoms.back()));
  }
  std::vector<ExprId> tails(kDepth + 1);
  tails[kDepth] = atoms[kDepth];
  for (int i = kDepth - 1; i >= 0; --i) {
    tails[i] = c.pool.mul({atoms[i], tails[i + 1]});
    // Splitting log(a0 * tail1) needs tail1 > 0 as well as a0 > 0. Entailment does not derive the
    // sign of a product from its factors, so the tails need facts of their own.
    facts.push_back(Cond::positive(tails[i]));
  }
  const ExprId e = c.f("log", tails[0]);
  const DerivedResult r = colored_rebuild_pass(e, c.pool, facts);
  // Full expansion would take 40 splits, one for each of tails 0 to 39, so it is the sweep limit
  // that ends the pass. Sweep k turns log(tails[k-1]) into a sum containing log(tails[k]); after
  // 32 sweeps log(tails[32]) remains and log(tails[31]) is gone.
  EXPECT_EQ(r.steps.size(), static_cast<std::size_t>(kMaxColoredSweeps));
  for (const RewriteStep& s : r.steps) EXPECT_EQ(s.rule, "log_of_product_positive");
  // The log of the 33rd tail is still there.
  absl::flat_hash_set<ExprId> terms;
  collect_subterms(r.value, c.pool, terms);
  EXPECT_TRUE(terms.contains(c.f("log", tails[kMaxColoredSweeps])));
  EXPECT_FALSE(terms.contains(c.f("log", tails[kMaxColoredSweeps - 1])));
}

// --- the join with the engine -----------------------------------------------------------------

TEST(SimplifyWithAssumptions, TheColoredPassEndsTheCall) {
  Ctx c;
  const ExprId e = c.pool.add({c.sqrt(c.sq(c.x)), c.n(0)});
  // One rule list serves the three runs below, so differences between their results come from the
  // config and the input, not from the rules.
  const RuleList rules = default_rules(SimplifyConfig{});
  SimplifyConfig config;
  config.assumptions = {Cond::positive(c.x)};
  const DerivedResult r = simplify_with(e, c.pool, rules, config);
  EXPECT_EQ(r.value, c.x);
  ASSERT_GE(r.steps.size(), 2u);
  // The order of the log shows the order of the stages: the engine first drops the + 0, then the
  // colored pass takes the root.
  EXPECT_EQ(r.steps.front().rule, "add_zero");
  EXPECT_EQ(r.steps.back().rule, "sqrt_of_square_positive");

  // No assumptions: the passes alone.
  const DerivedResult plain = simplify_with(e, c.pool, rules, SimplifyConfig{});
  // For a symbol known only to be real the root has to stay: at x = -3 it is 3, not x.
  EXPECT_EQ(plain.value, c.sqrt(c.sq(c.x)));
  EXPECT_EQ(plain.steps.size(), 1u);

  // A budget of 0 runs no pass, but the colored pass still runs.
  SimplifyConfig zero;
  zero.max_iterations = 0;
  zero.assumptions = {Cond::positive(c.x)};
  // The input has no + 0 this time, and the single step is the colored pass's own.
  const DerivedResult z = simplify_with(c.sqrt(c.sq(c.x)), c.pool, rules, zero);
  EXPECT_EQ(z.value, c.x);
  EXPECT_EQ(z.steps.size(), 1u);
}

}  // namespace
}  // namespace corvenna::simplify
