#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/calculus/diff.hpp"
#include "core/integrate/algebraic/parametrize.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using kernel::ExprId;

class Genus0Test : public testutil::ExprTest {
 protected:
  // The parser keeps 1/3 as 1·3⁻¹; simplification folds it into the Rational exponent.
  ExprId expr(const std::string& text) { return simplify::simplify(parse(text), pool).value; }

  // F′ = f at every sample point where both evaluate: our own check, independent of the
  // strategy's, at points chosen inside every test radicand's domain.
  void expect_antiderivative(ExprId f, ExprId integrand) {
    auto d = calculus::diff(pool, f, x);
    ASSERT_TRUE(d.has_value()) << plain(f);
    int seen = 0;
    for (double v : {1.3, 2.2, 3.7, 6.4}) {
      auto a = risch::eval_f64_at(d->value, x, v, pool);
      auto b = risch::eval_f64_at(integrand, x, v, pool);
      ASSERT_TRUE(a && b) << plain(f) << " at " << v;
      EXPECT_NEAR(*a, *b, 1e-9 * (std::abs(*b) + 1)) << plain(f) << " at " << v;
      ++seen;
    }
    EXPECT_EQ(seen, 4);
  }
};

TEST_F(Genus0Test, SqrtXByParametrisation) {
  const ExprId f = expr("sqrt(x)");
  auto r = algebraic_genus0_parametrize(f, x, pool);
  ASSERT_NE(r.result(), nullptr);
  ASSERT_EQ(r.result()->steps.size(), 1U);
  EXPECT_EQ(r.result()->steps[0].rule, "algebraic_genus0_parametrize");
  EXPECT_EQ(r.result()->steps[0].before, f);
  for (double v : {0.5, 2.0, 7.0}) {
    auto got = risch::eval_f64_at(r.result()->value, x, v, pool);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, 2.0 / 3.0 * std::pow(v, 1.5), 1e-12);
  }
}

TEST_F(Genus0Test, ParametrisedIntegrands) {
  for (const char* text : {"sqrt(x + 1)*x", "(x + 1)^(1/3)", "sqrt((x + 1)/(x - 1))",
                           "(x + 1)^(3/2) + sqrt(x + 1)", "1/sqrt(2*x + 3)"}) {
    SCOPED_TRACE(text);
    const ExprId f = expr(text);
    auto r = algebraic_genus0_parametrize(f, x, pool);
    ASSERT_NE(r.result(), nullptr);
    EXPECT_EQ(r.result()->steps[0].rule, "algebraic_genus0_parametrize");
    expect_antiderivative(r.result()->value, f);
  }
}

TEST_F(Genus0Test, EulerSubstitutions) {
  // x² + 1 and x² + x by the first substitution (c₂ a square), 2x² + 1 by the second.
  for (const char* text :
       {"sqrt(x^2 + 1)", "sqrt(2*x^2 + 1)", "sqrt(x^2 + x)", "1/sqrt(x^2 + 1)"}) {
    SCOPED_TRACE(text);
    const ExprId f = expr(text);
    EXPECT_FALSE(algebraic_genus0_parametrize(f, x, pool).applies());
    auto r = algebraic_genus0_euler(f, x, pool);
    ASSERT_NE(r.result(), nullptr);
    ASSERT_EQ(r.result()->steps.size(), 1U);
    EXPECT_EQ(r.result()->steps[0].rule, "algebraic_genus0_euler");
    expect_antiderivative(r.result()->value, f);
  }
}

TEST_F(Genus0Test, NotApplicable) {
  for (const char* text : {"sqrt(2 - x^2)", "sqrt(x)*sqrt(x + 1)", "sin(sqrt(x))", "x^2 + 1",
                           "sqrt(x^3 + 1)", "sin(x)*sqrt(x)"}) {
    SCOPED_TRACE(text);
    const ExprId f = expr(text);
    EXPECT_FALSE(algebraic_genus0_parametrize(f, x, pool).applies());
    EXPECT_FALSE(algebraic_genus0_euler(f, x, pool).applies());
  }
  // A cube root is no case of the Euler substitution.
  const ExprId cbrt = pool.func("cbrt", {parse("x^2 + 1")});
  EXPECT_FALSE(algebraic_genus0_euler(cbrt, x, pool).applies());
}

// x^(p/2) with p·2 past 64 bits: the power of s is not formed, the rewrite does not match.
TEST_F(Genus0Test, HugeRadicalExponentDoesNotOverflow) {
  const mpz_class p = (mpz_class(1) << 62) + 1;
  const ExprId f = pool.pow(x, pool.rational(p, 2));
  EXPECT_FALSE(algebraic_genus0_parametrize(f, x, pool).applies());
}

TEST_F(Genus0Test, SingleRadical) {
  auto one = find_single_radical(expr("sqrt(x + 1) + (x + 1)^(3/2)"), x, pool);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->index, 2U);
  EXPECT_EQ(one->radicand, parse("x + 1"));
  EXPECT_FALSE(find_single_radical(expr("sqrt(x) + x^(1/4)"), x, pool).has_value());
  EXPECT_FALSE(find_single_radical(parse("sqrt(2) * x"), x, pool).has_value());

  std::vector<RadicalOccurrence> found;
  collect_radicals(expr("exp(sqrt(x)) + (x^(1/3))^2"), x, pool, found);
  ASSERT_EQ(found.size(), 1U);  // nothing inside exp; a power's base is walked
  EXPECT_EQ(found[0].index, 3U);
}

TEST_F(Genus0Test, NumericCheck) {
  const ExprId half_x2 = parse("x^2/2");
  EXPECT_TRUE(genus0_check_antiderivative(half_x2, x, parse("x"), x, pool));
  EXPECT_FALSE(genus0_check_antiderivative(half_x2, parse("x + 1/1000"), parse("x"), x, pool));
  // Only 0.3 is admissible: one passing point is not enough.
  EXPECT_FALSE(genus0_check_antiderivative(half_x2, x, parse("1/2 - x"), x, pool));
  // F′ = x − 1 agrees with |x − 1| only above 1: the first admissible point 0.3 fails.
  EXPECT_FALSE(genus0_check_antiderivative(parse("x^2/2 - x"), parse("sqrt((x - 1)^2)"), parse("x"),
                                           x, pool));
  EXPECT_TRUE(genus0_check_antiderivative(parse("x^2/2 - x"), parse("sqrt((x - 1)^2)"),
                                          parse("x - 1"), x, pool));

  EXPECT_TRUE(matches_radicand(parse("(2*x + 2)/(2*x - 2)"), {1, 1}, {-1, 1}, x, pool));
  EXPECT_FALSE(matches_radicand(parse("x + 1"), {1, 2}, {1}, x, pool));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
