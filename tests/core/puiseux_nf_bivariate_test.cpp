#include "core/poly/puiseux/nf_bivariate.hpp"

#include <gtest/gtest.h>

namespace corvenna::poly::puiseux {
using field::KPoly;
using field::NfElem;
using field::NumberField;

namespace {

const NumberField kSqrt2{{-2, 0, 1}};  // α² = 2
const NfElem kAlpha{0, 1};

NfBivariateKey key(const mpq_class& x, std::uint32_t y) { return {x, y}; }

TEST(KBivariateShiftY, ExpandsAndCancels) {
  const NfElem c{1, 1};                // 1 + α
  const NfElem two_c{2, 2}, c2{3, 2};  // (1 + α)² = 3 + 2α
  const NfBivariatePoly y2{{key(0, 2), {1}}};
  EXPECT_EQ(kbivariate_shift_y(kSqrt2, y2, c).value(),
            (NfBivariatePoly{{key(0, 0), c2}, {key(0, 1), two_c}, {key(0, 2), {1}}}));
  // (y − c)² shifted by c is y²: the cancelled keys are gone, not kept as zeros.
  const NfBivariatePoly sq{{key(0, 2), {1}}, {key(0, 1), {-2, -2}}, {key(0, 0), c2}};
  EXPECT_EQ(kbivariate_shift_y(kSqrt2, sq, c).value(), y2);
  // c = 0 leaves the map as it is; fractional x-exponents ride along.
  const NfBivariatePoly half{{key(mpq_class(1, 2), 1), kAlpha}, {key(3, 0), {5}}};
  EXPECT_EQ(kbivariate_shift_y(kSqrt2, half, {}).value(), half);
  EXPECT_EQ(kbivariate_shift_y(kSqrt2, half, c).value(),
            (NfBivariatePoly{{key(mpq_class(1, 2), 0), {2, 1}},  // α·(1 + α) = 2 + α
                             {key(mpq_class(1, 2), 1), kAlpha},
                             {key(3, 0), {5}}}));
  EXPECT_TRUE(kbivariate_shift_y(kSqrt2, {}, c).value().empty());
}

TEST(KBivariateShiftY, HugeYDegreeIsAbsent) {
  // One term y^(2^32 − 1) would expand into four billion terms.
  const NfBivariatePoly big{{key(0, 0xFFFFFFFFu), {1}}};
  EXPECT_FALSE(kbivariate_shift_y(kSqrt2, big, kAlpha).has_value());
}

TEST(KExponentMapToKPoly, DenseWithGapsAndCap) {
  const std::map<std::uint32_t, NfElem> m{{0, {1}}, {3, {0, 0, 1}}};  // α² reduced to 2
  EXPECT_EQ(kexponent_map_to_kpoly(kSqrt2, m).value(), (KPoly{{1}, {}, {}, {2}}));
  EXPECT_TRUE(kexponent_map_to_kpoly(kSqrt2, {}).value().empty());
  EXPECT_FALSE(kexponent_map_to_kpoly(kSqrt2, {{0xFFFFFFFFu, {1}}}).has_value());
}

TEST(NfPow, SquaringWithinTheCap) {
  EXPECT_EQ(nf_pow(kSqrt2, {}, 0).value(), NfElem{1});
  EXPECT_EQ(nf_pow(kSqrt2, kAlpha, 0).value(), NfElem{1});
  EXPECT_EQ(nf_pow(kSqrt2, {}, 7).value(), NfElem{});
  EXPECT_EQ(nf_pow(kSqrt2, kAlpha, 5).value(), (NfElem{0, 4}));  // α^5 = 4α
  EXPECT_EQ(nf_pow(kSqrt2, {1, 1}, 3).value(), (NfElem{7, 5}));  // (1 + α)³
  EXPECT_EQ(nf_pow(kSqrt2, {-1}, (std::uint64_t{1} << 62) + 1).value(), NfElem{-1});
  EXPECT_FALSE(nf_pow(kSqrt2, {1, 1}, std::uint64_t{1} << 40).has_value());
}

TEST(BinomialInteger, ValuesAndCap) {
  struct Case {
    std::uint64_t n, k;
    long want;
  };
  for (const Case& c : {Case{5, 2, 10}, Case{2, 5, 0}, Case{0, 0, 1}, Case{7, 7, 1}, Case{7, 0, 1},
                        Case{40, 20, 137846528820}}) {
    EXPECT_EQ(binomial_integer(c.n, c.k).value(), c.want) << c.n << " " << c.k;
  }
  EXPECT_EQ(binomial_integer(0xFFFFFFFFu, 1).value(), mpz_class(0xFFFFFFFFu));
  EXPECT_FALSE(binomial_integer(0xFFFFFFFFu, 0x7FFFFFFFu).has_value());
}

}  // namespace
}  // namespace corvenna::poly::puiseux
