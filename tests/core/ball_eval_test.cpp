/*
 * Builds small expressions in an ExprPool, evaluates them under a BallEnv that binds symbols to
 * ArbBall intervals, and checks the ball that comes back, or its absence. The fixture supplies one
 * pool with common nodes, and its helper makes an environment with a single binding. Many results
 * must equal the same ArbBall call made directly, while the parameterised suite compares built-ins
 * with MPFR at a higher precision. Node ids come from a pool, so evaluation takes the expression
 * together with the pool that made it. Conditions are also tested on their own, because they yield
 * a three-valued Truth.
 */
#include "core/ball_eval/ball_eval.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::Mpfr;
using corvenna::ball::ArbBall;
using corvenna::balleval::ball_eval_condition;
using corvenna::balleval::ball_eval_mid_f64;
using corvenna::balleval::ball_eval_node;
using corvenna::balleval::BallEnv;

class BallEvalTest : public ::testing::Test {
 protected:
  // Must stay the first member: the ids below are initialised by calls on this pool, and members
  // are initialised in declaration order.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId zero = pool.integer_i32(0);
  ExprId one = pool.integer_i32(1);
  ExprId two = pool.integer_i32(2);

  // The environment and the bound ball get the same precision, so a test that needs mixed
  // precisions has to insert its ball by hand.
  static BallEnv env_with(ExprId sym, double mid, double rad, std::uint32_t prec = 53) {
    BallEnv env(prec);
    env.insert(sym, ArbBall(mid, rad, prec));
    return env;
  }
};

TEST_F(BallEvalTest, NumbersAndEmptyFolds) {
  BallEnv env(128);
  // A sum of no terms is the exact 0, and a product of no factors is the exact 1.
  EXPECT_EQ(env.eval(pool.add({}), pool)->display(), "[0.000000 ± 0.00e0]");
  EXPECT_TRUE(env.eval(pool.mul({}), pool)->eq(ArbBall::exact(1.0, 128)));
  EXPECT_TRUE(env.eval(pool.rational_i32(1, 2), pool)->eq(ArbBall::exact(0.5, 128)));
  const std::optional<ArbBall> third = env.eval(pool.rational_i32(1, 3), pool);
  EXPECT_TRUE(third->eq(ArbBall::from_rational(mpq_class(1, 3), 128)));
  EXPECT_EQ(third->prec(), 128u);
  // 2^100 + 1 needs 101 bits, so at 128 bits the conversion loses nothing.
  const mpz_class big = (mpz_class(1) << 100) + 1;
  EXPECT_TRUE(env.eval(pool.integer(big), pool)->eq(ArbBall::from_integer(big, 128)));
}

TEST_F(BallEvalTest, FloatNodesBecomeTheBallOfTheirDouble) {
  BallEnv env(128);
  // A value a double holds: the exact ball of that double.
  EXPECT_TRUE(env.eval(pool.float_(0.1, 200), pool)->eq(ArbBall::exact(0.1, 128)));
  // More digits than a double holds: the midpoint is the nearest double, and the radius covers the
  // digits lost, so the ball still holds the node's value.
  Mpfr third(200);
  mpfr_set_ui(third.get(), 1, MPFR_RNDN);
  // At 200 bits this quotient has far more digits than a double's 53 bits, so the evaluated
  // midpoint cannot equal it.
  mpfr_div_ui(third.get(), third.get(), 3, MPFR_RNDN);
  const std::optional<ArbBall> b = env.eval(pool.intern(Float{third, 200}), pool);
  EXPECT_EQ(b->mid(), 1.0 / 3.0);
  EXPECT_GT(b->rad(), 0.0);
  // 1/3 lies in [1/4, 1/2), where half a unit in the last place of a double is 2^-55, about
  // 2.8e-17. The bound therefore leaves room for the lost digits but not for a loose radius.
  EXPECT_LT(b->rad(), 1e-16);
  // Compared in MPFR, because at double precision the node's value and the midpoint would look
  // equal.
  EXPECT_LE(mpfr_cmp(b->lo().get(), third.get()), 0);
  EXPECT_GE(mpfr_cmp(b->hi().get(), third.get()), 0);
}

TEST_F(BallEvalTest, SumsCarryTheBoundBallsRadius) {
  const BallEnv env = env_with(x, 1.0, 0.1);
  const std::optional<ArbBall> s = env.eval(pool.add({x, one}), pool);
  EXPECT_EQ(s->mid(), 2.0);
  EXPECT_GT(s->rad(), 0.1);
  EXPECT_LT(s->rad(), 0.1 + 1e-15);  // plus the widening terms of the two sums
  // The larger precision wins: a 200-bit binding lifts a 53-bit environment's result.
  BallEnv wide(53);
  // The radius is 0 and the midpoint fits any of these precisions, so this binding differs from a
  // 53-bit one in its precision alone.
  wide.insert(x, ArbBall(1.0, 0.0, 200));
  EXPECT_EQ(wide.eval(pool.mul({x, two}), pool)->prec(), 200u);
}

TEST_F(BallEvalTest, AbsentResults) {
  BallEnv env = env_with(x, 1.0, 0.0);
  env.insert(y, ArbBall(-1.0, 0.5, 53));
  // Left unbound on purpose. Of the bound symbols, x is exactly 1 and y is [-1.5, -0.5], which is
  // negative throughout and reaches below -1, so both sqrt and acos of it fail.
  const ExprId u = pool.symbol("u", Domain::Real);
  const ExprId absent[] = {
      pool.mul({zero, u}),      // unbound under a zero factor
      pool.func("gamma", {x}),  // a built-in without a ball value
      pool.func("foo", {x}),
      pool.func("sin", {x, x}),  // wrong arity
      pool.func("sqrt", {y}),    // domain failures
      pool.func("acos", {y}),
      pool.func("log", {pool.integer_i32(-1)}),
      pool.func("tan", {pool.float_(M_PI / 2, 53)}),    // at a pole
      pool.pow(x, pool.integer((mpz_class(1) << 64))),  // exponent beyond 64 bits
      pool.big_o(x),
      pool.lt(u, two),  // unknown predicate
      pool.piecewise({{pool.lt(u, one), one}, {pool.pred_true(), two}}, two),
  };
  for (ExprId e : absent) EXPECT_FALSE(env.eval(e, pool).has_value()) << ExprDisplay{pool, e};
}

TEST_F(BallEvalTest, PowersByExponentKind) {
  const BallEnv env = env_with(x, 3.0, 0.25);
  const ArbBall xb(3.0, 0.25, 53);
  EXPECT_TRUE(env.eval(pool.pow(x, two), pool)->eq(xb.powi(2)));
  EXPECT_TRUE(env.eval(pool.pow(x, pool.integer_i32(-3)), pool)->eq(xb.powi(-3)));
  // A rational exponent goes through the general power with the exponent turned into a ball,
  // whereas the integer exponents above match powi.
  const std::optional<ArbBall> half = xb.pow(ArbBall::from_rational(mpq_class(1, 2), 53));
  EXPECT_TRUE(env.eval(pool.pow(x, pool.rational_i32(1, 2)), pool)->eq(*half));
  const BallEnv around0 = env_with(x, 0.0, 1.0);
  // [-1, 1] holds the pole of 1/x. The result is present and is the whole line, unlike the domain
  // failures, which give no value.
  const std::optional<ArbBall> inv = around0.eval(pool.pow(x, pool.integer_i32(-1)), pool);
  EXPECT_EQ(inv->mid(), 0.0);
  EXPECT_EQ(inv->rad(), std::numeric_limits<double>::infinity());
}

TEST_F(BallEvalTest, FunctionsMapOntoBallFunctions) {
  // The radius is small enough to keep the ball positive, so log and sqrt have values and can be
  // dereferenced below.
  const BallEnv env = env_with(x, 0.5, 1e-6);
  const ArbBall xb(0.5, 1e-6, 53);
  EXPECT_TRUE(env.eval(pool.func("sin", {x}), pool)->eq(xb.sin()));
  EXPECT_TRUE(env.eval(pool.func("cos", {x}), pool)->eq(xb.cos()));
  EXPECT_TRUE(env.eval(pool.func("exp", {x}), pool)->eq(xb.exp()));
  EXPECT_TRUE(env.eval(pool.func("log", {x}), pool)->eq(*xb.log()));
  EXPECT_TRUE(env.eval(pool.func("sqrt", {x}), pool)->eq(*xb.sqrt()));
}

// Every built-in with a ball value, at an exact 128-bit point, against its value at 512 bits.
struct BuiltinCase {
  const char* name;
  double at;
  // Has the signature of MPFR's one-argument functions, so most table entries can name the library
  // function directly.
  int (*reference)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
};

class BuiltinBallTest : public ::testing::TestWithParam<BuiltinCase> {};

TEST_P(BuiltinBallTest, EnclosesTheTrueValueTightly) {
  const BuiltinCase& c = GetParam();
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  BallEnv env(128);
  env.insert(x, ArbBall::exact(c.at, 128));
  const std::optional<ArbBall> b = env.eval(pool.func(c.name, {x}), pool);
  ASSERT_TRUE(b.has_value());
  constexpr mpfr_prec_t kRef = 512;
  mpfr_t arg, ref, lo, hi;
  // The argument list is variadic and ends at a null mpfr_ptr. The cast gives the terminator the
  // pointer type that the callee reads.
  mpfr_inits2(kRef, arg, ref, lo, hi, static_cast<mpfr_ptr>(nullptr));
  // A double fits in 512 bits, so this is exactly the point bound to x and the two evaluations
  // share their input.
  mpfr_set_d(arg, c.at, MPFR_RNDN);
  c.reference(ref, arg, MPFR_RNDN);
  // The ends round outward, which favours the ball by less than one unit in the last place at 512
  // bits, far below its 128-bit resolution.
  mpfr_sub(lo, b->mid_mpfr().get(), b->rad_mpfr().get(), MPFR_RNDD);
  mpfr_add(hi, b->mid_mpfr().get(), b->rad_mpfr().get(), MPFR_RNDU);
  EXPECT_LE(mpfr_cmp(lo, ref), 0) << b->display();
  EXPECT_GE(mpfr_cmp(hi, ref), 0) << b->display();
  mpfr_clears(arg, ref, lo, hi, static_cast<mpfr_ptr>(nullptr));
  EXPECT_LT(b->rad(), 1e-30) << b->display();  // an enclosure of use, not the whole line
}

// Gives the table a plain function whose address has the type of the reference field.
int ref_abs(mpfr_ptr r, mpfr_srcptr a, mpfr_rnd_t m) { return mpfr_abs(r, a, m); }

INSTANTIATE_TEST_SUITE_P(
    BallEval, BuiltinBallTest,
    ::testing::Values(BuiltinCase{"sin", 0.7, mpfr_sin}, BuiltinCase{"cos", 0.7, mpfr_cos},
                      BuiltinCase{"tan", 1.2, mpfr_tan}, BuiltinCase{"tan", -0.4, mpfr_tan},
                      BuiltinCase{"exp", -1.5, mpfr_exp}, BuiltinCase{"log", 2.5, mpfr_log},
                      BuiltinCase{"sqrt", 2.0, mpfr_sqrt}, BuiltinCase{"sinh", 0.9, mpfr_sinh},
                      BuiltinCase{"cosh", -0.9, mpfr_cosh}, BuiltinCase{"tanh", 0.3, mpfr_tanh},
                      BuiltinCase{"asin", 0.6, mpfr_asin}, BuiltinCase{"acos", -0.6, mpfr_acos},
                      BuiltinCase{"atan", 3.0, mpfr_atan}, BuiltinCase{"erf", 0.5, mpfr_erf},
                      BuiltinCase{"erfc", 1.5, mpfr_erfc}, BuiltinCase{"abs", -0.75, ref_abs},
                      BuiltinCase{"floor", -2.5, mpfr_rint_floor},
                      BuiltinCase{"ceil", 2.25, mpfr_rint_ceil}),
    [](const ::testing::TestParamInfo<BuiltinCase>& info) {
      // Test names must be unique within a suite. Since tan is listed twice, the index tells them
      // apart as tan_2 and tan_3.
      return std::string(info.param.name) + "_" + std::to_string(info.index);
    });

TEST_F(BallEvalTest, ConditionsCompareMidpointsOnly) {
  // [1 ± 5] < 0 is false by midpoints although the ball reaches below 0: the default.
  const BallEnv wide = env_with(x, 1.0, 5.0);
  // The one branch would give -1, so a result of 1 shows that the default was taken.
  const ExprId pw = pool.piecewise({{pool.lt(x, zero), pool.integer_i32(-1)}}, one);
  EXPECT_EQ(wide.eval(pw, pool)->display(), "[1.000000 ± 0.00e0]");
  const BallEnv exact1 = env_with(x, 1.0, 0.0);
  // Used as a value, a condition becomes the exact ball 1 when true and 0 when false.
  EXPECT_TRUE(exact1.eval(pool.lt(x, two), pool)->eq(ArbBall::exact(1.0, 53)));
  EXPECT_TRUE(exact1.eval(pool.gt(x, two), pool)->eq(ArbBall::exact(0.0, 53)));
  // The first argument that is not true (And) / not false (Or) decides.
  const BallEnv none(53);
  // x is unbound here, so the first argument is Unknown and settles the result, although the
  // second is False and would make an order-free And false.
  EXPECT_EQ(ball_eval_condition(none, pool.pred_and({pool.lt(x, one), pool.lt(two, one)}), pool),
            Truth::Unknown);
  EXPECT_EQ(ball_eval_condition(none, pool.pred_or({pool.lt(x, one), pool.lt(one, two)}), pool),
            Truth::Unknown);
  // The same two arguments as above in the other order: the True one now comes first and decides
  // before the unbound x matters.
  EXPECT_EQ(ball_eval_condition(none, pool.pred_or({pool.lt(one, two), pool.lt(x, one)}), pool),
            Truth::True);
  EXPECT_EQ(ball_eval_condition(exact1, pool.pred_not(pool.lt(x, zero)), pool), Truth::True);
  // A bound symbol has a numeric value but is not a condition, so it has no truth value. The
  // malformed predicates below, with too few arguments, are Unknown as well.
  EXPECT_EQ(ball_eval_condition(exact1, x, pool), Truth::Unknown);
  EXPECT_EQ(ball_eval_condition(exact1, pool.predicate(PredicateKind::Le, {x}), pool),
            Truth::Unknown);
  EXPECT_EQ(ball_eval_condition(exact1, pool.predicate(PredicateKind::Not, {}), pool),
            Truth::Unknown);
  // A NaN midpoint: every relation false except Ne.
  const BallEnv nan = env_with(x, std::numeric_limits<double>::quiet_NaN(), 0.0);
  EXPECT_EQ(ball_eval_condition(nan, pool.pred_eq(x, x), pool), Truth::False);
  EXPECT_EQ(ball_eval_condition(nan, pool.pred_ne(x, one), pool), Truth::True);
  EXPECT_EQ(ball_eval_mid_f64(exact1, pool.add({x, two}), pool), 3.0);
  EXPECT_EQ(ball_eval_mid_f64(none, x, pool), std::nullopt);
}

TEST_F(BallEvalTest, BindingsReplaceAndStayUnchanged) {
  BallEnv env(53);
  env.insert(x, ArbBall(1.0, 0.0, 53));
  env.insert(x, ArbBall(4.0, 0.0, 53));
  // The square root of 4 shows that the second insert won. The checks after it show that
  // evaluating did not alter the stored binding.
  EXPECT_EQ(env.eval(pool.func("sqrt", {x}), pool)->mid(), 2.0);
  EXPECT_EQ(env.vars().size(), 1u);
  EXPECT_EQ(env.vars().at(x).mid(), 4.0);
}

TEST_F(BallEvalTest, SharedAndDeepExpressions) {
  // e_{k+1} = e_k + e_k: 2^60 occurrences of x, 61 distinct nodes.
  ExprId e = x;
  // Evaluation must reuse the result of a shared node: walking each occurrence separately would
  // take about 2^60 steps.
  for (int i = 0; i < 60; ++i) e = pool.add({e, e});
  const BallEnv env = env_with(x, 1.0, 0.0, 128);
  EXPECT_EQ(env.eval(e, pool)->mid(), std::ldexp(1.0, 60));
  ExprId deep = x;
  // A nesting depth of 100000 would strain the call stack if evaluation recursed once per level.
  for (int i = 0; i < 100000; ++i) deep = pool.func("sin", {deep});
  const std::optional<ArbBall> d = env.eval(deep, pool);
  ASSERT_TRUE(d.has_value());
  EXPECT_GT(d->mid(), 0.0);
  // Iterating sin n times from 1 gives roughly sqrt(3/n). For n = 100000 that is about 0.0055,
  // between the two bounds.
  EXPECT_LT(d->mid(), 0.01);
}

}  // namespace
