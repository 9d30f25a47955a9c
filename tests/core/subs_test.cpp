// Substitution and its clean-up.
#include "core/kernel/subs.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

class SubsTest : public ::testing::Test {
 protected:
  std::string plain(ExprId id) { return to_plain(id, pool); }

  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId zero = pool.integer_i32(0);
  ExprId one = pool.integer_i32(1);
  ExprId two = pool.integer_i32(2);
};

TEST_F(SubsTest, EmptyMappingReturnsInput) {
  const ExprId unsorted = pool.intern(Add{{y, x}});  // not in constructor order
  EXPECT_EQ(substitute(unsorted, {}, pool), unsorted);
}

TEST_F(SubsTest, RebuildsSortedThroughConstructors) {
  const ExprId e = pool.add({x, y});
  const ExprId r = substitute(e, {{x, two}}, pool);
  EXPECT_EQ(r, pool.add({two, y}));
  EXPECT_EQ(pool.node(r).as<Add>()->args, (IdVec{y, two}));  // sorted by id
  // Mul is rebuilt through ExprPool::mul: sorted when commutative, order kept otherwise.
  const ExprId A = pool.intern(Symbol{"A", Domain::Real, false});
  const ExprId B = pool.intern(Symbol{"B", Domain::Real, false});
  EXPECT_EQ(substitute(pool.mul({y, x}), {{y, z}}, pool), pool.mul({x, z}));
  EXPECT_EQ(pool.node(substitute(pool.mul({B, A}), {{B, x}}, pool)).as<Mul>()->args, (IdVec{x, A}));
}

TEST_F(SubsTest, LargestKeyWinsAndValuesAreNotRevisited) {
  const ExprId x1 = pool.add({x, one});
  const ExprId e = pool.add({pool.pow(x1, two), x});
  EXPECT_EQ(substitute(e, {{x1, z}}, pool), pool.add({pool.pow(z, two), x}));
  EXPECT_EQ(substitute(x, {{x, x1}}, pool), x1);
  EXPECT_EQ(substitute(pool.func("f", {x}), {{x, x1}}, pool), pool.func("f", {x1}));
  // A key that is also inside another key's value is not applied to that value.
  EXPECT_EQ(substitute(pool.add({x, y}), {{x, y}, {y, x}}, pool), pool.add({y, x}));
}

TEST_F(SubsTest, EveryKindIsRebuilt) {
  const SubsMap m{{x, two}};
  EXPECT_EQ(substitute(pool.lt(x, y), m, pool), pool.lt(two, y));
  EXPECT_EQ(substitute(pool.big_o(pool.pow(x, two)), m, pool), pool.big_o(pool.pow(two, two)));
  EXPECT_EQ(substitute(pool.piecewise({{pool.lt(x, zero), x}}, y), m, pool),
            pool.piecewise({{pool.lt(two, zero), two}}, y));
  EXPECT_EQ(substitute(pool.piecewise({{z, y}}, x), m, pool), pool.piecewise({{z, y}}, two));
  const ExprId rs = pool.root_sum(pool.pow(y, two), y, x);
  EXPECT_EQ(substitute(rs, m, pool), rs);  // RootSum is not entered
  EXPECT_EQ(substitute(rs, {{rs, z}}, pool), z);
  const ExprId untouched = pool.func("g", {y, z});
  EXPECT_EQ(substitute(untouched, m, pool), untouched);
}

TEST_F(SubsTest, QuantifiersKeepTheirBoundVariable) {
  const ExprId q = pool.forall(x, pool.lt(x, y));
  EXPECT_EQ(substitute(q, {{x, y}}, pool), q);
  EXPECT_EQ(substitute(q, {{y, zero}}, pool), pool.forall(x, pool.lt(x, zero)));
  // Outside the quantifier the same key still applies.
  const ExprId both = pool.pred_and({pool.lt(x, one), q});
  EXPECT_EQ(substitute(both, {{x, two}}, pool), pool.pred_and({pool.lt(two, one), q}));
  const ExprId ex = pool.exists(x, pool.add({x, y}));
  EXPECT_EQ(substitute(ex, {{x, two}, {y, one}}, pool), pool.exists(x, pool.add({x, one})));
  // One node both outside and inside the quantifier: each place gets its own answer.
  const ExprId lt = pool.lt(x, one);
  const ExprId shared = pool.pred_and({lt, pool.forall(x, lt)});
  EXPECT_EQ(substitute(shared, {{x, two}}, pool),
            pool.pred_and({pool.lt(two, one), pool.forall(x, lt)}));
}

TEST_F(SubsTest, OutOfRangeStops) {
  try {
    (void)substitute(ExprId(123456), {{x, y}}, pool);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

TEST_F(SubsTest, CleanupDecidesPredicates) {
  EXPECT_EQ(subs_cleanup(pool.lt(one, two), pool), pool.pred_true());
  EXPECT_EQ(subs_cleanup(pool.lt(two, one), pool), pool.pred_false());
  const ExprId open = pool.lt(x, two);
  EXPECT_EQ(subs_cleanup(open, pool), open);
  EXPECT_EQ(subs_cleanup(pool.pred_and({pool.lt(one, two), pool.lt(zero, one)}), pool),
            pool.pred_true());
  EXPECT_EQ(subs_cleanup(pool.pred_not(pool.lt(one, two)), pool), pool.pred_false());
  // Inside arithmetic and functions too; quantifiers and O-terms are not entered.
  EXPECT_EQ(subs_cleanup(pool.func("f", {pool.lt(one, two)}), pool),
            pool.func("f", {pool.pred_true()}));
  const ExprId q = pool.forall(x, pool.lt(one, two));
  EXPECT_EQ(subs_cleanup(q, pool), q);
}

TEST_F(SubsTest, CleanupCollapsesPiecewise) {
  const ExprId a = pool.symbol("a", Domain::Real);
  const ExprId b = pool.symbol("b", Domain::Real);
  const ExprId c = pool.symbol("c", Domain::Real);
  EXPECT_EQ(subs_cleanup(pool.piecewise({{pool.lt(two, one), a}, {pool.lt(one, two), b}}, c), pool),
            b);
  EXPECT_EQ(subs_cleanup(pool.piecewise({{pool.lt(two, one), a}}, c), pool), c);
  EXPECT_EQ(subs_cleanup(pool.piecewise({{pool.lt(x, one), a}, {pool.lt(two, one), b}}, c), pool),
            pool.piecewise({{pool.lt(x, one), a}}, c));
  EXPECT_EQ(
      plain(subs_cleanup(pool.piecewise({{pool.lt(x, one), a}, {pool.lt(two, one), b}}, c), pool)),
      "Piecewise(((x < 1), a); default=c)");
  // The first True branch wins even after undecided ones; values and default are cleaned too.
  EXPECT_EQ(
      subs_cleanup(pool.piecewise({{pool.lt(x, one), a}, {pool.pred_true(), pool.lt(one, two)}}, c),
                   pool),
      pool.pred_true());
  const ExprId kept = pool.piecewise({{pool.lt(x, one), a}}, c);
  EXPECT_EQ(subs_cleanup(kept, pool), kept);
}

// The Python subs is substitute followed by the clean-up.
TEST_F(SubsTest, SubstituteThenCleanup) {
  const ExprId a = pool.symbol("a", Domain::Real);
  const ExprId b = pool.symbol("b", Domain::Real);
  const ExprId pw = pool.piecewise({{pool.lt(x, zero), a}}, b);
  EXPECT_EQ(subs_cleanup(substitute(pw, {{x, pool.integer_i32(-3)}}, pool), pool), a);
  EXPECT_EQ(subs_cleanup(substitute(pw, {{x, pool.float_(0.5, 53)}}, pool), pool), b);
}

// A node shared by many parents is rebuilt once, not once per path: 2^80 paths here.
TEST_F(SubsTest, SharedSubexpressionsAreRebuiltOnce) {
  ExprId e = x;
  ExprId expected = y;
  for (int i = 0; i < 80; ++i) {
    e = pool.func("f", {e, e});
    expected = pool.func("f", {expected, expected});
  }
  EXPECT_EQ(substitute(e, {{x, y}}, pool), expected);
  ExprId g = pool.func("g", {pool.lt(one, two)});
  ExprId decided = pool.func("g", {pool.pred_true()});
  for (int i = 0; i < 80; ++i) {
    g = pool.func("g", {g, g});
    decided = pool.func("g", {decided, decided});
  }
  EXPECT_EQ(subs_cleanup(g, pool), decided);
}

// Both walks run on an explicit stack.
TEST_F(SubsTest, DeepExpressions) {
  constexpr int kDepth = 200000;
  ExprId e = x;
  for (int i = 0; i < kDepth; ++i) e = pool.func("f", {pool.add({e, one})});
  ExprId r = substitute(e, {{x, y}}, pool);
  EXPECT_NE(r, e);
  EXPECT_EQ(substitute(r, {{y, x}}, pool), e);
  EXPECT_EQ(subs_cleanup(e, pool), e);
  ExprId p = pool.lt(one, two);
  for (int i = 0; i < kDepth; ++i) p = pool.pred_not(p);
  EXPECT_EQ(subs_cleanup(p, pool), pool.pred_true());  // an even number of negations
}

}  // namespace
}  // namespace corvenna::kernel
