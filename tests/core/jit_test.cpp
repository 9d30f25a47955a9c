#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/jit/compiled.hpp"
#include "core/jit/const_truth.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::FatalError;
using corvenna::jit::CompiledFn;
using corvenna::jit::eval_f64;
using corvenna::jit::eval_f64_condition;
using corvenna::jit::eval_f64_node;
using corvenna::jit::F64Bindings;
using corvenna::jit::F64Memo;
using corvenna::jit::jit_compile;
using corvenna::jit::jit_native_unavailable;
using corvenna::jit::JitError;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Equal doubles, NaN equal to NaN.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

class JitTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId one = pool.integer_i32(1);
  ExprId two = pool.integer_i32(2);

  CompiledFn compile(ExprId e, std::vector<ExprId> inputs) {
    auto f = jit_compile(e, inputs, pool);
    EXPECT_TRUE(f.has_value());
    return std::move(*f);
  }

  // Throws FatalError with the text, or fails.
  template <typename F>
  static std::string stop_text(F&& f) {
    try {
      f();
    } catch (const FatalError& e) {
      return e.what();
    }
    return "(no stop)";
  }
};

// --- the interpreter ---------------------------------------------------------------------------

TEST_F(JitTest, InterpreterValuesByKind) {
  const mpz_class big = mpz_class(1) << 2000;
  const F64Bindings env{{x, 0.5}, {y, -2.0}};
  struct Case {
    const char* what;
    ExprId e;
    std::optional<double> expected;
  } cases[] = {
      {"integer", pool.integer_i32(-7), -7.0},
      {"integer beyond the double range", pool.integer(-big), -kInf},
      {"integer truncated toward zero", pool.integer((mpz_class(1) << 60) + 1),
       1152921504606846976.0},
      {"rational", pool.rational_i32(1, 3), 1.0 / 3.0},
      {"rational with both parts overflowing", pool.rational(big + 1, big), kNaN},
      {"float", pool.float_(0.25, 200), 0.25},
      {"bound symbol", x, 0.5},
      {"unbound symbol", z, std::nullopt},
      {"empty add", pool.add({}), 0.0},
      {"empty mul", pool.mul({}), 1.0},
      {"sum", pool.add({x, y, one}), -0.5},
      {"product", pool.mul({x, y, two}), -2.0},
      {"unbound under a zero factor", pool.mul({pool.integer_i32(0), z}), std::nullopt},
      {"power", pool.pow(y, pool.integer_i32(3)), -8.0},
      {"(-8)^(1/3) is a present NaN", pool.pow(pool.integer_i32(-8), pool.rational_i32(1, 3)),
       kNaN},
      {"registered function", pool.func("sin", {x}), std::sin(0.5)},
      {"two-argument function", pool.func("atan2", {x, y}), std::atan2(0.5, -2.0)},
      {"unknown function", pool.func("foo", {x}), std::nullopt},
      {"function of an absent argument", pool.func("sin", {z}), std::nullopt},
      {"predicate as a value, true", pool.lt(pool.integer_i32(0), x), 1.0},
      {"predicate as a value, false", pool.lt(x, pool.integer_i32(0)), 0.0},
      {"predicate as a value, unknown", pool.lt(z, one), std::nullopt},
      {"big-O", pool.big_o(x), std::nullopt},
      {"forall", pool.forall(x, pool.lt(x, one)), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = eval_f64(c.e, env, pool);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.what;
    if (got) {
      EXPECT_TRUE(same(*got, *c.expected)) << c.what << ": " << *got;
    }
  }
}

TEST_F(JitTest, InterpreterPiecewiseTakesTheFirstTrueBranchAndStopsAtUnknown) {
  const F64Bindings env{{x, 1.0}};
  const ExprId ten = pool.integer_i32(10), twenty = pool.integer_i32(20);
  // (x < 0 -> 10; x > 0 -> 20; default 2)
  const ExprId pw = pool.piecewise(
      {{pool.lt(x, pool.integer_i32(0)), ten}, {pool.gt(x, pool.integer_i32(0)), twenty}}, two);
  EXPECT_EQ(eval_f64(pw, env, pool), 20.0);
  EXPECT_EQ(eval_f64(pool.piecewise({{pool.lt(x, pool.integer_i32(0)), ten}}, two), env, pool),
            2.0);
  // The first condition is unknown (z unbound): absent, although the second is true.
  const ExprId stuck = pool.piecewise({{pool.lt(z, one), ten}, {pool.pred_true(), twenty}}, two);
  EXPECT_EQ(eval_f64(stuck, env, pool), std::nullopt);
  // The selected branch's absence is the result's.
  EXPECT_EQ(eval_f64(pool.piecewise({{pool.pred_true(), z}}, two), env, pool), std::nullopt);
}

TEST_F(JitTest, InterpreterConditions) {
  const F64Bindings nan_x{{x, kNaN}, {y, 1.0}};
  F64Memo nan_memo;
  EXPECT_EQ(eval_f64_condition(pool.pred_ne(x, y), nan_x, pool, nan_memo), Truth::True);
  EXPECT_EQ(eval_f64_condition(pool.lt(x, y), nan_x, pool, nan_memo), Truth::False);
  EXPECT_EQ(eval_f64_condition(pool.pred_eq(x, x), nan_x, pool, nan_memo), Truth::False);
  const F64Bindings env{{x, 1.0}};
  F64Memo memo;
  // And/Or: the first argument that is not true (And) or not false (Or) decides.
  EXPECT_EQ(
      eval_f64_condition(pool.pred_and({pool.lt(z, one), pool.lt(two, one)}), env, pool, memo),
      Truth::Unknown);
  EXPECT_EQ(
      eval_f64_condition(pool.pred_and({pool.lt(two, one), pool.lt(z, one)}), env, pool, memo),
      Truth::False);
  EXPECT_EQ(eval_f64_condition(pool.pred_or({pool.lt(x, two), pool.lt(z, one)}), env, pool, memo),
            Truth::True);
  EXPECT_EQ(eval_f64_condition(pool.pred_or({}), env, pool, memo), Truth::False);
  EXPECT_EQ(eval_f64_condition(pool.pred_and({}), env, pool, memo), Truth::True);
  EXPECT_EQ(eval_f64_condition(pool.pred_not(pool.lt(x, two)), env, pool, memo), Truth::False);
  EXPECT_EQ(eval_f64_condition(pool.pred_not(pool.lt(z, two)), env, pool, memo), Truth::Unknown);
  EXPECT_EQ(eval_f64_condition(x, env, pool, memo), Truth::Unknown);  // not a predicate
  // Hand-built nodes without their arguments are unknown, not a stop.
  EXPECT_EQ(eval_f64_condition(pool.predicate(PredicateKind::Lt, {x}), env, pool, memo),
            Truth::Unknown);
  EXPECT_EQ(eval_f64_condition(pool.predicate(PredicateKind::Not, {}), env, pool, memo),
            Truth::Unknown);
}

TEST_F(JitTest, RememberedConstantTruthsAgreeWithTheConstantPredicates) {
  const ExprId lt12 = pool.lt(one, two), lt21 = pool.lt(two, one);
  const ExprId shared = pool.pred_and({lt12, pool.pred_not(lt21)});
  const ExprId nan = pool.float_(kNaN, 53);
  const ExprId cases[] = {
      lt12,
      x,
      pool.lt(x, one),
      pool.pred_true(),
      pool.pred_not(lt12),
      shared,
      pool.pred_or({pool.pred_not(shared), shared}),
      pool.pred_and({pool.lt(x, one), lt21}),  // unknown before false: unknown
      pool.pred_and({lt21, pool.lt(x, one)}),
      pool.pred_or({lt21, x}),  // not a predicate
      pool.pred_or({lt21, lt21}),
      pool.pred_and({}),
      pool.pred_or({}),
      pool.predicate(PredicateKind::Not, {}),
      pool.pred_not(pool.predicate(PredicateKind::Lt, {x})),
      pool.pred_not(pool.pred_ne(nan, nan)),
      pool.pred_or({pool.pred_eq(nan, nan), lt12}),
  };
  // One memo for all: answers remembered for one condition serve the next.
  corvenna::jit::ConstTruths consts(pool);
  for (ExprId c : cases)
    EXPECT_EQ(consts.of(c), eval_const_predicate(c, pool)) << ExprDisplay{pool, c};
}

TEST_F(JitTest, NestedAndSharedConditionsAreDecidedOncePerNode) {
  // 2^60 paths through 61 distinct And nodes, over constants and over a bound symbol.
  ExprId constant = pool.lt(one, two), bound = pool.lt(x, two);
  for (int i = 0; i < 60; ++i) {
    constant = pool.pred_and({constant, constant});
    bound = pool.pred_and({bound, bound});
  }
  const F64Bindings env{{x, 1.0}};
  F64Memo memo;
  EXPECT_EQ(eval_f64_condition(constant, env, pool, memo), Truth::True);
  EXPECT_EQ(eval_f64_condition(bound, env, pool, memo), Truth::True);
  EXPECT_EQ(eval_f64(pool.piecewise({{bound, two}}, one), env, pool), 2.0);
}

TEST_F(JitTest, InterpreterMemoHoldsPresentValuesOnly) {
  F64Memo memo;
  const F64Bindings env{{x, 3.0}};
  const ExprId sx = pool.func("sin", {x});
  const ExprId e = pool.add({sx, pool.mul({sx, z})});
  EXPECT_EQ(eval_f64_node(e, env, pool, memo), std::nullopt);
  EXPECT_TRUE(memo.contains(sx));
  EXPECT_FALSE(memo.contains(e));
  EXPECT_FALSE(memo.contains(z));
  // A memo entry is used as given.
  F64Memo seeded{{sx, 100.0}};
  EXPECT_EQ(eval_f64_node(pool.add({sx, one}), env, pool, seeded), 101.0);
}

TEST_F(JitTest, OutOfRangeIdStops) {
  EXPECT_EQ(stop_text([&] { (void)eval_f64(ExprId(9999), {}, pool); }),
            "ExprPool: ExprId out of range");
  EXPECT_EQ(stop_text([&] { (void)jit_compile(ExprId(9999), {}, pool); }),
            "ExprPool: ExprId out of range");
}

// --- compiled functions ------------------------------------------------------------------------

TEST_F(JitTest, CompiledSingleCalls) {
  const CompiledFn f = compile(pool.add({x, y}), {x, y});
  EXPECT_EQ(f.n_inputs(), 2u);
  EXPECT_EQ(f.call(std::array{1.0, 2.0}), 3.0);
  // [x, x]: the later position wins, y stays unbound.
  const CompiledFn g = compile(pool.add({x, y}), {x, x});
  EXPECT_TRUE(std::isnan(g.call(std::array{1.0, 2.0})));
  const CompiledFn h = compile(pool.mul({x, x}), {x, x});
  EXPECT_EQ(h.call(std::array{1.0, 3.0}), 9.0);
  // The function itself: fewer values leave inputs unbound, extra ones are ignored.
  EXPECT_TRUE(std::isnan(f.function()(std::array{1.0})));
  EXPECT_EQ(f.function()(std::array{1.0, 2.0, 50.0}), 3.0);
  // A symbol outside the inputs, a Predicate used as a value: NaN.
  EXPECT_TRUE(std::isnan(compile(pool.add({x, z}), {x}).call(std::array{1.0})));
  EXPECT_EQ(compile(pool.func("sin", {x}), {x}).call(std::array{1.0}), std::sin(1.0));
  const ExprId pred = pool.lt(pool.integer_i32(0), x);
  EXPECT_EQ(eval_f64(pred, {{x, 1.0}}, pool), 1.0);
  EXPECT_TRUE(std::isnan(compile(pred, {x}).call(std::array{1.0})));
  // (-8)^(1/3) and empty sums and products.
  EXPECT_TRUE(
      std::isnan(compile(pool.pow(pool.integer_i32(-8), pool.rational_i32(1, 3)), {}).call({})));
  EXPECT_EQ(compile(pool.add({}), {}).call({}), 0.0);
  EXPECT_EQ(compile(pool.mul({}), {}).call({}), 1.0);
  // An input that is not a Symbol node has no effect.
  EXPECT_EQ(compile(pool.add({x, one}), {one, x}).call(std::array{100.0, 2.0}), 3.0);
}

TEST_F(JitTest, CompiledFunctionOwnsItsNodes) {
  CompiledFn f = [&] {
    ExprPool scratch;
    const ExprId a = scratch.symbol("a", Domain::Real);
    auto r = jit_compile(scratch.mul({a, scratch.func("exp", {a})}), std::array{a}, scratch);
    return std::move(*r);
  }();  // the pool is gone
  EXPECT_DOUBLE_EQ(f.call(std::array{1.0}), std::exp(1.0));
}

TEST_F(JitTest, CompiledConditionsHaveNoConstantStepAndNoPiecewiseOperands) {
  const ExprId inner =
      pool.piecewise({{pool.lt(x, pool.integer_i32(0)), pool.integer_i32(-1)}}, two);
  // Piecewise(inner < 1 -> 5; default 7): the interpreter decides inner < 1, the compiled
  // function finds the operand unevaluated and the condition unknown.
  const ExprId outer =
      pool.piecewise({{pool.lt(inner, one), pool.integer_i32(5)}}, pool.integer_i32(7));
  EXPECT_EQ(eval_f64(outer, {{x, 1.0}}, pool), 7.0);
  const CompiledFn f = compile(outer, {x});
  EXPECT_FALSE(f.function().has_tape());
  EXPECT_TRUE(std::isnan(f.call(std::array{1.0})));
  // Evaluated first as a value (inner has the smaller id), the operand is already known.
  const ExprId both = pool.add({inner, outer});
  ASSERT_LT(inner, outer);
  EXPECT_EQ(compile(both, {x}).call(std::array{1.0}), 9.0);
  EXPECT_EQ(eval_f64(both, {{x, 1.0}}, pool), 9.0);
  // Relations and connectives as in the interpreter.
  const ExprId sel = pool.piecewise({{pool.pred_ne(x, y), one}}, two);
  EXPECT_EQ(compile(sel, {x, y}).call(std::array{kNaN, 1.0}), 1.0);
  const ExprId lt = pool.piecewise({{pool.lt(x, y), one}}, two);
  EXPECT_EQ(compile(lt, {x, y}).call(std::array{kNaN, 1.0}), 2.0);
  const ExprId unknown_first =
      pool.piecewise({{pool.lt(z, one), one}, {pool.pred_true(), two}}, two);
  EXPECT_TRUE(std::isnan(compile(unknown_first, {x}).call(std::array{0.0})));
}

// The instruction sequence and the node walk agree: compiling over one extra input makes a call
// with one value fewer take the walk.
TEST_F(JitTest, InstructionSequenceAgreesWithTheWalkAndTheInterpreter) {
  const ExprId w = pool.symbol("w", Domain::Real);
  const ExprId zero = pool.integer_i32(0);
  const ExprId sx = pool.func("sin", {x});
  const ExprId cases[] = {
      pool.add({pool.mul({x, y}), sx, pool.pow(x, two), pool.rational_i32(-3, 4)}),
      pool.mul({pool.func("exp", {pool.mul({pool.integer_i32(-1), x})}), pool.func("log", {y})}),
      pool.pow(x, y),
      pool.func("atan2", {y, x}),
      pool.func("max", {x, y}),
      pool.func("EllipticK", {x}),
      pool.add({sx, sx, pool.func("cos", {sx})}),
      pool.piecewise({{pool.lt(x, zero), pool.mul({pool.integer_i32(-1), x})},
                      {pool.pred_and({pool.ge(x, zero), pool.lt(y, x)}), pool.pow(y, two)},
                      {pool.pred_not(pool.pred_eq(x, y)), pool.func("sqrt", {x})}},
                     pool.func("sin", {z})),
      pool.piecewise({{pool.pred_or({pool.gt(pool.add({x, y}), one), pool.lt(z, one)}), x}}, y),
      pool.add({x, pool.lt(x, y)}),
      pool.add(
          {pool.func("sin", {pool.integer_i32(2)}), pool.pow(two, pool.rational_i32(1, 2)), x}),
      pool.add({x, z}),
  };
  const double points[][2] = {{0.5, 2.0},  {-1.5, 0.25},  {1.0, 1.0},  {0.0, -0.0},
                              {kNaN, 1.0}, {kInf, -kInf}, {2.0, -3.0}, {-0.0, 0.0}};
  for (ExprId e : cases) {
    const CompiledFn f = compile(e, {x, y, w});
    EXPECT_TRUE(f.function().has_tape());
    for (const auto& p : points) {
      const double tape = f.call(std::array{p[0], p[1], 0.0});
      const double walked = f.function()(std::array{p[0], p[1]});
      EXPECT_TRUE(same(tape, walked)) << ExprDisplay{pool, e} << " at " << p[0] << ", " << p[1];
      std::optional<double> interp = eval_f64(e, {{x, p[0]}, {y, p[1]}}, pool);
      if (e != cases[9]) {  // a Predicate used as a value differs by design
        EXPECT_TRUE(same(tape, interp.value_or(kNaN))) << ExprDisplay{pool, e};
      }
    }
  }
}

// A function that never has a double value is refused by compile, wherever it stands, as
// eval_f64 refuses it: no primitive of the name, diracdelta, a built-in given an argument count
// it does not read. The interpreter's absence is checked first, so each case is one that has no
// value rather than one the compile merely dislikes.
TEST_F(JitTest, FunctionsWithoutADoubleValueAreRefusedAtCompile) {
  struct Case {
    ExprId f;
    std::string text;
  };
  const Case cases[] = {
      {pool.func("diracdelta", {x}), "diracdelta of 1 argument has no double value"},
      {pool.func("foo", {x}), "foo of 1 argument has no double value"},
      {pool.func("atan2", {x}), "atan2 of 1 argument has no double value"},
      {pool.func("EllipticK", {x, y}), "EllipticK of 2 arguments has no double value"},
      {pool.func("EllipticPi", {x, y}), "EllipticPi of 2 arguments has no double value"},
      {pool.func("max", {x, y, z}), "max of 3 arguments has no double value"},
      {pool.func("sin", {}), "sin of 0 arguments has no double value"},
  };
  const ExprId half = pool.rational_i32(1, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const double v : {3.0, 0.0, -0.5, 0.25})
      EXPECT_EQ(eval_f64(c.f, {{x, v}, {y, v}, {z, v}}, pool), std::nullopt);
    // Alone, inside arithmetic, and in a branch no call might take.
    for (const ExprId e : {c.f, pool.add({x, pool.mul({two, c.f})}),
                           pool.piecewise({{pool.lt(x, one), c.f}}, half)}) {
      auto r = jit_compile(e, std::array{x, y, z}, pool);
      ASSERT_FALSE(r.has_value()) << ExprDisplay{pool, e};
      EXPECT_EQ(r.error().kind, JitError::Kind::UnsupportedNode);
      EXPECT_EQ(r.error().message(), "unsupported expression node: " + c.text);
    }
  }
  // Every built-in at each argument count it reads compiles and agrees with the interpreter.
  const Case fine[] = {
      {pool.func("heaviside", {x}), ""},       {pool.func("EllipticK", {x}), ""},
      {pool.func("EllipticE", {x, y}), ""},    {pool.func("EllipticF", {x, y}), ""},
      {pool.func("EllipticPi", {x, y, z}), ""}, {pool.func("gamma", {x}), ""},
      {pool.func("min", {x, y}), ""},          {pool.func("round", {x, y}), ""},
  };
  for (const Case& c : fine) {
    const CompiledFn f = compile(c.f, {x, y, z});
    const std::array at{0.25, 0.5, -0.75};
    EXPECT_TRUE(same(f.call(at), eval_f64(c.f, {{x, 0.25}, {y, 0.5}, {z, -0.75}}, pool).value_or(-9)))
        << ExprDisplay{pool, c.f};
  }
}

TEST_F(JitTest, CallBatchRowsIsColumnMajor) {
  const CompiledFn f = compile(pool.add({x, pool.mul({pool.integer_i32(100), y})}), {x, y});
  const std::array flat{1.0, 2.0, 3.0, 10.0, 20.0, 30.0};
  std::array<double, 3> out{};
  f.call_batch_rows(flat, out, 3);
  EXPECT_EQ(out, (std::array{1001.0, 2002.0, 3003.0}));
  std::array<double, 3> cols_out{};
  const std::array<double, 3> cx{1, 2, 3}, cy{10, 20, 30};
  const std::array<std::span<const double>, 2> cols{cx, cy};
  f.call_batch(cols, cols_out, 3);
  EXPECT_EQ(cols_out, out);
  // The walk serves a function the sequence cannot take; the batch results are the same kind.
  const ExprId inner = pool.piecewise({{pool.lt(x, y), x}}, y);
  const CompiledFn g =
      compile(pool.add({inner, pool.piecewise({{pool.lt(inner, one), one}}, two)}), {x, y});
  ASSERT_FALSE(g.function().has_tape());
  g.call_batch_rows(flat, out, 3);
  EXPECT_EQ(out, (std::array{3.0, 4.0, 5.0}));
  // No inputs: the function is evaluated once per point.
  const CompiledFn c = compile(pool.func("cos", {pool.integer_i32(0)}), {});
  std::array<double, 4> four{};
  c.call_batch_rows({}, four, 4);
  EXPECT_EQ(four, (std::array{1.0, 1.0, 1.0, 1.0}));
}

TEST_F(JitTest, BatchPreconditionsStop) {
  const CompiledFn f = compile(pool.add({x, y}), {x, y});
  std::array<double, 3> out{};
  const std::array<double, 3> c3{1, 2, 3};
  const std::array<double, 2> c2{1, 2};
  EXPECT_EQ(stop_text([&] { (void)f.call(std::array{1.0}); }), "expected 2 inputs, got 1");
  EXPECT_EQ(stop_text([&] { f.call_batch(std::array<std::span<const double>, 1>{c3}, out, 3); }),
            "expected 2 input arrays, got 1");
  EXPECT_EQ(stop_text([&] {
              f.call_batch(std::array<std::span<const double>, 2>{c3, c2}, out, 3);
            }),
            "all input arrays must have the same length");
  EXPECT_EQ(stop_text([&] { f.call_batch_rows(c3, out, 2); }),
            "inputs_flat length 3 != n_inputs(2) * n_points(2)");
  // A short output would be written past its end: stopped instead.
  const std::array<double, 4> flat{1, 2, 3, 4};
  std::array<double, 1> small{};
  EXPECT_EQ(stop_text([&] { f.call_batch_rows(flat, small, 2); }),
            "output holds 1 values, 2 needed");
  EXPECT_EQ(stop_text([&] { f.call_batch_rows({}, small, SIZE_MAX / 2 + 1); }),
            "inputs_flat length 0 != n_inputs(2) * n_points(9223372036854775808)");
}

TEST_F(JitTest, DeepExpressionsKeepOffTheCallStack) {
  constexpr int kDepth = 200000;
  ExprId chain = x, sines = x, pw = x;
  for (int i = 0; i < kDepth; ++i) {
    chain = pool.add({chain, one});
    sines = pool.func("sin", {sines});
  }
  for (int i = 0; i < 20000; ++i) pw = pool.piecewise({{pool.lt(x, pool.integer_i32(i)), pw}}, x);
  EXPECT_EQ(eval_f64(chain, {{x, 0.5}}, pool), 0.5 + kDepth);
  const CompiledFn f = compile(chain, {x, y});
  EXPECT_EQ(f.call(std::array{0.5, 0.0}), 0.5 + kDepth);
  EXPECT_EQ(f.function()(std::array{0.5}), 0.5 + kDepth);
  const double s = compile(sines, {x}).call(std::array{1.0});
  EXPECT_TRUE(same(s, eval_f64(sines, {{x, 1.0}}, pool).value_or(-1.0)));
  EXPECT_EQ(eval_f64(pw, {{x, -1.0}}, pool), -1.0);
  EXPECT_EQ(compile(pw, {x}).call(std::array{-1.0}), -1.0);
}

TEST(JitError, DisplayTexts) {
  EXPECT_EQ(JitError::unsupported_node("BigO").message(), "unsupported expression node: BigO");
  EXPECT_EQ(JitError::compilation_failed("x").message(), "JIT compilation failed: x");
  EXPECT_EQ(JitError::not_available("x").message(), "JIT not available: x");
  EXPECT_EQ(JitError::init_error("x").message(),
            "native code-generator libraries failed to initialise: x");
  EXPECT_EQ(jit_native_unavailable().kind, JitError::Kind::NotAvailable);
  EXPECT_NE(jit_native_unavailable().message().find("eval_expr()"), std::string::npos);
}

}  // namespace

namespace corvenna_f64_evaluation_test {

using namespace corvenna::kernel;
using corvenna::jit::eval_f64;
using corvenna::jit::F64Bindings;
using corvenna::jit::F64Evaluation;

// A walk cut after a few nodes and taken up again gives eval_f64's value, for values, shared
// terms, connectives and a Predicate used as a value (the partial memos must not mislead it).
TEST(F64Evaluation, AWalkTakenUpAgainGivesTheSameValue) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId shared = pool.func("sin", {x});
  IdVec terms;
  for (int i = 0; i < 300; ++i) {
    const ExprId cond = pool.pred_and({pool.lt(shared, pool.integer_i32(i % 2)),
                                       pool.pred_not(pool.gt(x, pool.integer_i32(i % 3)))});
    terms.push_back(pool.piecewise({{cond, pool.add({shared, pool.integer_i32(i)})}},
                                   pool.mul({x, pool.integer_i32(i)})));
    terms.push_back(pool.lt(x, pool.integer_i32(i % 2)));
  }
  const ExprId e = pool.add(terms);
  const F64Bindings env{{x, 0.5}};
  const std::optional<double> want = eval_f64(e, env, pool);
  ASSERT_TRUE(want.has_value());
  for (std::size_t nodes : {1, 2, 17, 256, 257, 1000}) {
    F64Evaluation ev(env, pool);
    std::optional<std::optional<double>> v = ev.value_within(e, nodes);
    EXPECT_FALSE(v.has_value()) << nodes;
    EXPECT_EQ(ev.value(e), want) << nodes;
  }
  F64Evaluation ev(env, pool);
  EXPECT_EQ(ev.value_within(e, 1u << 20), std::optional<std::optional<double>>(want));
}

}  // namespace corvenna_f64_evaluation_test
