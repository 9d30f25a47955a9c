// ∫ R·exp(η) dx with η and R in one radical field over Q(x).
#include "core/integrate/risch/exp_algebraic.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "core/kernel/display.hpp"
#include "tests/core/radical_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

class ExpAlgebraicTest : public testutil::RadicalExprTest {
 protected:
  ExprId exp(ExprId a) { return pool.func("exp", {a}); }
  ExprId mul(ExprId a, ExprId b) { return pool.mul({a, b}); }
  ExprId add(ExprId a, ExprId b) { return pool.add({a, b}); }
  // The answer is a DerivedResult whose value agrees with `expected` at a few points and whose
  // only step is f → value.
  void expect_answer(ExprId f, ExprId expected) {
    StrategyOutcome r = risch_exp_of_algebraic(f, x, pool);
    const kernel::DerivedResult* d = r.result();
    ASSERT_NE(d, nullptr) << kernel::to_plain(f, pool);
    for (double at : {0.3, 1.7, 4.2})
      EXPECT_NEAR(eval(d->value, at), eval(expected, at), 1e-9 * (1 + std::abs(eval(expected, at))))
          << kernel::to_plain(d->value, pool) << " at " << at;
    ASSERT_EQ(d->steps.size(), 1u);
    EXPECT_EQ(d->steps[0].rule, "risch_exp_of_algebraic");
    EXPECT_EQ(d->steps[0].before, f);
    EXPECT_EQ(d->steps[0].after, d->value);
    EXPECT_TRUE(d->steps[0].side_conditions.empty());
  }

  ExprId sqrt_x = pool.func("sqrt", {x});
  ExprId half_x = root(x, 1, 2);
};

TEST_F(ExpAlgebraicTest, ExpOfSqrtX) {
  // (2√x − 2)·exp(√x), whichever way the root is written.
  for (ExprId s : {sqrt_x, half_x}) {
    const ExprId expected = mul(add(mul(pool.integer_i32(2), s), pool.integer_i32(-2)), exp(s));
    expect_answer(exp(s), expected);
  }
}

TEST_F(ExpAlgebraicTest, CofactorAndExponentInTheField) {
  // √x·exp(x^(3/2)) → (2/3)·exp(x^(3/2)): the exponent is y³ = x·y, the cofactor y.
  const ExprId e32 = exp(root(x, 3, 2));
  expect_answer(mul(sqrt_x, e32), mul(pool.rational_i32(2, 3), e32));
  // A sum integrand is divided term by term: (1 + √x)·e^√x written as e^√x + √x·e^√x
  // → (2x − 2√x + 2)·e^√x.
  const ExprId t = exp(sqrt_x);
  const ExprId expected = mul(pool.add({mul(pool.integer_i32(2), x),
                                        mul(pool.integer_i32(-2), sqrt_x), pool.integer_i32(2)}),
                              t);
  expect_answer(add(t, mul(sqrt_x, t)), expected);
}

TEST_F(ExpAlgebraicTest, NotApplicable) {
  const ExprId t = exp(sqrt_x);
  const std::vector<std::pair<const char*, ExprId>> cases = {
      {"no radical in the exponent", exp(parse("x^2"))},
      {"a linear exponent", exp(x)},
      {"two qualifying exps", mul(t, exp(pool.func("sqrt", {parse("x + 1")})))},
      {"a cofactor needing a cube root", mul(t, root(x, 1, 3))},
      {"a logarithm in the exponent", exp(add(sqrt_x, pool.func("log", {x})))},
      {"a cofactor outside the field", mul(t, pool.func("sin", {x}))},
      {"a constant exponent", exp(pool.func("sqrt", {pool.integer_i32(2)}))},
  };
  for (const auto& [what, f] : cases)
    EXPECT_FALSE(risch_exp_of_algebraic(f, x, pool).applies()) << what;
}

// The equation is solved by a bounded ansatz, so finding nothing is no proof.
TEST_F(ExpAlgebraicTest, NoSolutionFoundIsNotAProof) {
  const ExprId f = mul(exp(sqrt_x), pool.pow(x, pool.integer_i32(-1)));
  StrategyOutcome r = risch_exp_of_algebraic(f, x, pool);
  const IntegrationError* e = r.error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, IntegrationError::Kind::NotImplemented);
  EXPECT_EQ(e->text, "∫ " + kernel::to_plain(f, pool) +
                         " dx: the Risch differential equation D(v)+D(β)·v=R over ℚ(x)(α): no "
                         "solution was found, but the search was not complete");
}

TEST_F(ExpAlgebraicTest, CollectsQualifyingExpNodesOnceInWalkOrder) {
  const ExprId a = exp(sqrt_x), b = exp(half_x);
  struct Case {
    const char* what;
    ExprId e;
    std::vector<ExprId> expected;
  };
  const std::vector<Case> cases = {
      {"repeated node once", add(a, mul(pool.integer_i32(2), a)), {a}},
      {"two nodes in walk order", pool.mul({b, a}), {std::min(a, b), std::max(a, b)}},
      {"into a power's exponent", pool.pow(pool.integer_i32(2), a), {a}},
      {"not into other functions", pool.func("sin", {a}), {}},
      {"not into an exp's argument", exp(a), {}},
      {"an exp of x", exp(x), {}},
  };
  for (const Case& c : cases) {
    std::vector<ExprId> out;
    collect_algebraic_exp_nodes(c.e, x, pool, out);
    EXPECT_EQ(out, c.expected) << c.what;
  }
  // The list is extended, never cleared or duplicated.
  std::vector<ExprId> out{a};
  collect_algebraic_exp_nodes(add(a, b), x, pool, out);
  EXPECT_EQ(out, (std::vector<ExprId>{a, b}));
}

TEST_F(ExpAlgebraicTest, Evaluator) {
  EXPECT_DOUBLE_EQ(eval(add(mul(pool.rational_i32(1, 4), x), pool.func("cbrt", {x})), 8.0), 4.0);
  EXPECT_DOUBLE_EQ(eval(pool.pow(x, pool.integer_i32(-2)), 2.0), 0.25);
  EXPECT_TRUE(std::isnan(eval(pool.func("log", {parse("x - 5")}), 1.0)));
  const ExprId y = parse("y");
  for (ExprId e :
       {y, pool.func("sin", {x}), pool.float_(1.5, 53), add(x, y), pool.func("exp", {x, x})})
    EXPECT_FALSE(exp_algebraic_eval_f64(e, x, 1.0, pool).has_value()) << kernel::to_plain(e, pool);
}

TEST_F(ExpAlgebraicTest, NumericCheck) {
  const ExprId F = mul(x, exp(sqrt_x));
  const ExprId wrong = exp(sqrt_x);
  const ExprId right = add(exp(sqrt_x), mul(mul(pool.rational_i32(1, 2), sqrt_x), exp(sqrt_x)));
  EXPECT_TRUE(exp_algebraic_check_antiderivative(F, right, x, pool));
  EXPECT_FALSE(exp_algebraic_check_antiderivative(F, wrong, x, pool));
  // sqrt(x − 10) is NaN at every sample point: nothing is compared, so nothing is accepted.
  const ExprId nan_f = pool.func("sqrt", {parse("x - 10")});
  EXPECT_FALSE(exp_algebraic_check_antiderivative(nan_f, nan_f, x, pool));
  // A derivative that cannot be taken fails the check.
  const ExprId y = parse("y");
  EXPECT_FALSE(exp_algebraic_check_antiderivative(pool.pow(x, y), x, x, pool));
}

}  // namespace
}  // namespace corvenna::integrate::risch
