/*
 * Checks the owning wrapper around FLINT integers against GMP values and small hand-worked
 * results. Operations that can fail return a value or a FlintError, and the tests look at both
 * sides, so a refused input has to come back as an error and not end the process. The remaining
 * tests cover ownership (moves and clones), the text forms, and a factor record that is filled
 * repeatedly.
 */
#include "core/flint/integer.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"

#include <cstdint>
#include <string>
#include <utility>

namespace corvenna::flint {
namespace {

FlintInteger I(std::int64_t v) { return FlintInteger::from_i64(v); }

// Division rounds toward zero and the remainder takes the sign of the dividend: -7 / 2 gives -3
// and -1, since 2 * -3 - 1 = -7. Rounding down would give -4 and 1 instead.
TEST(FlintInteger, TruncatedDivisionAndRemainder) {
  struct Case {
    std::int64_t a, b, q, r;
  };
  for (const Case& c : {Case{-7, 2, -3, -1}, Case{7, -2, -3, 1}, Case{-7, -2, 3, -1},
                        Case{7, 2, 3, 1}, Case{0, 5, 0, 0}}) {
    SCOPED_TRACE(fmt::format("{} / {}", c.a, c.b));
    EXPECT_EQ(I(c.a).div(I(c.b)).value().to_i64(), c.q);
    EXPECT_EQ(I(c.a).rem(I(c.b)).value().to_i64(), c.r);
    // The consuming forms get fresh temporaries and must agree with the plain ones.
    EXPECT_EQ(I(c.a).div_consume(I(c.b)).value().to_i64(), c.q);
    EXPECT_EQ(I(c.a).rem_consume(I(c.b)).value().to_i64(), c.r);
  }
}

// FLINT aborts the process on a zero divisor; the owner must refuse before calling it.
TEST(FlintInteger, ZeroDivisorIsAnErrorNotAnAbort) {
  const FlintError zero{FlintError::Kind::DivisionByZero};
  EXPECT_EQ(I(-7).div(I(0)).error(), zero);
  EXPECT_EQ(I(-7).rem(I(0)).error(), zero);
  EXPECT_EQ(I(-7).div_consume(I(0)).error(), zero);
  EXPECT_EQ(I(-7).rem_consume(I(0)).error(), zero);
}

// GMP aborts with "overflow in mpz type" for 3^(2^62); the owner refuses huge powers.
TEST(FlintInteger, HugePowerIsRefused) {
  EXPECT_EQ(I(3).pow_ui(std::uint64_t{1} << 62).error().kind, FlintError::Kind::ResultTooLarge);
  // (-2)^k takes k + 1 bits, so this exponent lands just past the bound.
  EXPECT_EQ(I(-2).pow_ui(kMaxResultBits).error().kind, FlintError::Kind::ResultTooLarge);
  // ±1 and 0 stay small for any exponent.
  EXPECT_EQ(I(-1).pow_ui(UINT64_MAX).value().to_i64(), -1);
  EXPECT_EQ(I(1).pow_ui(UINT64_MAX).value().to_i64(), 1);
  EXPECT_EQ(I(0).pow_ui(UINT64_MAX).value().to_i64(), 0);
  // The empty product: 0^0 counts as 1, although 0 to a positive power is 0.
  EXPECT_EQ(I(0).pow_ui(0).value().to_i64(), 1);
  EXPECT_EQ(I(-2).pow_ui(63).value().to_integer(), -(mpz_class(1) << 63));
}

TEST(FlintInteger, BigValuesRoundTripThroughGmp) {
  mpz_class big;
  mpz_ui_pow_ui(big.get_mpz_t(), 7, 800);  // 677 digits
  big = -big + 12345;
  const FlintInteger f = FlintInteger::from_integer(big);
  EXPECT_EQ(f.to_integer(), big);
  EXPECT_EQ(f.to_string(), big.get_str());
  EXPECT_FALSE(f.fits_i64());
  // The magnitude 2^63 is one more than INT64_MAX, so a conversion that negated a positive int64
  // would overflow here.
  EXPECT_EQ(FlintInteger::from_integer(mpz_class(INT64_MIN)).to_i64(), INT64_MIN);
}

TEST(FlintInteger, ArithmeticBothForms) {
  mpz_class a("123456789012345678901234567890"), b("-98765432109876543210");
  const FlintInteger fa = FlintInteger::from_integer(a), fb = FlintInteger::from_integer(b);
  EXPECT_EQ((fa + fb).to_integer(), a + b);
  EXPECT_EQ((fa - fb).to_integer(), a - b);
  EXPECT_EQ((fa * fb).to_integer(), a * b);
  EXPECT_EQ((-fa).to_integer(), -a);
  // Clones are temporaries, so these lines reach the operators with rvalue operands, where the
  // lines above pass named constants.
  EXPECT_EQ((fa.clone() + fb.clone()).to_integer(), a + b);
  EXPECT_EQ((fa.clone() - fb.clone()).to_integer(), a - b);
  EXPECT_EQ((fa.clone() * fb.clone()).to_integer(), a * b);
  EXPECT_EQ((-fa.clone()).to_integer(), -a);
  EXPECT_EQ(I(-12).gcd(I(18)).to_i64(), 6);
  EXPECT_EQ(I(0).gcd(I(0)).to_i64(), 0);
  // The by-reference forms leave their operands alone.
  EXPECT_EQ(fa.to_integer(), a);
  EXPECT_EQ(fb.to_integer(), b);
}

TEST(FlintInteger, MoveLeavesZeroAndCloneIsDeep) {
  FlintInteger a = FlintInteger::from_integer(mpz_class(1) << 200);
  FlintInteger b = a.clone();
  FlintInteger c = std::move(a);
  EXPECT_TRUE(a.is_zero());  // NOLINT(bugprone-use-after-move): moved-from is a valid 0
  EXPECT_EQ(b, c);
  c = std::move(b);
  EXPECT_TRUE(b.is_zero());  // NOLINT(bugprone-use-after-move)
  // A moved-from object can be assigned again. By now c holds the 2^200 that was moved out of b,
  // hence the expected sum.
  a = I(5);
  EXPECT_EQ((std::move(a) + std::move(c)).to_integer(), (mpz_class(1) << 200) + 5);
}

TEST(FlintInteger, Texts) {
  EXPECT_EQ(I(-42).to_string(), "-42");
  EXPECT_EQ(I(0).debug_string(), "FlintInteger(0)");
  EXPECT_EQ(fmt::format("{}", I(17)), "17");
}

// One record is refilled three times, and nothing of an earlier filling may show. -360 is -(2^3 *
// 3^2 * 5), so index 2 holds 5; zero gives sign 0 and no primes; after 7, index 1 is past the end
// and throws.
TEST(FlintIntFactors, FactorsAndRefill) {
  FlintIntFactors f;
  f.factor(I(-360));
  EXPECT_EQ(f.sign(), -1);
  ASSERT_EQ(f.len(), 3u);
  EXPECT_EQ(f.prime_at(0).to_i64(), 2);
  EXPECT_EQ(f.exp_at(0), 3u);
  EXPECT_EQ(f.prime_at(2).to_i64(), 5);
  f.factor(I(0));
  EXPECT_EQ(f.sign(), 0);
  EXPECT_EQ(f.len(), 0u);
  f.factor(I(7));
  ASSERT_EQ(f.len(), 1u);
  EXPECT_EQ(f.prime_at(0).to_i64(), 7);
  EXPECT_THROW((void)f.prime_at(1), corvenna::FatalError);
}

}  // namespace
}  // namespace corvenna::flint
