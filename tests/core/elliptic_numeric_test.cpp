#include "core/integrate/algebraic/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using Complex = std::complex<double>;

class EllipticNumericTest : public integrate::testutil::ExprTest {
 protected:
  ExprId I(long v) { return pool.integer_i64(v); }
  ExprId R(long p, long q) { return pool.rational_i64(p, q); }
  ExprId sqrt_of(long s) { return pool.func("sqrt", {I(s)}); }
};

// ---- roots
// ---------------------------------------------------------------------------------------

TEST(DurandKerner, RootsOfSmallPolynomials) {
  EXPECT_EQ(durand_kerner_roots({}), std::nullopt);
  const std::vector<double> five{5};
  ASSERT_TRUE(durand_kerner_roots(five));
  EXPECT_TRUE(durand_kerner_roots(five)->empty());

  const std::vector<double> x2p1{1, 0, 1};
  const auto r = durand_kerner_roots(x2p1);
  ASSERT_TRUE(r && r->size() == 2);
  const bool i_first = (*r)[0].imag() > 0;
  EXPECT_NEAR(std::abs((*r)[i_first ? 0 : 1] - Complex(0, 1)), 0.0, 1e-14);
  EXPECT_NEAR(std::abs((*r)[i_first ? 1 : 0] - Complex(0, -1)), 0.0, 1e-14);

  // 2x³ − 2x: a non-monic input is normalised first.
  const std::vector<double> cubic{0, -2, 0, 2};
  const NumericRoots c = classify_numeric_roots(*durand_kerner_roots(cubic));
  ASSERT_EQ(c.reals.size(), 3u);
  EXPECT_TRUE(c.pairs.empty());
  std::vector<double> sorted = c.reals;
  std::ranges::sort(sorted);
  EXPECT_NEAR(sorted[0], -1, 1e-12);
  EXPECT_NEAR(sorted[1], 0, 1e-12);
  EXPECT_NEAR(sorted[2], 1, 1e-12);
}

TEST(ClassifyNumericRoots, RealsPairsAndLoneRoots) {
  const std::vector<Complex> mixed{{2, 0}, {0, 1}, {0, -1}};
  const NumericRoots a = classify_numeric_roots(mixed);
  EXPECT_EQ(a.reals, std::vector<double>{2});
  ASSERT_EQ(a.pairs.size(), 1u);
  EXPECT_EQ(a.pairs[0], std::make_pair(0.0, 1.0));

  // A conjugate further than 1e-5 away is no partner; the nearest of several is taken.
  const std::vector<Complex> lone{{1, 1}, {1, -1.001}};
  const NumericRoots b = classify_numeric_roots(lone);
  EXPECT_TRUE(b.reals.empty());
  EXPECT_TRUE(b.pairs.empty());
  const std::vector<Complex> nearest{{1, -2}, {3, 2}, {1, 2}};
  const NumericRoots c = classify_numeric_roots(nearest);
  ASSERT_EQ(c.pairs.size(), 1u);
  EXPECT_EQ(c.pairs[0], std::make_pair(1.0, 2.0));
}

// ---- values
// --------------------------------------------------------------------------------------

TEST_F(EllipticNumericTest, ConstantValues) {
  EXPECT_NEAR(*constant_value_f64(pool.pow(I(2), R(1, 2)), pool), std::sqrt(2.0), 1e-15);
  EXPECT_EQ(constant_value_f64(pool.float_(0.5, 53), pool), std::nullopt);
  EXPECT_EQ(constant_value_f64(parse("2 + x"), pool), std::nullopt);
  EXPECT_EQ(constant_value_f64(sqrt_of(2), pool), std::nullopt);  // no functions here
  EXPECT_DOUBLE_EQ(*constant_value_f64(parse("3/4 * 2 + 1"), pool), 2.5);
}

TEST_F(EllipticNumericTest, ValuesAtAPoint) {
  EXPECT_DOUBLE_EQ(*eval_f64_at_point(parse("x^2 + 3*x"), x, 2.0, pool), 10.0);
  EXPECT_NEAR(*eval_f64_at_point(parse("asin(sqrt(2/(x + 1)))"), x, 3.0, pool),
              std::asin(std::sqrt(0.5)), 1e-15);
  const auto neg = eval_f64_at_point(parse("sqrt(x)"), x, -1.0, pool);
  ASSERT_TRUE(neg);  // a domain error is a value, not an absence
  EXPECT_TRUE(std::isnan(*neg));
  EXPECT_EQ(eval_f64_at_point(pool.func("atan", {x, x}), x, 1.0, pool), std::nullopt);
  EXPECT_EQ(eval_f64_at_point(parse("sinh(x)"), x, 1.0, pool), std::nullopt);
  EXPECT_EQ(eval_f64_at_point(parse("x + y"), x, 1.0, pool), std::nullopt);
  EXPECT_EQ(eval_f64_at_point(pool.float_(0.5, 53), x, 1.0, pool), std::nullopt);
}

// ---- points
// --------------------------------------------------------------------------------------

TEST(EllipticPoints, FitPointsAvoidTheDenominatorsZeros) {
  EXPECT_TRUE(elliptic_fit_points({}).empty());
  const std::vector<double> one{1};
  const std::vector<double> all = elliptic_fit_points(one);
  ASSERT_EQ(all.size(), 73u);
  EXPECT_DOUBLE_EQ(all.front(), -4.0);
  EXPECT_NEAR(all.back(), 5.864, 1e-9);
  // x − 0.11 vanishes near −4 + 30·0.137 = 0.11: that one point goes.
  const std::vector<double> lin{-(-4.0 + 30 * 0.137), 1};
  EXPECT_EQ(elliptic_fit_points(lin).size(), 72u);
}

TEST(EllipticPoints, CheckPointsOfXCubedMinusX) {
  const std::vector<double> p{0, -1, 0, 1};
  const std::vector<double> got = elliptic_check_points(p);
  const std::vector<double> want{-3.5, -2.7, -1.6, -0.9, -0.4,  0.15, 0.3,   0.55, 0.7,   0.9,
                                 1.1,  1.4,  1.9,  2.6,  3.4,   4.7,  5.3,   1.25, 1.5,   2,
                                 3,    5,    9,    17,   -0.85, -0.7, -0.55, -0.4, -0.25, -0.15};
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9) << i;

  // No real root: the base points only.
  const std::vector<double> x2p1{1, 0, 1};
  EXPECT_EQ(elliptic_check_points(x2p1).size(), 17u);
}

// ---- checks
// --------------------------------------------------------------------------------------

TEST_F(EllipticNumericTest, FirstKindCheckNeedsThreeAgreeingPointsAndNoDisagreement) {
  // F = 2·sqrt(x) has F′ = 1/√x: radicand x, c = 1.
  const std::vector<double> px{0, 1};
  EXPECT_TRUE(elliptic_firstkind_check(parse("2*sqrt(x)"), px, 1.0, x, pool));
  EXPECT_FALSE(elliptic_firstkind_check(parse("2*sqrt(x)"), px, 1.0000001 + 1e-6, x, pool));
  // Radicand 1 − x² keeps only the base points in (−1, 1): −0.9, −0.4, 0.15, … agree with
  // asin′ = 1/√(1 − x²).
  const std::vector<double> circle{1, 0, -1};
  EXPECT_TRUE(elliptic_firstkind_check(parse("asin(x)"), circle, 1.0, x, pool));
  // −(x − 1.3)(x − 2): only 1.4, 1.9 and the six points between the roots count.
  const std::vector<double> narrow{-2.6, 3.3, -1};
  EXPECT_TRUE(elliptic_firstkind_check(parse("asin((2*x - 33/10)/(7/10))"), narrow, 1.0, x, pool));
  // Roots 1e-7 apart: no point has P > 1e-6, so nothing agrees and nothing is accepted.
  const std::vector<double> sliver{1.4 * 1.4000001, -2.8000001, 1};
  const std::vector<double> neg_sliver{-sliver[0], -sliver[1], -1};
  EXPECT_FALSE(elliptic_firstkind_check(parse("asin(x)"), neg_sliver, 1.0, x, pool));
}

TEST_F(EllipticNumericTest, HigherKindCheckSkipsDenominatorZeros) {
  // (2/3)·x^(3/2) has the derivative √x, written as x/x·√x.
  const std::vector<double> px{0, 1}, num{0, 1}, den{0, 1};
  EXPECT_TRUE(elliptic_higherkind_check(parse("2/3*x*sqrt(x)"), px, num, den, x, pool));
  const std::vector<double> wrong{0, 2};
  EXPECT_FALSE(elliptic_higherkind_check(parse("2/3*x*sqrt(x)"), px, wrong, den, x, pool));
}

// ---- closed forms
// --------------------------------------------------------------------------------

TEST_F(EllipticNumericTest, ClosedFormsOfRationals) {
  struct Case {
    double b;
    long p, q;
  };
  for (const Case& c : {Case{2.0, 2, 1}, Case{-3.0, -3, 1}, Case{0.5, 1, 2}, Case{0.1, 1, 10},
                        Case{1.0 / 3.0, 1, 3}, Case{-2.5, -5, 2}, Case{1e10, 10000000000, 1},
                        Case{3e9 + 0.5, 6000000001, 2}})
    EXPECT_EQ(f64_to_closed_form(c.b, pool), rational_from_i64_pair(c.p, c.q, pool)) << c.b;
  EXPECT_EQ(pool.kind(*f64_to_closed_form(1e10, pool)), kernel::NodeKind::Integer);
  EXPECT_EQ(f64_to_closed_form(std::numeric_limits<double>::infinity(), pool), std::nullopt);
  EXPECT_EQ(f64_to_closed_form(std::nan(""), pool), std::nullopt);
}

TEST_F(EllipticNumericTest, ClosedFormsOfRoots) {
  const ExprId half = R(1, 2);
  EXPECT_EQ(f64_to_closed_form(std::sqrt(2.0), pool), sqrt_of(2));
  EXPECT_EQ(f64_to_closed_form(std::sqrt(2.0) / 2, pool), pool.mul({half, sqrt_of(2)}));
  EXPECT_EQ(f64_to_closed_form(-std::sqrt(2.0), pool), pool.mul({I(-1), sqrt_of(2)}));
  EXPECT_EQ(f64_to_closed_form(0.2 * std::sqrt(7.0), pool), pool.mul({R(1, 5), sqrt_of(7)}));
  EXPECT_EQ(f64_to_closed_form(std::pow(2.0, 0.25), pool), pool.pow(I(2), R(1, 4)));
  EXPECT_EQ(f64_to_closed_form(std::pow(2.0, -0.25), pool), pool.pow(I(2), R(-1, 4)));
  EXPECT_EQ(f64_to_closed_form(std::pow(3.0, -0.25), pool), pool.pow(I(3), R(-1, 4)));
  EXPECT_EQ(f64_to_closed_form(1 + std::sqrt(2.0), pool), pool.add({I(1), sqrt_of(2)}));
  EXPECT_EQ(f64_to_closed_form((1 + std::sqrt(5.0)) / 2, pool),
            pool.add({half, pool.mul({half, sqrt_of(5)})}));
  EXPECT_EQ(f64_to_closed_form(0.5 + std::sqrt(3.0) / 4, pool),
            pool.add({half, pool.mul({R(1, 4), sqrt_of(3)})}));
  EXPECT_EQ(f64_to_closed_form(std::sqrt(2.0) + std::sqrt(3.0), pool),
            pool.add({sqrt_of(2), sqrt_of(3)}));
}

// A double that no stage recognises has no exact form: its binary value is not offered as one.
TEST_F(EllipticNumericTest, UnrecognisedDoublesHaveNoClosedForm) {
  for (double b : {M_PI, -M_E, 1e300, std::cbrt(2.0), 0.0678669, 1.0 / 4099.0})
    EXPECT_EQ(f64_to_closed_form(b, pool), std::nullopt) << b;
}

TEST_F(EllipticNumericTest, ConstructorsOfTerms) {
  EXPECT_EQ(rational_from_i64_pair(6, -4, pool), R(-3, 2));
  EXPECT_EQ(pool.kind(rational_from_i64_pair(8, 4, pool)), kernel::NodeKind::Integer);
  EXPECT_EQ(rational_from_i64_pair(INT64_MIN, -1, pool),
            pool.integer(mpz_class("9223372036854775808")));
  try {
    (void)rational_from_i64_pair(1, 0, pool);
    ADD_FAILURE() << "no stop";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "division by zero");
  }
  EXPECT_EQ(scaled_term(1, 1, x, pool), x);
  EXPECT_EQ(scaled_term(-1, 1, x, pool), pool.mul({I(-1), x}));
  EXPECT_EQ(scaled_term(2, 2, x, pool), pool.mul({I(1), x}));
}

// ---- squarefree ranges
// ---------------------------------------------------------------------------

TEST(SquarefreeIntegers, Ranges) {
  const std::vector<std::int64_t> want{2,  3,  5,  6,  7,  10, 11, 13, 14, 15, 17, 19, 21, 22, 23,
                                       26, 29, 30, 31, 33, 34, 35, 37, 38, 39, 41, 42, 43, 46, 47};
  EXPECT_EQ(squarefree_integers_in_range(2, 50), want);
  EXPECT_TRUE(squarefree_integers_in_range(-5, 1).empty());
  EXPECT_TRUE(squarefree_integers_in_range(10, 3).empty());
  EXPECT_TRUE(squarefree_integers_in_range(INT64_MIN, INT64_MIN + 5).empty());
  for (std::int64_t n : {4, 8, 9, 12, 18, 25, 49})
    EXPECT_TRUE(squarefree_integers_in_range(n, n).empty()) << n;
  // The top of the range ends the loop without stepping past INT64_MAX
  // (7²·73·127·337·92737·649657).
  EXPECT_TRUE(squarefree_integers_in_range(INT64_MAX, INT64_MAX).empty());
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
