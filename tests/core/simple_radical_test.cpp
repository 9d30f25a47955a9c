// ∫ of a rational function of x and one radical P(x)^(1/n), n ≥ 3.
#include "core/integrate/risch/simple_radical.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/base/limits.hpp"
#include "core/integrate/risch/exp_algebraic.hpp"
#include "core/kernel/display.hpp"
#include "tests/core/radical_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

class SimpleRadicalTest : public testutil::RadicalExprTest {
 protected:
  // An answer whose derivative is the integrand at the sample points and whose last step is the
  // method's, integrand → value.
  const kernel::DerivedResult* expect_answer(ExprId f, std::string_view step) {
    last = simple_radical_risch(f, x, pool);
    const kernel::DerivedResult* d = last.result();
    EXPECT_NE(d, nullptr) << kernel::to_plain(f, pool);
    if (d == nullptr) return nullptr;
    EXPECT_TRUE(exp_algebraic_check_antiderivative(d->value, f, x, pool))
        << kernel::to_plain(d->value, pool);
    EXPECT_FALSE(d->steps.empty());
    if (d->steps.empty()) return d;
    EXPECT_EQ(d->steps.back().rule, step);
    EXPECT_EQ(d->steps.back().before, f);
    EXPECT_EQ(d->steps.back().after, d->value);
    return d;
  }

  StrategyOutcome last = StrategyOutcome::not_applicable();
};

TEST_F(SimpleRadicalTest, CubeRootOfX) {
  const ExprId f = root(x, 1, 3);
  const kernel::DerivedResult* d = expect_answer(f, "simple_radical_risch");
  ASSERT_NE(d, nullptr);
  const ExprId expected = pool.mul({pool.rational_i32(3, 4), x, f});
  for (double at : {0.5, 2.0, 7.0}) EXPECT_NEAR(eval(d->value, at), eval(expected, at), 1e-9);
}

TEST_F(SimpleRadicalTest, SquarefreeRadicands) {
  for (ExprId f : {
           pool.add({root(x, 1, 3), root(x, 2, 3)}),          // two equations
           pool.mul({x, root("x^2 + 1", 1, 4)}),              // (2/5)·(x²+1)^(5/4)
           pool.mul({parse("x^2"), root("x^3 + 2", -1, 5)}),  // a negative power of y
           pool.pow(pool.add({root(x, 1, 3), pool.integer_i32(0)}), pool.integer_i32(2)),
       })
    expect_answer(f, "simple_radical_risch");
}

TEST_F(SimpleRadicalTest, RuleTableIntegratesTheRationalPart) {
  const ExprId f = pool.add({pool.integer_i32(1), root(x, 1, 3)});
  const kernel::DerivedResult* d = expect_answer(f, "simple_radical_risch");
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->steps.size(), 2u);  // the rule table's step(s) come first

  // What the rule table cannot integrate is the outcome, unchanged.
  const ExprId g = pool.add({pool.pow(parse("x^2 + 1"), pool.integer_i32(-1)), root(x, 1, 3)});
  StrategyOutcome r = simple_radical_risch(g, x, pool);
  ASSERT_NE(r.error(), nullptr);
  EXPECT_EQ(r.error()->kind, IntegrationError::Kind::NotImplemented);
}

TEST_F(SimpleRadicalTest, RepeatedFactorRunsTheGeneralMethod) {
  for (ExprId f : {
           root("x^2", 1, 3),                                              // A = 1, C = x²
           root("x^3", 1, 3),                                              // A = x, C = 1
           pool.mul({parse("2*x + 1"), root("x^4 + 2*x^3 + x^2", 2, 3)}),  // C = (x² + x)², D_2 ≠ 1
           pool.add({root("x^5", 1, 3), root("x^5", 2, 3)}),  // A = x, C = x², both powers
       })
    expect_answer(f, "simple_radical_risch_general");
}

TEST_F(SimpleRadicalTest, ZeroInTheFieldIsZero) {
  const ExprId r = root(x, 1, 3);
  const ExprId f = pool.add({r, pool.mul({pool.integer_i32(-1), r})});
  const kernel::DerivedResult* d = expect_answer(f, "simple_radical_risch");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(pool.is_zero(d->value));
}

TEST_F(SimpleRadicalTest, NoRationalSolutionIsNonElementary) {
  const ExprId f = root("x^3 + 1", 1, 3);
  StrategyOutcome r = simple_radical_risch(f, x, pool);
  const IntegrationError* e = r.error();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, IntegrationError::Kind::NonElementary);
  EXPECT_EQ(e->message(), "integrate: no elementary antiderivative exists: ∫ " +
                              kernel::to_plain(f, pool) +
                              " dx: the Risch differential equation over ℚ(x) for a "
                              "simple-radical component has no rational solution");
}

// Without a logarithmic part a failed equation proves nothing where the form has a residue:
// these are elementary by Chebyshev's theorem (x^m·(x^n + 1)^p with (m + 1)/n or (m + 1)/n + p
// an integer), and must not be called non-elementary. A residue-free component keeps its proof.
TEST_F(SimpleRadicalTest, AFailedEquationProvesNothingWhereTheFormHasResidues) {
  const ExprId inv_x = pool.pow(x, pool.integer_i32(-1));
  const struct {
    ExprId f;
    bool closed;  // x^(d−1)·g(x^d): u = x^d leads to a curve of genus 0
  } cases[] = {
      {root("x^3 + 1", -1, 3), false},  // residue at infinity
      {pool.mul({x, root("x^3 + 1", 1, 3)}), false},
      {root("x^3 + 1", 2, 3), false},
      {pool.mul({inv_x, root("x^3 + 1", 1, 3)}), true},  // residues over x = 0
      {pool.mul({inv_x, root("x^3 + 1", -1, 3)}), true},
      {pool.mul({inv_x, root("x^2 + 1", 1, 3)}), true},
      {pool.mul({inv_x, root("x^2 + 1", -1, 3)}), true},
      {pool.mul({inv_x, root("x^4 + 1", 1, 3)}), true},
      {pool.mul({inv_x, root("x^4 + 1", -1, 3)}), true},
  };
  for (const auto& c : cases) {
    StrategyOutcome r = simple_radical_risch(c.f, x, pool);
    if (c.closed) {
      const kernel::DerivedResult* d = r.result();
      ASSERT_NE(d, nullptr) << kernel::to_plain(c.f, pool);
      EXPECT_TRUE(exp_algebraic_check_antiderivative(d->value, c.f, x, pool))
          << kernel::to_plain(d->value, pool);
      EXPECT_EQ(d->steps.back().before, c.f);
    } else {
      ASSERT_NE(r.error(), nullptr) << kernel::to_plain(c.f, pool);
      EXPECT_EQ(r.error()->kind, IntegrationError::Kind::NotImplemented)
          << kernel::to_plain(c.f, pool);
    }
  }
  // (x³ + 1)^(−2/3) = y/(x³ + 1) has no residue anywhere (Chebyshev: not elementary).
  StrategyOutcome r = simple_radical_risch(root("x^3 + 1", -2, 3), x, pool);
  ASSERT_NE(r.error(), nullptr);
  EXPECT_EQ(r.error()->kind, IntegrationError::Kind::NonElementary);
}

TEST_F(SimpleRadicalTest, NotApplicable) {
  const std::int32_t past_cap = static_cast<std::int32_t>(kMaxDenseDegree) + 1;
  const std::vector<std::pair<const char*, ExprId>> cases = {
      {"a square root", pool.func("sqrt", {x})},
      {"x^(1/2)", root(x, 1, 2)},
      {"two radicands", pool.mul({root(x, 1, 3), root("x + 1", 1, 3)})},
      {"two indices", pool.mul({root(x, 1, 3), root(x, 1, 6)})},
      {"another function", pool.mul({pool.func("exp", {x}), root(x, 1, 3)})},
      {"repeated factor, not monic", root("2*x^2", 1, 3)},
      {"a constant radicand", root(pool.integer_i32(5), 1, 3)},
      {"no radical", parse("x^2 + 1")},
      {"an index past the dense limit", root(x, 1, past_cap)},
  };
  for (const auto& [what, f] : cases)
    EXPECT_FALSE(simple_radical_risch(f, x, pool).applies()) << what;
}

}  // namespace
}  // namespace corvenna::integrate::risch
