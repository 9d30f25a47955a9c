#include "core/integrate/risch/radical_subst.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

class RadicalSubstTest : public integrate::testutil::ExprTest {
 protected:
  ExprId root(ExprId b, long p, long q) { return pool.pow(b, pool.rational_i64(p, q)); }

  ExprId ex = parse("exp(x)");
  ExprId ex1 = parse("exp(x) + 1");
};

TEST_F(RadicalSubstTest, InverseSquareRootOfExpPlusOne) {
  const ExprId f = root(ex1, -1, 2);
  auto tr = radical_over_exp_transform(f, x, pool);
  ASSERT_TRUE(tr);
  EXPECT_EQ(tr->n, 2u);
  EXPECT_EQ(tr->base, ex1);
  const ExprId u = pool.symbol("__u_radsubst", kernel::Domain::Real);
  EXPECT_EQ(tr->u, u);
  const ExprId want = parse("2/(__u_radsubst^2 - 1)");
  EXPECT_EQ(simplify::simplify(tr->integrand, pool).value, simplify::simplify(want, pool).value)
      << plain(tr->integrand);

  StrategyOutcome r = risch_radical_over_exp_subst(f, x, pool);
  ASSERT_NE(r.result(), nullptr);
  ASSERT_EQ(r.result()->steps.size(), 1u);
  const kernel::RewriteStep& step = r.result()->steps[0];
  EXPECT_EQ(step.rule, "risch_radical_over_exp_subst");
  EXPECT_EQ(step.before, f);
  EXPECT_EQ(step.after, r.result()->value);
  EXPECT_FALSE(poly::expr_contains(r.result()->value, u, pool));
  EXPECT_TRUE(radsubst_check_antiderivative(r.result()->value, f, x, pool));
}

TEST_F(RadicalSubstTest, AppliesToAffineBasesOfOneExponential) {
  const ExprId cases[] = {
      root(parse("exp(2*x) + 1"), 1, 2),                  // a = 2
      pool.mul({ex, root(ex1, 3, 2)}),                    // the radical maps to u³
      pool.mul({ex, root(parse("3*exp(x) - 1"), 1, 3)}),  // s = 3, b₀ = −1, a cube root
      pool.mul({ex, pool.func("sqrt", {ex1})}),           // a sqrt call
  };
  for (ExprId f : cases) {
    StrategyOutcome r = risch_radical_over_exp_subst(f, x, pool);
    ASSERT_NE(r.result(), nullptr) << plain(f);
    EXPECT_TRUE(radsubst_check_antiderivative(r.result()->value, f, x, pool)) << plain(f);
  }
}

TEST_F(RadicalSubstTest, NotApplicable) {
  const ExprId cases[] = {
      root(parse("exp(x) + exp(2*x)"), 1, 2),  // two generators
      root(parse("exp(x)^2 + 1"), 1, 2),       // B = θ² + 1 is not affine
      root(parse("exp(x) + x"), 1, 2),         // B at θ = 0 depends on x
      root(parse("exp(x^2) + 1"), 1, 2),       // no rational multiple of x
      root(pool.add({pool.func("exp", {pool.mul({pool.integer_i64(0), x})}), pool.integer_i64(1)}),
           1, 2),                                          // a = 0
      pool.add({root(ex1, 1, 2), root(ex1, 1, 3)}),        // two radical pairs
      parse("exp(x) + 1"),                                 // no radical
      root(parse("log(x) + 1"), 1, 2),                     // a logarithm
      pool.mul({root(ex1, 1, 2), pool.func("sin", {x})}),  // the inner integrand is no rational
  };
  for (ExprId f : cases)
    EXPECT_FALSE(risch_radical_over_exp_subst(f, x, pool).applies()) << plain(f);
}

TEST_F(RadicalSubstTest, RadicalOccurrencesInWalkOrder) {
  std::vector<RadicalOccurrence> out;
  const ExprId e = pool.add({pool.func("sqrt", {x}), pool.func("cbrt", {ex1}), root(x, 2, 3),
                             pool.mul({root(pool.integer_i64(2), 1, 2), x}),
                             pool.func("sin", {pool.func("sqrt", {ex})}),
                             pool.pow(pool.func("sqrt", {ex}), pool.integer_i64(3))});
  radical_occurrences(e, x, pool, out);
  std::vector<RadicalOccurrence> want{{2, x}, {3, ex1}, {3, x}, {2, ex}};
  std::sort(out.begin(), out.end(),
            [](auto a, auto b) { return a.base < b.base || (a.base == b.base && a.n < b.n); });
  std::sort(want.begin(), want.end(),
            [](auto a, auto b) { return a.base < b.base || (a.base == b.base && a.n < b.n); });
  EXPECT_EQ(out, want);
}

TEST_F(RadicalSubstTest, PowerMapOnlyTakesPowersWhoseDenominatorDividesN) {
  const ExprId u = pool.symbol("__u_radsubst", kernel::Domain::Real);
  kernel::SubsMap map;
  const ExprId half = root(ex1, 1, 2), third = root(ex1, 1, 3), four_sixths = root(ex1, -5, 6);
  radical_power_map(pool.add({half, third, four_sixths, pool.func("sqrt", {ex1})}), ex1, 6, u, pool,
                    map);
  EXPECT_EQ(map.at(half), pool.pow(u, pool.integer_i64(3)));
  EXPECT_EQ(map.at(third), pool.pow(u, pool.integer_i64(2)));
  EXPECT_EQ(map.at(four_sixths), pool.pow(u, pool.integer_i64(-5)));
  EXPECT_EQ(map.size(), 3u);  // sqrt(B) stands for u only when n = 2
}

TEST_F(RadicalSubstTest, EvaluationAndCheck) {
  EXPECT_TRUE(std::isnan(*eval_f64_at(parse("log(x)"), x, -1.0, pool)));
  const ExprId cbrt = pool.func("cbrt", {x});
  EXPECT_DOUBLE_EQ(
      *eval_f64_at(pool.add({parse("exp(x)"), pool.mul({parse("x^2"), cbrt})}), x, 8.0, pool),
      std::exp(8.0) + 64 * 2);
  EXPECT_FALSE(eval_f64_at(parse("sin(x)"), x, 1.0, pool));
  EXPECT_FALSE(eval_f64_at(parse("x + y"), x, 1.0, pool));

  const ExprId f = parse("2*x");
  EXPECT_TRUE(radsubst_check_antiderivative(parse("x^2 + 7"), f, x, pool));
  EXPECT_FALSE(radsubst_check_antiderivative(parse("x^2 + x/1000"), f, x, pool));
  // Undefined at every sample point: nothing compared, so no pass.
  const ExprId x10 = parse("x - 10");
  EXPECT_FALSE(radsubst_check_antiderivative(pool.mul({pool.integer_i64(2), root(x10, 1, 2)}),
                                             root(x10, -1, 2), x, pool));
  // Another branch of the root: −√(x) is no antiderivative of 1/(2√x).
  const ExprId h = pool.mul({pool.rational_i64(1, 2), root(x, -1, 2)});
  EXPECT_TRUE(radsubst_check_antiderivative(root(x, 1, 2), h, x, pool));
  EXPECT_FALSE(
      radsubst_check_antiderivative(pool.mul({pool.integer_i64(-1), root(x, 1, 2)}), h, x, pool));
}

TEST_F(RadicalSubstTest, ReduceRationalIn) {
  const ExprId u = pool.symbol("__u_radsubst", kernel::Domain::Real);
  const ExprId e = pool.mul({pool.add({pool.pow(u, pool.integer_i64(2)), pool.integer_i64(-1)}),
                             pool.pow(pool.add({u, pool.integer_i64(1)}), pool.integer_i64(-2))});
  auto r = reduce_rational_in(e, u, pool);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, simplify::simplify(parse("(__u_radsubst - 1)/(__u_radsubst + 1)"), pool).value)
      << plain(*r);
  EXPECT_FALSE(reduce_rational_in(pool.mul({u, pool.func("sin", {u})}), u, pool));
}

}  // namespace
}  // namespace corvenna::integrate::risch
