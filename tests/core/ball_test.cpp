/*
 * Checks ArbBall, an interval held as an MPFR midpoint and radius, and its complex pair
 * ComplexBall. The early tests pin text form, construction, queries, arithmetic and single
 * functions on hand-picked balls, often to the exact radius. The later ones draw random balls,
 * sample points from each, evaluate the same operation on those points with MPFR rounded down and
 * up, and require the result ball to hold both bounds. That containment is the central rule: a
 * result may be wider than necessary but must not lose a value that its inputs can produce.
 * Operations with a restricted domain return an optional, which is empty when no ball can be
 * given.
 */
#include "core/ball/arb_ball.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"

namespace {

using corvenna::Mpfr;
using corvenna::ball::ArbBall;
using corvenna::ball::ComplexBall;

constexpr double kPi = 3.141592653589793;

// [mid ± rad] with the exact radius check done on the MPFR numbers.
void expect_ball(const ArbBall& b, double mid, double rad) {
  // Do not use this with an expected NaN: mpfr_cmp_d returns 0 when an operand is NaN, so the
  // check would pass for any number. NaN cases use is_nan instead.
  EXPECT_EQ(mpfr_cmp_d(b.mid_mpfr().get(), mid), 0) << b.display();
  EXPECT_EQ(mpfr_cmp_d(b.rad_mpfr().get(), rad), 0) << b.display();
}

// True when the ball certainly holds every value in [lo, hi].
bool encloses(const ArbBall& b, const Mpfr& lo, const Mpfr& hi) {
  Mpfr l(4096);
  // Both ends round inward, the lower one up and the upper one down, so rounding here can turn a
  // true answer into false but not the reverse.
  mpfr_sub(l.get(), b.mid_mpfr().get(), b.rad_mpfr().get(), MPFR_RNDU);
  Mpfr h(4096);
  mpfr_add(h.get(), b.mid_mpfr().get(), b.rad_mpfr().get(), MPFR_RNDD);
  // These predicates are false when an operand is NaN, so a NaN ball encloses nothing. With an
  // infinite radius and a finite midpoint the ends are the two infinities, and finite bounds pass.
  return mpfr_lessequal_p(l.get(), lo.get()) && mpfr_greaterequal_p(h.get(), hi.get());
}

bool encloses_q(const ArbBall& b, const mpq_class& q) {
  Mpfr lo(4096);
  // A rational such as 1/3 has no finite binary form, so it is bracketed by its two roundings and
  // the ball has to hold both.
  mpfr_set_q(lo.get(), q.get_mpq_t(), MPFR_RNDD);
  Mpfr hi(4096);
  mpfr_set_q(hi.get(), q.get_mpq_t(), MPFR_RNDU);
  return encloses(b, lo, hi);
}

// --- text form -----------------------------------------------------------------------------

struct DisplayCase {
  ArbBall ball;
  std::string text;
};

TEST(ArbBallDisplay, FixedMidpointAndBareExponent) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The midpoint has six fixed decimals, so 1e-7 prints as 0.000000. The radius has three
  // significant digits and an exponent without padding or plus sign: 12345 gives 1.23e4, and
  // 0.0009999 rounds up to 10.0e-4, which is carried to 1.00e-3.
  const std::vector<DisplayCase> cases = {
      {ArbBall::exact(1.0, 53), "[1.000000 ± 0.00e0]"},
      {ArbBall(2.5, 0.001, 53), "[2.500000 ± 1.00e-3]"},
      {ArbBall(-3.25, 12345.0, 53), "[-3.250000 ± 1.23e4]"},
      {ArbBall(1e-7, 0.0009999, 53), "[0.000000 ± 1.00e-3]"},
      {ArbBall(0.0, 1e-300, 53), "[0.000000 ± 1.00e-300]"},
      {ArbBall::whole_line(53), "[0.000000 ± inf]"},
      {ArbBall(nan, 1.0, 53), "[NaN ± 1.00e0]"},
      {ArbBall(-std::numeric_limits<double>::infinity(), nan, 53), "[-inf ± NaN]"},
  };
  for (const DisplayCase& c : cases) EXPECT_EQ(c.ball.display(), c.text);
}

TEST(ComplexBallTest, DisplayAndModulus) {
  const ComplexBall z(3.0, -4.0, 53);
  EXPECT_EQ(z.display(), "[3.000000 ± 0.00e0] + [-4.000000 ± 0.00e0]·i");
  const ArbBall m = z.abs();
  // |3 - 4i| is 5. The modulus is computed with rounding, so the test asks for containment and a
  // small radius, not for an exact ball.
  EXPECT_TRUE(m.contains(5.0)) << m.display();
  EXPECT_LT(m.rad(), 1e-14);
  EXPECT_EQ(ComplexBall::from_real(ArbBall(2.0, 0.5, 80)).display(),
            "[2.000000 ± 5.00e-1] + [0.000000 ± 0.00e0]·i");
  // The zero imaginary part takes over the precision of the real part.
  EXPECT_EQ(ComplexBall::from_real(ArbBall(2.0, 0.5, 80)).im.prec(), 80u);
}

// --- construction --------------------------------------------------------------------------

TEST(ArbBallConstruct, RadiusIsMagnitudeAndNanStays) {
  // A negative radius is replaced by its absolute value.
  expect_ball(ArbBall(1.0, -0.5, 53), 1.0, 0.5);
  const ArbBall n(1.0, std::numeric_limits<double>::quiet_NaN(), 53);
  EXPECT_TRUE(n.rad_mpfr().is_nan());
  // A NaN radius is kept as it is and must not count as exact, which would claim that the midpoint
  // is the value.
  EXPECT_FALSE(n.is_exact());
  EXPECT_TRUE(ArbBall::zero(64).is_exact());
  EXPECT_TRUE(ArbBall::whole_line(64).rad_mpfr().is_inf());
}

// Fixed fault: the conversion of 2^100 + 1 to 53 bits rounds to 2^100, and a radius of 0 left
// the ball without the integer it stands for.
TEST(ArbBallConstruct, FromIntegerRoundingWidensRadius) {
  const mpz_class z = (mpz_class(1) << 100) + 1;
  const ArbBall b = ArbBall::from_integer(z, 53);
  EXPECT_EQ(mpfr_cmp_z(b.mid_mpfr().get(), mpz_class(mpz_class(1) << 100).get_mpz_t()), 0);
  EXPECT_EQ(mpfr_cmp_ui(b.rad_mpfr().get(), 1), 0);
  EXPECT_TRUE(encloses_q(b, mpq_class(z)));
  // 101 bits are just enough for 2^100 + 1, and 3 bits for 7, binary 111. Without rounding the
  // radius stays 0.
  EXPECT_TRUE(ArbBall::from_integer(z, 101).is_exact());
  EXPECT_TRUE(ArbBall::from_integer(mpz_class(-7), 3).is_exact());
}

TEST(ArbBallConstruct, FromRationalRadiusCoversRoundingError) {
  EXPECT_TRUE(ArbBall::from_rational(mpq_class(1, 2), 53).is_exact());
  const ArbBall third = ArbBall::from_rational(mpq_class(1, 3), 53);
  EXPECT_GT(third.rad(), 0.0);
  // Near 1/3 the spacing of 53-bit numbers is 2^-54, so rounding to nearest errs by at most 2^-55.
  // The bound allows four times that.
  EXPECT_LT(third.rad(), std::ldexp(1.0, -53));
  EXPECT_TRUE(encloses_q(third, mpq_class(1, 3)));
  for (int den = 3; den < 200; den += 2) {
    const mpq_class q(mpz_class(1) << 70, mpz_class(den) * 7 + 1);
    // At 2 bits the neighbours of a value are furthest apart, so the rounding error that the
    // radius must cover is at its largest here.
    for (std::uint32_t prec : {2u, 24u, 53u}) {
      EXPECT_TRUE(encloses_q(ArbBall::from_rational(q, prec), q)) << q.get_str() << " " << prec;
    }
  }
}

// Below 53 bits a double can round; the ball still holds the double interval asked for.
TEST(ArbBallConstruct, NarrowPrecisionKeepsTheDoubles) {
  const ArbBall b = ArbBall::exact(0.1, 10);
  EXPECT_GT(b.rad(), 0.0);
  Mpfr tenth(64);
  mpfr_set_d(tenth.get(), 0.1, MPFR_RNDN);
  EXPECT_TRUE(encloses(b, tenth, tenth));
  const ArbBall c(1.0, 0.1, 4);
  Mpfr lo(64);
  mpfr_set_d(lo.get(), 0.9, MPFR_RNDD);
  Mpfr hi(64);
  // The double 1.1 lies about 8e-17 above 1 plus the double 0.1. A radius of exactly that 0.1
  // would miss it, so the check passes because narrowing to 4 bits widens the ball.
  mpfr_set_d(hi.get(), 1.1, MPFR_RNDU);
  EXPECT_TRUE(encloses(c, lo, hi)) << c.display();
}

TEST(ArbBallConstruct, PrecisionRange) {
  EXPECT_FALSE(ArbBall::is_valid_precision(0));
  EXPECT_TRUE(ArbBall::is_valid_precision(1));
  EXPECT_TRUE(ArbBall::is_valid_precision(ArbBall::kMaxPrecision));
  // Widening to 64 bits before the addition keeps the sum from wrapping round to a valid value.
  EXPECT_FALSE(ArbBall::is_valid_precision(std::uint64_t{ArbBall::kMaxPrecision} + 1));
  EXPECT_THROW((void)ArbBall::exact(1.0, 0), corvenna::FatalError);
  EXPECT_THROW((void)ArbBall::from_rational(mpq_class(1, 3), 1u << 30), corvenna::FatalError);
  // That precision 0 throws is asserted above; this block pins the text of the message.
  try {
    (void)ArbBall::zero(0);
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "ArbBall: precision out of range");
  }
}

// --- queries -------------------------------------------------------------------------------

TEST(ArbBallQuery, ContainsEqAndWiden) {
  const ArbBall b(1.0, 1.0, 53);
  // The interval is closed: [1 ± 1] holds both of its ends, 0 and 2. A NaN on either side makes
  // containment false.
  EXPECT_TRUE(b.contains(0.0));
  EXPECT_TRUE(b.contains(2.0));
  EXPECT_FALSE(b.contains(2.5));
  EXPECT_FALSE(b.contains(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(ArbBall(std::numeric_limits<double>::quiet_NaN(), 1.0, 53).contains(0.0));
  // Equality compares midpoint and radius and ignores the precision. As with floating-point
  // numbers, a NaN ball is not equal to itself.
  EXPECT_TRUE(b.eq(ArbBall(1.0, 1.0, 200)));
  EXPECT_FALSE(b.eq(ArbBall(1.0, 0.5, 53)));
  const ArbBall n(std::numeric_limits<double>::quiet_NaN(), 0.0, 53);
  EXPECT_FALSE(n.eq(n));
  EXPECT_EQ(b.lo().to_double(), 0.0);
  EXPECT_EQ(b.hi().to_double(), 2.0);

  ArbBall w = ArbBall::exact(1.0, 53);
  w.widen_ulp();
  // The widening term is the size of the midpoint times 2^-prec, here 1 * 2^-53.
  expect_ball(w, 1.0, std::ldexp(1.0, -53));
  ArbBall inf(std::numeric_limits<double>::infinity(), 0.0, 53);
  inf.widen_ulp();
  // An infinite midpoint has no finite unit to add, and the radius becomes infinite.
  EXPECT_TRUE(inf.rad_mpfr().is_inf());
  ArbBall high = ArbBall::exact(1.0, 1100);
  high.widen_ulp();
  // At 1100 bits the term would be 2^-1100, below the smallest positive double, 2^-1074, and the
  // ball stays exact.
  EXPECT_TRUE(high.is_exact());
}

// --- arithmetic ----------------------------------------------------------------------------

TEST(ArbBallArith, SumCarriesWideningTerm) {
  // 1 + 2 is exact, yet the sum still gets the widening term for its midpoint: 3 * 2^-53. At 2000
  // bits, on the next line, that term vanishes.
  expect_ball(ArbBall::exact(1.0, 53).add(ArbBall::exact(2.0, 53)), 3.0, 3 * std::ldexp(1.0, -53));
  EXPECT_TRUE(ArbBall::exact(1.0, 2000).add(ArbBall::exact(2.0, 2000)).is_exact());
  const ArbBall d = ArbBall(5.0, 0.25, 53).sub(ArbBall(2.0, 0.5, 53));
  EXPECT_EQ(d.mid(), 3.0);
  // The radii add even in a subtraction, 0.25 + 0.5 = 0.75, and the widening term for the midpoint
  // 3 comes on top.
  EXPECT_EQ(d.rad(), 0.75 + 3 * std::ldexp(1.0, -53));
  EXPECT_EQ(ArbBall::exact(1.0, 53).add(ArbBall::exact(2.0, 128)).prec(), 128u);
  const ArbBall n = ArbBall(2.0, 0.5, 53).neg();
  // Negation flips the midpoint without rounding, so unlike the sums it adds no widening term.
  expect_ball(n, -2.0, 0.5);
}

TEST(ArbBallArith, Division) {
  const std::optional<ArbBall> q = ArbBall::exact(2.0, 53).div(ArbBall::exact(1.0, 53));
  ASSERT_TRUE(q);
  // An exact quotient keeps radius 0; division has no unconditional widening term as addition
  // does.
  EXPECT_TRUE(q->eq(ArbBall::exact(2.0, 53)));
  EXPECT_FALSE(ArbBall::exact(2.0, 53).div(ArbBall(0.5, 1.0, 53)));
  // The divisor is [0, 2]. Touching zero at one end is enough to have no quotient, just like
  // [-0.5, 1.5] above, which has zero inside.
  EXPECT_FALSE(ArbBall::exact(2.0, 53).div(ArbBall(1.0, 1.0, 53)));
  // 1/3 rounds; the ball must still hold it.
  const std::optional<ArbBall> third = ArbBall::exact(1.0, 53).div(ArbBall::exact(3.0, 53));
  ASSERT_TRUE(third);
  EXPECT_TRUE(encloses_q(*third, mpq_class(1, 3))) << third->display();
}

// powi returns a plain ball, not an optional, so a base that holds zero gives the whole line for a
// negative exponent. The case with the most negative exponent runs at 2000 bits, where widening
// terms vanish and the result can be compared with the exact 1.
TEST(ArbBallArith, IntegerPowers) {
  // The exponent 0 gives exactly 1 whatever the base's radius, even though [-95, 105] holds zero.
  EXPECT_TRUE(ArbBall(5.0, 100.0, 53).powi(0).eq(ArbBall::exact(1.0, 53)));
  const ArbBall inv = ArbBall(0.0, 1.0, 53).powi(-1);
  EXPECT_EQ(inv.mid(), 0.0);
  EXPECT_TRUE(inv.rad_mpfr().is_inf());
  const ArbBall cube = ArbBall::exact(2.0, 53).powi(3);
  EXPECT_EQ(cube.mid(), 8.0);
  // 8 is representable, but the result still carries a positive radius, as sums do.
  EXPECT_GT(cube.rad(), 0.0);
  // The most negative exponent is taken as the magnitude 2^63.
  EXPECT_TRUE(ArbBall::exact(1.0, 2000)
                  .powi(std::numeric_limits<std::int64_t>::min())
                  .eq(ArbBall::exact(1.0, 2000)));
  const ArbBall quarter = ArbBall::exact(2.0, 53).powi(-2);
  EXPECT_TRUE(quarter.contains(0.25));
}

TEST(ArbBallArith, RealPowers) {
  // The exponent ball [1.9, 2.1] is not a single integer and the base [-1.5, -0.5] is negative, so
  // the result is present but says nothing: the whole line.
  const std::optional<ArbBall> whole = ArbBall(-1.0, 0.5, 53).pow(ArbBall(2.0, 0.1, 53));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->mid(), 0.0);
  EXPECT_TRUE(whole->rad_mpfr().is_inf());
  const std::optional<ArbBall> four = ArbBall::exact(-2.0, 53).pow(ArbBall::exact(2.0, 53));
  ASSERT_TRUE(four);
  // An exact integral exponent makes a negative base acceptable, and the result is exactly 4, with
  // no widening.
  EXPECT_TRUE(four->eq(ArbBall::exact(4.0, 53)));
  // A negative base to a non-integral power has no real value.
  EXPECT_FALSE(ArbBall::exact(-2.0, 53).pow(ArbBall::exact(0.5, 53)));
  const std::optional<ArbBall> root = ArbBall::exact(2.0, 53).pow(ArbBall::exact(0.5, 53));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->contains(std::sqrt(2.0)));
}

// Fixed fault: the corners of [-1, 3]^2 are 1 and 9, but the square reaches 0 at 0.
TEST(ArbBallArith, EvenPowerOfBallAroundZeroReachesZero) {
  const std::optional<ArbBall> sq = ArbBall(1.0, 2.0, 53).pow(ArbBall::exact(2.0, 53));
  ASSERT_TRUE(sq);
  EXPECT_TRUE(sq->contains(0.0)) << sq->display();
  EXPECT_TRUE(sq->contains(9.0)) << sq->display();
}

// Fixed fault: the corners of [-1, 1]^-1 are -1 and 1, but the power has a pole at 0.
TEST(ArbBallArith, NegativePowerWithPoleInsideIsWholeLine) {
  // Agrees with powi(-1) on the same ball: a pole inside the base yields an unbounded ball, not an
  // empty optional.
  const std::optional<ArbBall> r = ArbBall(0.0, 1.0, 53).pow(ArbBall::exact(-1.0, 53));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->rad_mpfr().is_inf()) << r->display();
}

// --- functions -----------------------------------------------------------------------------

TEST(ArbBallFunctions, DomainFailuresHaveNoValue) {
  // The ball is [0, 2]; log needs a strictly positive lower end. The asin and acos balls, [-1.5,
  // 1.5], pass both ends of the domain.
  EXPECT_FALSE(ArbBall(1.0, 1.0, 53).log());
  EXPECT_FALSE(ArbBall(-1.0, 0.5, 53).sqrt());
  EXPECT_FALSE(ArbBall(0.0, 1.5, 53).asin());
  EXPECT_FALSE(ArbBall(0.0, 1.5, 53).acos());
  EXPECT_TRUE(ArbBall(2.0, 1.0, 53).log());
  // The ball is [0, 1]. For sqrt a lower end of exactly 0 is inside the domain, and the image [0,
  // 1] comes back as 0.5 ± 0.5.
  const std::optional<ArbBall> s = ArbBall(0.5, 0.5, 53).sqrt();
  ASSERT_TRUE(s);
  expect_ball(*s, 0.5, 0.5);
}

TEST(ArbBallFunctions, ArcCosineIsDecreasing) {
  // On [-1, 1] the lower input end gives the upper output end: acos(-1) is pi and acos(1) is 0.
  // Taking the ends in input order would give an inverted interval.
  const std::optional<ArbBall> a = ArbBall(0.0, 1.0, 53).acos();
  ASSERT_TRUE(a);
  EXPECT_NEAR(a->mid(), kPi / 2, 1e-15);
  EXPECT_NEAR(a->rad(), kPi / 2, 1e-15);
  Mpfr zero(64);
  mpfr_set_zero(zero.get(), 1);
  Mpfr pi(200);
  // pi is rounded up at 200 bits, so the ball must reach past the true pi, which neither a 53-bit
  // midpoint nor radius can express exactly.
  mpfr_const_pi(pi.get(), MPFR_RNDU);
  EXPECT_TRUE(encloses(*a, zero, pi)) << a->display();
}

TEST(ArbBallFunctions, TangentPoles) {
  // The lower end lies 5e-10 right of pi/2: within 1e-9 of the pole.
  EXPECT_FALSE(ArbBall(kPi / 2 + 5e-10 + 0.1, 0.1, 53).tan());
  // Here the lower end is 5e-9 past the pole, outside the margin of 1e-9. The tangent there is
  // about -2e8, large but finite, and a ball is returned.
  EXPECT_TRUE(ArbBall(kPi / 2 + 5e-9 + 0.1, 0.1, 53).tan());
  // tan(lo) > tan(hi): the ball crosses pi/2.
  EXPECT_FALSE(ArbBall(1.5, 0.2, 53).tan());
  const std::optional<ArbBall> t = ArbBall(0.0, 0.5, 53).tan();
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->contains(std::tan(0.5)));
  EXPECT_TRUE(t->contains(-std::tan(0.5)));
}

// Fixed fault: [-1.5, 3] holds the pole pi/2, yet tan(-1.5) < tan(3) passed the double tests;
// so did [-10, 10], which holds six poles.
TEST(ArbBallFunctions, TangentAcrossPoleWithOrderedEndsHasNoValue) {
  EXPECT_FALSE(ArbBall(0.75, 2.25, 53).tan());
  EXPECT_FALSE(ArbBall(0.0, 10.0, 53).tan());
  EXPECT_FALSE(ArbBall(0.0, 10.0, 128).tan());
  // The ball is about [1.64, 4.64] and fits between the poles pi/2, near 1.57, and 3*pi/2, near
  // 4.71. Width alone is therefore no reason to refuse a value.
  EXPECT_TRUE(ArbBall(kPi, 1.5, 53).tan());
}

TEST(ArbBallFunctions, EvenAndLipschitzRules) {
  const ArbBall c = ArbBall(0.0, 1.0, 53).cosh();
  // cosh is even with its minimum 1 at 0. On [-1, 1] both ends give about 1.543, so the lower
  // bound has to come from the zero inside the ball, not from the ends.
  EXPECT_NEAR(c.lo().to_double(), 1.0, 1e-15);
  EXPECT_NEAR(c.hi().to_double(), std::cosh(1.0), 1e-15);
  // [-3, 1] straddles zero, so its absolute values fill [0, 3], which is 1.5 ± 1.5. The next ball,
  // [-4, -2], does not, so its midpoint is just made positive and a widening term is added to the
  // radius.
  expect_ball(ArbBall(-1.0, 2.0, 53).abs(), 1.5, 1.5);
  expect_ball(ArbBall(-3.0, 1.0, 53).abs(), 3.0, 1.0 + 3 * std::ldexp(1.0, -53));
  // The slope of sin is at most 1 in size, so the input radius bounds the output radius. The
  // result is not clipped to [-1, 1].
  expect_ball(ArbBall(0.0, 10.0, 53).sin(), 0.0, 10.0);
  expect_ball(ArbBall(0.0, 10.0, 53).cos(), 1.0, 10.0);  // 10 + 2^-53 rounds to 10
  const ArbBall e = ArbBall(0.5, 0.25, 53).erf();
  // The steepest slope of erf is 2/sqrt(pi), at 0, so the radius is multiplied by that factor,
  // about 1.128.
  EXPECT_NEAR(e.rad(), 0.25 * 1.1283791670955126, 1e-15);
  EXPECT_NEAR(ArbBall(0.5, 0.25, 53).erfc().mid(), std::erfc(0.5), 1e-15);
}

TEST(ArbBallFunctions, FloorAndCeilSpanIntegers) {
  expect_ball(ArbBall(1.2, 0.1, 53).floor(), 1.0, 0.0);
  // The ball [0.5, 2.5] has floors from 0 to 2, hence 1 ± 1. Its ceilings run from 1 to 3, hence 2
  // ± 1.
  expect_ball(ArbBall(1.5, 1.0, 53).floor(), 1.0, 1.0);
  expect_ball(ArbBall(1.5, 1.0, 53).ceil(), 2.0, 1.0);
}

// Fixed fault: the lower end 2 - 2^-80 rounds to 2 at 53 bits, and floor(2) = 2 left out the
// floor 1 of the exact end.
TEST(ArbBallFunctions, FloorOfEndRoundedUpToAnIntegerEncloses) {
  const ArbBall f = ArbBall(2.0, 0x1p-80, 53).floor();
  EXPECT_TRUE(f.contains(1.0)) << f.display();
  EXPECT_TRUE(f.contains(2.0)) << f.display();
  // The mirror case: the upper end 2 + 2^-80 rounds to 2 at 53 bits, but its ceiling is 3.
  EXPECT_TRUE(ArbBall(2.0, 0x1p-80, 53).ceil().contains(3.0));
}

// Fixed fault: exp of an exact ball rounded both ends to nearest, so [e ± 0] missed e.
TEST(ArbBallFunctions, TranscendentalOfExactBallEncloses) {
  const ArbBall e = ArbBall::exact(1.0, 53).exp();
  EXPECT_GT(e.rad(), 0.0);
  Mpfr lo(300);
  Mpfr hi(300);
  mpfr_set_ui(lo.get(), 1, MPFR_RNDN);
  // lo still holds the argument 1 here. The upper bound must be computed first, because the next
  // call overwrites lo with its own result.
  mpfr_exp(hi.get(), lo.get(), MPFR_RNDU);
  mpfr_exp(lo.get(), lo.get(), MPFR_RNDD);
  EXPECT_TRUE(encloses(e, lo, hi)) << e.display();
  // Exact values stay exact.
  EXPECT_TRUE(ArbBall::exact(0.0, 53).exp().eq(ArbBall::exact(1.0, 53)));
  // Outward rounding must not widen a result that needed no rounding: sqrt(4) is exactly 2.
  EXPECT_TRUE(ArbBall::exact(4.0, 53).sqrt()->eq(ArbBall::exact(2.0, 53)));
}

// Fixed fault: the erf rule's factor, the double 1.1283791670955126, lies below 2/sqrt(pi), so
// for a narrow ball around 0 at 128 bits the radius rad * factor fell short of erf(rad).
TEST(ArbBallFunctions, ErfFactorBelowTwoOverRootPiStillEncloses) {
  const ArbBall r = ArbBall(0.0, 1e-10, 128).erf();
  Mpfr x(128);
  // A double fits in 128 bits, so x is exactly the radius given to the ball above.
  mpfr_set_d(x.get(), 1e-10, MPFR_RNDN);
  Mpfr hi(300);
  mpfr_erf(hi.get(), x.get(), MPFR_RNDU);
  Mpfr lo(300);
  // erf is odd, so the negated upper bound at x bounds erf(-x) from below. Changing the sign at
  // equal precision does not round.
  mpfr_neg(lo.get(), hi.get(), MPFR_RNDN);
  EXPECT_TRUE(encloses(r, lo, hi)) << r.display();
  // The radius must still be close to rad * factor, so that enclosure is not bought with a
  // needlessly wide ball.
  EXPECT_NEAR(r.rad(), 1e-10 * 1.1283791670955126, 1e-25);
}

// --- enclosure against a high-precision reference ------------------------------------------

constexpr mpfr_prec_t kRefPrec = 600;

using RefFn = std::function<int(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)>;

// f at x bounded both ways at kRefPrec.
void reference(const RefFn& f, const Mpfr& x, Mpfr& down, Mpfr& up) {
  f(down.get(), x.get(), MPFR_RNDD);
  f(up.get(), x.get(), MPFR_RNDU);
}

// Points of the exact ball: both ends, the midpoint and random interior points.
std::vector<Mpfr> sample_points(const ArbBall& b, std::mt19937_64& rng) {
  // The order is lower end, upper end, midpoint, then three random points. The arithmetic test
  // steps through one list by two and relies on it to get the lower end, the midpoint and one
  // random point.
  std::vector<Mpfr> points;
  Mpfr lo(2 * kRefPrec);
  mpfr_sub(lo.get(), b.mid_mpfr().get(), b.rad_mpfr().get(), MPFR_RNDN);
  Mpfr hi(2 * kRefPrec);
  mpfr_add(hi.get(), b.mid_mpfr().get(), b.rad_mpfr().get(), MPFR_RNDN);
  points.push_back(lo);
  points.push_back(hi);
  points.push_back(b.mid_mpfr());
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int i = 0; i < 3; ++i) {
    Mpfr p(2 * kRefPrec);
    // The factor lies in [-1, 1), so mid + rad * factor stays within the ball. For a radius of 0
    // the points coincide with the midpoint.
    mpfr_mul_d(p.get(), b.rad_mpfr().get(), u(rng), MPFR_RNDN);
    mpfr_add(p.get(), p.get(), b.mid_mpfr().get(), MPFR_RNDN);
    points.push_back(p);
  }
  return points;
}

// A random ball at prec: a midpoint that needs all prec bits, of random sign and magnitude up to
// 2 `scale` (down to 2^-6 of it), and a radius that is 0, tiny or wide relative to it.
ArbBall random_ball(std::mt19937_64& rng, std::uint32_t prec, double scale) {
  std::uniform_int_distribution<long> num(-(1L << 40), 1L << 40);
  // The denominator is at least 2^40 and the numerator at most 2^40 in size, so the quotient is at
  // most 1 in size before scaling.
  std::uniform_int_distribution<long> den(1L << 40, (1L << 41) - 1);
  std::uniform_int_distribution<int> shift(-6, 1);
  std::uniform_int_distribution<int> kind(0, 3);
  mpq_class q(num(rng), den(rng));
  // mpq_class does not reduce a fraction built from two integers, and GMP's rational arithmetic
  // expects the reduced form.
  q.canonicalize();
  q *= scale;
  // The shift runs from -6 to 1: -6 divides by 64, and 1 doubles, which gives the upper limit of
  // twice the scale.
  const int s = shift(rng);
  if (s >= 0)
    q *= mpz_class(1) << s;
  else
    q /= mpz_class(1) << -s;
  ArbBall mid = ArbBall::from_rational(q, prec);
  double rad = 0.0;
  switch (kind(rng)) {
    case 0: rad = 0.0; break;
    // The 1e-300 keeps this radius above zero even for a midpoint of 0. The next kind is about
    // 1/64 of the midpoint's size: for a midpoint of 1 it is 1.01 / 64, about 0.016.
    case 1: rad = std::ldexp(std::fabs(mid.mid()) + 1e-300, -40); break;
    case 2: rad = std::ldexp(std::fabs(mid.mid()) + 0.01, -6); break;
    // Up to twice the scale, so such a ball can straddle zero, hold a pole or leave a function's
    // domain.
    default: rad = std::uniform_real_distribution<double>(0.0, 2.0)(rng) * scale; break;
  }
  // Adding [0 ± rad] keeps the full-precision midpoint.
  return mid.add(ArbBall(0.0, rad, prec));
}

struct UnaryCase {
  const char* name;
  // Returns an optional so that functions with and without a restricted domain can share one loop.
  std::function<std::optional<ArbBall>(const ArbBall&)> op;
  RefFn ref;
  // Passed to random_ball. It keeps arguments where the function is worth testing, for instance
  // 0.5 for asin and acos, whose midpoints then stay within [-1, 1].
  double scale;
  // Points outside the domain (the ball may reach past it by rounding) are not compared.
  std::function<bool(const Mpfr&)> in_domain = [](const Mpfr&) { return true; };
};

std::vector<UnaryCase> unary_cases() {
  // Adapts a member function that returns a plain ball to the optional-returning form. Members
  // such as log already return an optional, and std::function can call them through their member
  // pointer directly.
  auto wrap = [](ArbBall (ArbBall::*f)() const) {
    return [f](const ArbBall& b) { return std::optional<ArbBall>((b.*f)()); };
  };
  auto unit = [](const Mpfr& x) {
    return mpfr_cmp_si(x.get(), -1) >= 0 && mpfr_cmp_si(x.get(), 1) <= 0;
  };
  auto positive = [](const Mpfr& x) { return mpfr_sgn(x.get()) > 0; };
  auto non_negative = [](const Mpfr& x) { return mpfr_sgn(x.get()) >= 0; };
  auto abs_ref = [](mpfr_ptr r, mpfr_srcptr x, mpfr_rnd_t d) { return mpfr_abs(r, x, d); };
  return {
      {"exp", wrap(&ArbBall::exp), mpfr_exp, 4.0},
      {"log", &ArbBall::log, mpfr_log, 4.0, positive},
      {"sqrt", &ArbBall::sqrt, mpfr_sqrt, 4.0, non_negative},
      {"atan", wrap(&ArbBall::atan), mpfr_atan, 4.0},
      {"asin", &ArbBall::asin, mpfr_asin, 0.5, unit},
      {"acos", &ArbBall::acos, mpfr_acos, 0.5, unit},
      {"sinh", wrap(&ArbBall::sinh), mpfr_sinh, 4.0},
      {"cosh", wrap(&ArbBall::cosh), mpfr_cosh, 1.0},
      {"tanh", wrap(&ArbBall::tanh), mpfr_tanh, 2.0},
      {"tan", &ArbBall::tan, mpfr_tan, 4.0},
      {"sin", wrap(&ArbBall::sin), mpfr_sin, 4.0},
      {"cos", wrap(&ArbBall::cos), mpfr_cos, 4.0},
      {"erf", wrap(&ArbBall::erf), mpfr_erf, 1.0},
      {"erfc", wrap(&ArbBall::erfc), mpfr_erfc, 1.0},
      {"floor", wrap(&ArbBall::floor), mpfr_rint_floor, 4.0},
      {"ceil", wrap(&ArbBall::ceil), mpfr_rint_ceil, 4.0},
      {"abs", wrap(&ArbBall::abs), abs_ref, 1.0},
  };
}

TEST(ArbBallEnclosure, UnaryFunctionsHoldReferenceValues) {
  // A fixed seed makes failures repeatable. One generator runs through the whole table, so adding
  // or moving an entry changes the balls that later entries see.
  std::mt19937_64 rng(20240531);
  for (const UnaryCase& c : unary_cases()) {
    int valued = 0;
    for (std::uint32_t prec : {24u, 53u, 128u}) {
      for (int i = 0; i < 48; ++i) {
        const ArbBall x = random_ball(rng, prec, c.scale);
        const std::optional<ArbBall> r = c.op(x);
        // An empty result is acceptable for a single ball; the count after the loops makes sure
        // this does not happen too often.
        if (!r) continue;
        ++valued;
        EXPECT_EQ(r->prec(), prec);
        for (const Mpfr& point : sample_points(x, rng)) {
          if (!c.in_domain(point)) continue;
          Mpfr down(kRefPrec);
          Mpfr up(kRefPrec);
          reference(c.ref, point, down, up);
          EXPECT_TRUE(encloses(*r, down, up))
              << c.name << " of " << x.display() << " at " << prec << " bits gives " << r->display()
              << ", missing " << mpfr_get_d(down.get(), MPFR_RNDN);
        }
      }
    }
    // There are 3 * 48 = 144 balls per function, and more than a third must produce a value.
    // Otherwise a function that kept refusing would pass without being compared.
    EXPECT_GT(valued, 48) << c.name;
  }
}

TEST(ArbBallEnclosure, ArithmeticHoldsReferenceValues) {
  std::mt19937_64 rng(7031);
  int divisions = 0;
  for (std::uint32_t prec : {24u, 53u, 128u}) {
    for (int i = 0; i < 80; ++i) {
      const ArbBall x = random_ball(rng, prec, 2.0);
      // Even rounds give y 53 bits whatever x has, so operands of unequal precision are covered
      // too.
      const ArbBall y = random_ball(rng, i % 2 ? prec : 53u, 2.0);
      const ArbBall sum = x.add(y);
      const ArbBall diff = x.sub(y);
      const ArbBall prod = x.mul(y);
      const std::optional<ArbBall> quot = x.div(y);
      // Adds 1 when there is a quotient. A divisor that holds zero has none, so the final check
      // asks for more than 60 out of 240.
      divisions += quot.has_value();
      const std::vector<Mpfr> xs = sample_points(x, rng);
      const std::vector<Mpfr> ys = sample_points(y, rng);
      for (std::size_t k = 0; k < xs.size(); ++k) {
        // Takes every other point of y, which gives 6 * 3 = 18 pairs for each pair of balls.
        for (std::size_t l = 0; l < ys.size(); l += 2) {
          Mpfr down(kRefPrec);
          Mpfr up(kRefPrec);
          // Captures by reference and overwrites down and up on each call, so the bounds are valid
          // for the current operation alone.
          const auto check = [&](const ArbBall& r, const char* name,
                                 int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)) {
            f(down.get(), xs[k].get(), ys[l].get(), MPFR_RNDD);
            f(up.get(), xs[k].get(), ys[l].get(), MPFR_RNDU);
            EXPECT_TRUE(encloses(r, down, up)) << name << " of " << x.display() << " and "
                                               << y.display() << " gives " << r.display();
          };
          check(sum, "add", mpfr_add);
          check(diff, "sub", mpfr_sub);
          check(prod, "mul", mpfr_mul);
          if (quot) check(*quot, "div", mpfr_div);
        }
      }
    }
  }
  EXPECT_GT(divisions, 60);
}

TEST(ArbBallEnclosure, PowersHoldReferenceValues) {
  std::mt19937_64 rng(99);
  // Includes 0 and negative exponents, so constant results and poles turn up among the random
  // cases.
  std::uniform_int_distribution<int> exponent(-5, 5);
  for (std::uint32_t prec : {24u, 53u, 128u}) {
    for (int i = 0; i < 40; ++i) {
      const ArbBall x = random_ball(rng, prec, 2.0);
      const int n = exponent(rng);
      const ArbBall ri = x.powi(n);
      const ArbBall e = ArbBall::exact(n, 53);
      const std::optional<ArbBall> rp = x.pow(e);
      // |x| reaches down to about 0 at the lowest, and adding 0.25 keeps the base clearly
      // positive. A real power of it must then have a value, which is why the absence of one is a
      // failure below.
      const ArbBall base = x.abs().add(ArbBall::exact(0.25, prec));
      const ArbBall real_e = random_ball(rng, 53, 1.0);
      const std::optional<ArbBall> rr = base.pow(real_e);
      ASSERT_TRUE(rr) << base.display() << "^" << real_e.display();
      for (const Mpfr& point : sample_points(x, rng)) {
        Mpfr down(kRefPrec);
        Mpfr up(kRefPrec);
        // Both powi and pow with an exact exponent are held to these same bounds, although they
        // may return different balls.
        mpfr_pow_si(down.get(), point.get(), n, MPFR_RNDD);
        mpfr_pow_si(up.get(), point.get(), n, MPFR_RNDU);
        if (!down.is_number() || !up.is_number()) continue;  // the pole itself
        EXPECT_TRUE(encloses(ri, down, up)) << x.display() << "^" << n << " gives " << ri.display();
        // pow may give no ball, and then there is nothing to compare; powi returns one in any
        // case.
        if (rp) {
          EXPECT_TRUE(encloses(*rp, down, up))
              << x.display() << " pow " << n << " gives " << rp->display();
        }
      }
      for (const Mpfr& b : sample_points(base, rng)) {
        // Base and exponent vary independently here, 6 * 6 = 36 pairs, because the extreme of a
        // power can lie at any combination of their ends.
        for (const Mpfr& t : sample_points(real_e, rng)) {
          Mpfr down(kRefPrec);
          Mpfr up(kRefPrec);
          mpfr_pow(down.get(), b.get(), t.get(), MPFR_RNDD);
          mpfr_pow(up.get(), b.get(), t.get(), MPFR_RNDU);
          EXPECT_TRUE(encloses(*rr, down, up))
              << base.display() << " pow " << real_e.display() << " gives " << rr->display();
        }
      }
    }
  }
}

}  // namespace
