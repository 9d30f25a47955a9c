#include "core/poly/puiseux/nf_norm.hpp"

#include <gtest/gtest.h>

#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {
using field::KPoly;
using field::NumberField;
using field::QPoly;

namespace {

const NumberField kSqrt2{{-2, 0, 1}};

TEST(KpolyNorm, ConjugatesAndRationalCoefficients) {
  EXPECT_EQ(*kpoly_norm(kSqrt2, {{0, -1}, {1}}), (QPoly{-2, 0, 1}));  // z − α
  // Rational coefficients over a field of degree 3: g(z)³.
  const NumberField cubic{{-2, 0, 0, 1}};
  EXPECT_EQ(*kpoly_norm(cubic, {{1}, {1}}), (QPoly{1, 3, 3, 1}));
  // z² − α over Q(α), α² = 2: roots ±2^(1/4) and ±i·2^(1/4), norm z⁴ − 2.
  EXPECT_EQ(*kpoly_norm(kSqrt2, {{0, -1}, {}, {1}}), (QPoly{-2, 0, 0, 0, 1}));
  // A non-monic m scales by its leading coefficient: Res(2t² − 4, z − t) = 2z² − 4.
  EXPECT_EQ(*kpoly_norm(NumberField{{-4, 0, 2}}, {{0, -1}, {1}}), (QPoly{-4, 0, 2}));
  EXPECT_TRUE(kpoly_norm(kSqrt2, {})->empty());
}

TEST(KpolyNorm, SquarefreeNormFactorsLikeTheField) {
  // (z − α)(z + α + 1) has norm (z² − 2)(z² + 2z − 1); both factors come back over Q.
  const KPoly g = kpoly_mul(kSqrt2, {{0, -1}, {1}}, {{1, 1}, {1}});
  auto f = qpoly_factor_over_q(*kpoly_norm(kSqrt2, g));
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].second + f[1].second, 4u);
}

TEST(KpolyNorm, DegreePastCapRefused) {
  KPoly g(20000);
  g.back() = {1};
  EXPECT_FALSE(kpoly_norm(kSqrt2, g));
}

TEST(KpolyTaylorShift, Cases) {
  // s = 0 drops zero top coefficients only.
  EXPECT_EQ(kpoly_taylor_shift(kSqrt2, {{1}, {0, 1}, {}}, {}), (KPoly{{1}, {0, 1}}));
  // z² shifted by α: z² + 2α·z + 2.
  EXPECT_EQ(kpoly_taylor_shift(kSqrt2, {{}, {}, {1}}, {0, 1}), (KPoly{{2}, {0, 2}, {1}}));
  EXPECT_TRUE(kpoly_taylor_shift(kSqrt2, {}, {0, 1}).empty());
  // Shifting back undoes it.
  const KPoly g{{3, 1}, {-1}, {0, 2}, {1}};
  EXPECT_EQ(kpoly_taylor_shift(kSqrt2, kpoly_taylor_shift(kSqrt2, g, {1, 1}), {-1, -1}), g);
}

}  // namespace
}  // namespace corvenna::poly::puiseux
