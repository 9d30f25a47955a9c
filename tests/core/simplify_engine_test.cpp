// The fixpoint engine: passes, memo, step order, what is and is not visited, the firing cap.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/kernel/kernel.hpp"
#include "core/simplify/engine.hpp"
#include "core/simplify/rules.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;

std::vector<std::string_view> rule_names(const DerivedResult& r) {
  std::vector<std::string_view> names;
  for (const RewriteStep& s : r.steps) names.push_back(s.rule);
  return names;
}

// A test rule that renames the function `from` to `to` at the node itself.
class Rename final : public SimplifyRule {
 public:
  Rename(std::string_view from, std::string_view to) : from_(from), to_(to) {}
  std::string_view name() const noexcept override { return "rename"; }
  std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const override {
    const auto* f = pool.node(expr).as<kernel::Func>();
    if (f == nullptr || f->name != from_) return std::nullopt;
    const ExprId v = pool.func(to_, f->args);
    return RuleRewrite{v, rewrite_step("rename", expr, v)};
  }

 private:
  std::string_view from_;
  std::string_view to_;
};

// A test rule that declines everywhere and logs where it was asked, at the kinds and with the
// operand facts it declares.
class Probe final : public SimplifyRule {
 public:
  using Log = std::vector<std::pair<std::string_view, ExprId>>;
  Probe(std::string_view name, KindMask kinds, OperandMask needs, Log& log)
      : name_(name), kinds_(kinds), needs_(needs), log_(log) {}
  std::string_view name() const noexcept override { return name_; }
  std::optional<RuleRewrite> apply(ExprId expr, ExprPool&) const override {
    log_.emplace_back(name_, expr);
    return std::nullopt;
  }
  KindMask kinds() const noexcept override { return kinds_; }
  OperandMask needs(kernel::NodeKind) const noexcept override { return needs_; }

 private:
  std::string_view name_;
  KindMask kinds_;
  OperandMask needs_;
  Log& log_;
};

// A test rule that wraps every symbol s into w(s): a rewrite into an expression containing it.
class WrapSymbols final : public SimplifyRule {
 public:
  std::string_view name() const noexcept override { return "wrap"; }
  std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const override {
    if (!pool.node(expr).is<kernel::Symbol>()) return std::nullopt;
    const ExprId v = pool.func("w", {expr});
    return RuleRewrite{v, rewrite_step("wrap", expr, v)};
  }
};

class EngineTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId one = pool.integer_i32(1);
  RuleList defaults = default_rules(SimplifyConfig{});
};

TEST_F(EngineTest, DefaultConfig) {
  const SimplifyConfig c;
  EXPECT_TRUE(c.assumptions.empty());
  EXPECT_EQ(c.max_iterations, 100u);
  EXPECT_FALSE(c.expand);
}

TEST_F(EngineTest, EmptyListAndZeroBudgetReturnTheInput) {
  const ExprId e = pool.mul({one, x});
  const RuleList none;
  DerivedResult r = simplify_with(e, pool, none, SimplifyConfig{});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());

  SimplifyConfig zero;
  zero.max_iterations = 0;
  r = simplify_with(e, pool, defaults, zero);
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
}

TEST_F(EngineTest, NothingFiresGivesSameIdAndNoSteps) {
  const ExprId e = pool.add({x, pool.mul({y, z})});
  const DerivedResult r = simplify_with(e, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
}

TEST_F(EngineTest, UnsortedSumComesBackSortedWithoutAStep) {
  // Interned directly, out of id order: the rebuild sorts it, no rule is involved.
  const ExprId raw = pool.intern(kernel::Add{{y, x}});
  const RuleList none;
  const DerivedResult r = simplify_with(raw, pool, none, SimplifyConfig{});
  EXPECT_EQ(r.value, pool.add({x, y}));
  EXPECT_TRUE(r.steps.empty());
}

// A rule that rewrites u(a, b) to the sum a + b interned as it stands, out of id order when b < a:
// a value that does not rebuild to itself.
class UnsortedSum final : public SimplifyRule {
 public:
  std::string_view name() const noexcept override { return "unsorted"; }
  std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const override {
    if (const auto* f = pool.node(expr).as<kernel::Func>();
        f != nullptr && f->name == "u" && f->args.size() == 2) {
      const ExprId sum = pool.intern(kernel::Add{{f->args[0], f->args[1]}});
      return RuleRewrite{sum, rewrite_step("unsorted", expr, sum)};
    }
    return std::nullopt;
  }
};

// Over one memo, what a call settled for good is not asked again by a later call; what was
// settled for its own call only (an operand list out of order) is walked again.
TEST_F(EngineTest, MemoKeepsOnlyLastingSettledIdsAcrossCalls) {
  Probe::Log log;
  RuleList rules;
  rules.push_back(std::make_unique<UnsortedSum>());
  rules.push_back(std::make_unique<Probe>("any", kAllKinds, 0, log));
  FixpointMemo memo(pool, rules);
  const ExprId f = pool.func("f", {x});
  EXPECT_EQ(simplify_with(f, pool, rules, SimplifyConfig{}, memo).value, f);
  EXPECT_EQ(log, (Probe::Log{{"any", x}, {"any", f}}));

  log.clear();
  const ExprId g = pool.func("g", {f});
  EXPECT_EQ(simplify_with(g, pool, rules, SimplifyConfig{}, memo).value, g);
  EXPECT_EQ(log, (Probe::Log{{"any", g}}));

  const ExprId raw = pool.intern(kernel::Add{{y, x}});
  const ExprId u = pool.func("u", {y, x});
  const DerivedResult first = simplify_with(u, pool, rules, SimplifyConfig{}, memo);
  EXPECT_EQ(first.value, raw);
  EXPECT_EQ(rule_names(first), (std::vector<std::string_view>{"unsorted"}));
  log.clear();
  const DerivedResult again = simplify_with(raw, pool, rules, SimplifyConfig{}, memo);
  EXPECT_EQ(again.value, pool.add({x, y}));
  EXPECT_EQ(log, (Probe::Log{{"any", pool.add({x, y})}}));
}

// Steps a caller logged before come first, unchanged; the call's own follow as without them.
TEST_F(EngineTest, EarlierStepsLeadTheLog) {
  const ExprId e = pool.add({pool.mul({one, x}), pool.integer_i32(0)});
  FixpointMemo alone(pool, default_rule_list());
  const DerivedResult plain = simplify(e, pool, alone);
  ASSERT_FALSE(plain.steps.empty());
  const std::vector<RewriteStep> earlier = {RewriteStep{"before", y, z, {}},
                                            RewriteStep{"then", z, y, {}}};
  FixpointMemo memo(pool, default_rule_list());
  const DerivedResult r = simplify(e, pool, memo, earlier);
  EXPECT_EQ(r.value, plain.value);
  std::vector<RewriteStep> expected = earlier;
  expected.insert(expected.end(), plain.steps.begin(), plain.steps.end());
  EXPECT_EQ(r.steps, expected);
}

TEST_F(EngineTest, SharedSubExpressionIsRewrittenOncePerPass) {
  const ExprId shared = pool.mul({one, x});  // mul_one fires here
  const ExprId e = pool.add({pool.func("f", {shared}), pool.func("g", {shared})});
  const DerivedResult r = simplify_with(e, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, pool.add({pool.func("f", {x}), pool.func("g", {x})}));
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].rule, "mul_one");
  EXPECT_EQ(r.steps[0].before, shared);
  EXPECT_EQ(r.steps[0].after, x);
}

TEST_F(EngineTest, StepsAreOrderedPassByPassChildrenFirst) {
  // (1/2)x + (1/2)x: collect_add_terms gives 2·((1/2)·x); the scan goes on at the new node,
  // which flattens and then folds.
  const ExprId half_x = pool.mul({pool.rational_i64(1, 2), x});
  const ExprId e = pool.add({half_x, half_x});
  const DerivedResult r = simplify_with(e, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, x);
  EXPECT_EQ(rule_names(r),
            (std::vector<std::string_view>{"collect_add_terms", "flatten_mul", "const_fold"}));
  EXPECT_EQ(r.steps[0].before, e);
  EXPECT_EQ(r.steps[1].before, r.steps[0].after);
  EXPECT_EQ(r.steps[2].after, x);

  // Children's steps come before their parent's: 1·x inside 0 + (1·x).
  const ExprId inner = pool.mul({one, x});
  const ExprId sum = pool.add({pool.integer_i32(0), inner});
  const DerivedResult s = simplify_with(sum, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(s.value, x);
  EXPECT_EQ(rule_names(s), (std::vector<std::string_view>{"mul_one", "add_zero"}));
}

TEST_F(EngineTest, PiecewiseConditionsAreLeftAlone) {
  const ExprId cond = pool.lt(pool.mul({one, x}), pool.integer_i32(0));
  const ExprId e = pool.piecewise({{cond, pool.mul({one, y})}}, pool.mul({one, z}));
  const DerivedResult r = simplify_with(e, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, pool.piecewise({{cond, y}}, z));
  EXPECT_EQ(rule_names(r), (std::vector<std::string_view>{"mul_one", "mul_one"}));
}

TEST_F(EngineTest, RootSumOperandsAndBoundVariablesAreNotVisited) {
  const ExprId unsimplified = pool.mul({one, x});
  const ExprId rs = pool.root_sum(unsimplified, x, unsimplified);
  DerivedResult r = simplify_with(rs, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, rs);
  EXPECT_TRUE(r.steps.empty());

  // The body of a quantifier is simplified; its bound variable (here a product) is not.
  const ExprId q = pool.forall(unsimplified, pool.gt(pool.mul({one, y}), x));
  r = simplify_with(q, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, pool.forall(unsimplified, pool.gt(y, x)));
  ASSERT_EQ(r.steps.size(), 1u);

  // BigO and predicate arguments are simplified.
  r = simplify_with(pool.big_o(pool.mul({one, x})), pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, pool.big_o(x));
}

TEST_F(EngineTest, RulesThatUndoEachOtherStopAtTheFiringCap) {
  RuleList loop;
  loop.push_back(std::make_unique<Rename>("f", "g"));
  loop.push_back(std::make_unique<Rename>("g", "f"));
  const ExprId e = pool.func("f", {x});
  SimplifyConfig config;
  config.max_iterations = 3;
  const DerivedResult r = simplify_with(e, pool, loop, config);
  // An even number of firings lands on f(x) again, which ends the call as converged.
  EXPECT_EQ(r.value, e);
  EXPECT_EQ(r.steps.size(), kMaxFiringsPerNode);

  // A loop of odd length changes the node every pass; the budget ends the call.
  loop.push_back(std::make_unique<Rename>("h", "f"));
  loop[1] = std::make_unique<Rename>("g", "h");
  const DerivedResult s = simplify_with(e, pool, loop, config);
  EXPECT_EQ(s.steps.size(), 3 * kMaxFiringsPerNode);
}

TEST_F(EngineTest, NodesWithoutOperandsAreScannedAndSettle) {
  // f() has no child to rebuild from, yet the scan reaches it, restarts on each value, and the
  // second occurrence under h is the pass's memo; the next pass finds h(k(), k()) settled.
  RuleList chain;
  chain.push_back(std::make_unique<Rename>("f", "g"));
  chain.push_back(std::make_unique<Rename>("g", "k"));
  const ExprId f0 = pool.func("f", {});
  const DerivedResult r = simplify_with(pool.func("h", {f0, f0}), pool, chain, SimplifyConfig{});
  const ExprId k0 = pool.func("k", {});
  EXPECT_EQ(r.value, pool.func("h", {k0, k0}));
  ASSERT_EQ(r.steps.size(), 2u);
  EXPECT_EQ(r.steps[0].before, f0);
  EXPECT_EQ(r.steps[1].after, k0);
}

TEST_F(EngineTest, BudgetExhaustionReturnsTheLastPass) {
  // (a + b)(c + d) needs several passes to expand; one pass distributes only the first sum.
  const ExprId a = pool.symbol("a", Domain::Real);
  const ExprId b = pool.symbol("b", Domain::Real);
  const ExprId e = pool.mul({pool.add({a, b}), pool.add({x, y})});
  SimplifyConfig config;
  config.expand = true;
  config.max_iterations = 1;
  const RuleList rules = default_rules(config);
  const DerivedResult r = simplify_with(e, pool, rules, config);
  EXPECT_EQ(r.value, pool.add({pool.mul({a, pool.add({x, y})}), pool.mul({b, pool.add({x, y})})}));
  EXPECT_EQ(rule_names(r), (std::vector<std::string_view>{"expand_mul"}));
}

TEST_F(EngineTest, DeepExpressionsDoNotExhaustTheStack) {
  // f(f(...f(1·x)...)) two hundred thousand levels deep: every level is rebuilt.
  ExprId e = pool.mul({one, x});
  ExprId expected = x;
  constexpr int kDepth = 200000;
  for (int i = 0; i < kDepth; ++i) {
    e = pool.func("f", {e});
    expected = pool.func("f", {expected});
  }
  const DerivedResult r = simplify_with(e, pool, defaults, SimplifyConfig{});
  EXPECT_EQ(r.value, expected);
  EXPECT_EQ(r.steps.size(), 1u);
}

TEST_F(EngineTest, DeepChainOfAdditionsCollectsWithoutExhaustingTheStack) {
  // ((x + x) + 1) + x ... a hundred thousand additions deep: each level flattens and collects.
  constexpr int kDepth = 100000;
  ExprId e = x;
  for (int i = 0; i < kDepth; ++i) e = pool.add({e, i % 2 == 0 ? x : one});
  const DerivedResult r = simplify(e, pool);
  EXPECT_EQ(r.value, pool.add({pool.integer_i32(kDepth / 2),
                               pool.mul({pool.integer_i32(kDepth / 2 + 1), x})}));
}

TEST_F(EngineTest, WalkerSimplifyChildrenLeavesTheRootUnscanned) {
  PassWalker walker(pool, defaults);
  walker.begin_pass();
  std::vector<RewriteStep> steps;
  // 0 + 1·x: the child loses its 1, the root keeps its 0.
  const ExprId e = pool.add({pool.integer_i32(0), pool.mul({one, x})});
  EXPECT_EQ(walker.simplify_children(e, steps), pool.add({pool.integer_i32(0), x}));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].rule, "mul_one");
}

// The operand facts read from the numbers' limbs and the powers of I, at the edges where a
// shortcut would misread them: -1 and a many-limb number whose low limb is 1 are not 1, I to a
// symbolic power is no unit power, and a nested sum or product shows beside numbers.
TEST_F(EngineTest, OperandSummaryReadsNumbersAndUnitPowersExactly) {
  using namespace operand;
  const ExprId i = pool.imaginary_unit();
  const ExprId big_odd = pool.integer(mpz_class("18446744073709551617"));  // 2^64 + 1
  const struct {
    const char* what;
    ExprId e;
    OperandMask facts;
  } cases[] = {
      {"x + 0", pool.add({x, pool.integer_i32(0)}), kIntegerZero},
      {"x·1·2", pool.mul({x, one, pool.integer_i32(2)}), kIntegerOne | kTwoConstants},
      {"x·(-1)", pool.mul({x, pool.integer_i32(-1)}), 0},
      {"x·(2^64 + 1)", pool.mul({x, big_odd}), 0},
      {"x + 1/2 + 3", pool.add({x, pool.rational(1, 2), pool.integer_i32(3)}), kTwoConstants},
      {"I·I^3", pool.mul({i, pool.pow(i, pool.integer_i32(3))}), kTwoUnitPowers},
      {"I·I^x", pool.mul({i, pool.pow(i, x)}), 0},
      {"x + y·z + (y + z)", pool.add({x, pool.mul({y, z}), pool.add({y, z})}), kSum | kProduct},
      {"x^2", pool.pow(x, pool.integer_i32(2)), kAll},
  };
  for (const auto& c : cases) EXPECT_EQ(operand_summary(c.e, pool), c.facts) << c.what;
}

// Each rule is asked at the kinds it declares, at a sum only when the operands show a fact it
// needs, in list order among those asked, children before parents, once per distinct node.
TEST_F(EngineTest, RulesAreAskedWhereTheirKindsAndOperandFactsAllow) {
  Probe::Log log;
  RuleList probes;
  const KindMask add = kind_bit(kernel::NodeKind::Add);
  probes.push_back(std::make_unique<Probe>("zero", add, operand::kIntegerZero, log));
  probes.push_back(std::make_unique<Probe>("any", kAllKinds, 0, log));
  probes.push_back(std::make_unique<Probe>("sum", add, operand::kSum, log));
  probes.push_back(std::make_unique<Probe>("func", kind_bit(kernel::NodeKind::Func), 0, log));
  const ExprId zero = pool.integer_i32(0);
  const ExprId with_zero = pool.add({x, zero});  // shows a 0
  const ExprId inner = pool.add({x, z});         // shows nothing
  const ExprId nested = pool.add({y, inner});    // shows a sum
  const ExprId e = pool.func("f", {with_zero, nested});
  const DerivedResult r = simplify_with(e, pool, probes, SimplifyConfig{});
  EXPECT_EQ(r.value, e);
  EXPECT_TRUE(r.steps.empty());
  const Probe::Log expected = {
      {"any", x},      {"any", zero}, {"zero", with_zero}, {"any", with_zero},
      {"any", y},      {"any", z},    {"any", inner},      {"any", nested},
      {"sum", nested}, {"any", e},    {"func", e},
  };
  EXPECT_EQ(log, expected);
}

// A test rule that rewrites f(u) into h(g(u)): a value over a node no pass has walked yet.
class NestUnder final : public SimplifyRule {
 public:
  std::string_view name() const noexcept override { return "nest"; }
  std::optional<RuleRewrite> apply(ExprId expr, ExprPool& pool) const override {
    const auto* f = pool.node(expr).as<kernel::Func>();
    if (f == nullptr || f->name != "f") return std::nullopt;
    const ExprId v = pool.func("h", {pool.func("g", f->args)});
    return RuleRewrite{v, rewrite_step("nest", expr, v)};
  }
};

// The next pass walks below a value whose children were new, but a node that rebuilds to one
// every rule declined earlier in the call is not asked again; the new child is.
TEST_F(EngineTest, ANodeEveryRuleDeclinedIsNotAskedAgainInTheCall) {
  Probe::Log log;
  RuleList rules;
  rules.push_back(std::make_unique<NestUnder>());
  rules.push_back(std::make_unique<Probe>("any", kAllKinds, 0, log));
  const ExprId e = pool.func("p", {pool.func("f", {x})});
  const DerivedResult r = simplify_with(e, pool, rules, SimplifyConfig{});
  const ExprId g = pool.func("g", {x});
  const ExprId h = pool.func("h", {g});
  const ExprId p = pool.func("p", {h});
  EXPECT_EQ(r.value, p);
  EXPECT_EQ(rule_names(r), (std::vector<std::string_view>{"nest"}));
  EXPECT_EQ(log, (Probe::Log{{"any", x}, {"any", h}, {"any", p}, {"any", g}}));
}

// A guarded walk stops at the first refused firing: no rule is asked anywhere after it.
TEST_F(EngineTest, GuardedWalkAsksNoRuleAfterARefusal) {
  Probe::Log log;
  RuleList rules;
  rules.push_back(std::make_unique<WrapSymbols>());
  rules.push_back(std::make_unique<Probe>("after", kAllKinds, 0, log));
  const ExprId e = pool.func("f", {pool.integer_i32(2), x, y});
  const auto r = simplify_with(e, pool, rules, SimplifyConfig{}, RunawayGuard{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, RunawayError::Kind::SelfContaining);
  EXPECT_EQ(r.error().before, x);
  // Asked at 2 only: the refusal at x ends the walk before y and f.
  EXPECT_EQ(log, (Probe::Log{{"after", pool.integer_i32(2)}}));
}

TEST_F(EngineTest, IdOutsideThePoolStops) {
  const ExprId bogus{static_cast<std::uint32_t>(pool.len() + 10)};
  EXPECT_THROW((void)simplify_with(bogus, pool, defaults, SimplifyConfig{}), FatalError);
}

}  // namespace
}  // namespace corvenna::simplify
