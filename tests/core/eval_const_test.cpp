// Constant evaluation and three-valued predicates.
#include "core/kernel/eval_const.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

// Checks how expression nodes are turned into doubles and how predicates are decided as True,
// False or Unknown. The fixture builds an expression pool with a real symbol, two integers and
// three relations whose truth is known in advance; the tests combine these ids into larger nodes
// and evaluate them through the same pool. Connectives are read left to right and stop at the
// first argument that is not neutral, so argument order affects the expected answer. The last
// tests pin that early stop, the handling of shared nodes and very deep nesting.
class EvalConstTest : public ::testing::Test {
 protected:
  Truth eval(ExprId id) { return eval_const_predicate(id, pool); }

  // Must stay the first member: the ids below are made by calls on the pool, and members are
  // initialized in declaration order.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId one = pool.integer_i32(1);
  ExprId two = pool.integer_i32(2);
  ExprId t = pool.lt(one, two);  // true
  ExprId f = pool.le(two, one);  // false
  ExprId u = pool.lt(x, one);    // unknown
};

TEST_F(EvalConstTest, NumberValues) {
  EXPECT_EQ(const_to_f64(pool.integer_i32(-7), pool), -7.0);
  EXPECT_EQ(const_to_f64(pool.rational_i32(1, 3), pool), 1.0 / 3.0);
  EXPECT_EQ(const_to_f64(pool.float_(0.1, 53), pool), 0.1);
  EXPECT_EQ(const_to_f64(pool.float_(0.1, 200), pool), 0.1);  // rounded to nearest
  EXPECT_EQ(const_to_f64(x, pool), std::nullopt);
  // No folding takes place: a sum of two literals has no value here, just like the symbol and the
  // function call.
  EXPECT_EQ(const_to_f64(pool.add({one, two}), pool), std::nullopt);
  EXPECT_EQ(const_to_f64(pool.func("sin", {pool.integer_i32(0)}), pool), std::nullopt);
}

TEST_F(EvalConstTest, BigNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const mpz_class huge = mpz_class(1) << 2000;
  EXPECT_EQ(const_to_f64(pool.integer(huge), pool), inf);
  EXPECT_EQ(const_to_f64(pool.integer(-huge), pool), -inf);
  // Truncation toward zero: 2^53 + 1 is not a double and truncates down.
  EXPECT_EQ(const_to_f64(pool.integer((mpz_class(1) << 53) + 1), pool), 9007199254740992.0);
  EXPECT_EQ(const_to_f64(pool.integer(-((mpz_class(1) << 53) + 1)), pool), -9007199254740992.0);
  // The largest integers below 2^1024 stay finite.
  EXPECT_EQ(const_to_f64(pool.integer((mpz_class(1) << 1024) - 1), pool),
            std::numeric_limits<double>::max());
  // The quotient is close to 1, yet NaN is expected: 2^2000 + 1 and 2^2000 are both infinite as
  // doubles, and inf / inf is NaN. The next line is 1 / inf, hence 0.
  EXPECT_TRUE(std::isnan(*const_to_f64(pool.rational(huge + 1, huge), pool)));
  EXPECT_EQ(const_to_f64(pool.rational(mpz_class(1), huge), pool), 0.0);
}

TEST_F(EvalConstTest, Relations) {
  EXPECT_EQ(eval(t), Truth::True);
  EXPECT_EQ(eval(f), Truth::False);
  EXPECT_EQ(eval(pool.pred_eq(pool.rational_i32(1, 2), pool.float_(0.5, 53))), Truth::True);
  EXPECT_EQ(eval(u), Truth::Unknown);
  EXPECT_EQ(eval(pool.lt(one, x)), Truth::Unknown);
  // Exact comparison of the doubles, no tolerance.
  EXPECT_EQ(eval(pool.pred_eq(pool.float_(0.1 + 0.2, 53), pool.float_(0.3, 53))), Truth::False);
  EXPECT_EQ(eval(pool.pred_ne(pool.float_(0.1 + 0.2, 53), pool.float_(0.3, 53))), Truth::True);
  const ExprId nan = pool.float_(std::numeric_limits<double>::quiet_NaN(), 53);
  // Relies on the six relations having the enum values 0 to 5. With a NaN operand they are all
  // False except Ne, as in IEEE comparison.
  for (int k = 0; k < 6; ++k) {
    const auto kind = static_cast<PredicateKind>(k);
    EXPECT_EQ(eval(pool.predicate(kind, {nan, one})),
              kind == PredicateKind::Ne ? Truth::True : Truth::False);
  }
  struct Row {
    PredicateKind kind;
    Truth lt, eq, gt;  // for 1 ? 2, 2 ? 2, 2 ? 1
  };
  const Row rows[] = {
      {PredicateKind::Lt, Truth::True, Truth::False, Truth::False},
      {PredicateKind::Le, Truth::True, Truth::True, Truth::False},
      {PredicateKind::Gt, Truth::False, Truth::False, Truth::True},
      {PredicateKind::Ge, Truth::False, Truth::True, Truth::True},
      {PredicateKind::Eq, Truth::False, Truth::True, Truth::False},
      {PredicateKind::Ne, Truth::True, Truth::False, Truth::True},
  };
  for (const Row& r : rows) {
    const ExprId ab[] = {one, two}, aa[] = {two, two}, ba[] = {two, one};
    EXPECT_EQ(eval_predicate(r.kind, ab, pool), r.lt);
    EXPECT_EQ(eval_predicate(r.kind, aa, pool), r.eq);
    EXPECT_EQ(eval_predicate(r.kind, ba, pool), r.gt);
  }
}

TEST_F(EvalConstTest, Connectives) {
  // Unknown comes before the False, so it decides, although a False anywhere would settle a
  // conjunction logically. The next line swaps the two and gets False.
  EXPECT_EQ(eval(pool.pred_and({t, u, f})), Truth::Unknown);
  EXPECT_EQ(eval(pool.pred_and({t, f, u})), Truth::False);
  EXPECT_EQ(eval(pool.pred_and({})), Truth::True);
  EXPECT_EQ(eval(pool.pred_and({t, t})), Truth::True);
  EXPECT_EQ(eval(pool.pred_or({f, u, t})), Truth::Unknown);
  EXPECT_EQ(eval(pool.pred_or({f, t})), Truth::True);
  EXPECT_EQ(eval(pool.pred_or({})), Truth::False);
  EXPECT_EQ(eval(pool.pred_or({f, f})), Truth::False);
  EXPECT_EQ(eval(pool.pred_not(u)), Truth::Unknown);
  EXPECT_EQ(eval(pool.pred_not(t)), Truth::False);
  EXPECT_EQ(eval(pool.pred_true()), Truth::True);
  EXPECT_EQ(eval(pool.pred_false()), Truth::False);
  // Arguments that are not predicate nodes are unknown.
  EXPECT_EQ(eval(pool.pred_and({one, t})), Truth::Unknown);
  EXPECT_EQ(eval(pool.pred_and({f, one})), Truth::False);
  EXPECT_EQ(eval(pool.pred_not(x)), Truth::Unknown);
  // Nesting.
  EXPECT_EQ(eval(pool.pred_or({pool.pred_and({t, f}), pool.pred_not(pool.pred_or({f, f}))})),
            Truth::True);
  EXPECT_EQ(eval(x), Truth::Unknown);
  // Pins the numeric values, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(Truth::False), 0);
  EXPECT_EQ(static_cast<int>(Truth::True), 1);
  EXPECT_EQ(static_cast<int>(Truth::Unknown), 2);
}

// Short-circuit: arguments after the deciding one are never read, so even an id outside the pool
// there does not stop the evaluation.
TEST_F(EvalConstTest, ShortCircuitStopsAtTheDecidingArgument) {
  const ExprId bogus(999999);
  const ExprId and_args[] = {f, bogus};
  EXPECT_EQ(eval_predicate(PredicateKind::And, and_args, pool), Truth::False);
  const ExprId or_args[] = {t, bogus};
  EXPECT_EQ(eval_predicate(PredicateKind::Or, or_args, pool), Truth::True);
  // With the bad id in front it has to be looked up, which proves that the cases above passed
  // because it was skipped.
  const ExprId bad_first[] = {bogus, t};
  try {
    (void)eval_predicate(PredicateKind::And, bad_first, pool);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

TEST_F(EvalConstTest, ShortPredicatesAreUnknown) {
  // A relation with one operand or none, or a negation of nothing, yields Unknown instead of an
  // error.
  EXPECT_EQ(eval(pool.predicate(PredicateKind::Lt, {one})), Truth::Unknown);
  EXPECT_EQ(eval(pool.predicate(PredicateKind::Eq, {})), Truth::Unknown);
  EXPECT_EQ(eval(pool.predicate(PredicateKind::Not, {})), Truth::Unknown);
}

// A connective shared by many parents is decided once per call: 2^80 paths here.
TEST_F(EvalConstTest, SharedConnectivesAreDecidedOnce) {
  ExprId all_true = t;
  ExprId none_false = f;
  for (int i = 0; i < 80; ++i) {
    all_true = pool.pred_and({all_true, all_true});
    // After the first round this is or(False, True), so both arguments must be read and the early
    // stop cannot hide repeated work.
    none_false = pool.pred_or({pool.pred_not(none_false), none_false});
  }
  EXPECT_EQ(eval(all_true), Truth::True);
  EXPECT_EQ(eval(pool.pred_not(all_true)), Truth::False);
  EXPECT_EQ(eval(none_false), Truth::True);
}

TEST_F(EvalConstTest, DeepNestingEvaluates) {
  ExprId p = t;
  // The even i from 0 to 200000 give 100001 negations, and the conjunctions with t keep the value
  // of p. One stack frame per level would mean about 200000 frames.
  for (int i = 0; i < 200001; ++i) p = (i % 2 == 0) ? pool.pred_not(p) : pool.pred_and({t, p, t});
  EXPECT_EQ(eval(p), Truth::False);  // an odd number of negations
}

}  // namespace
}  // namespace corvenna::kernel
