#include "core/poly/puiseux/nf_branch.hpp"

#include <gtest/gtest.h>

namespace corvenna::poly::puiseux {
using field::NfElem;
using field::NumberField;

namespace {

const NumberField kSqrt2{{-2, 0, 1}};  // α² = 2
const NfElem kAlpha{0, 1};

TEST(NfBranchSubstitute, Cases) {
  // y − x, μ = 1, c = 1: the constant terms cancel, leaving y.
  const NfBivariatePoly line{{{0, 1}, {1}}, {{1, 0}, {-1}}};
  EXPECT_EQ(*nf_bivariate_substitute_branch(kSqrt2, line, 1, {1}),
            (NfBivariatePoly{{{0, 1}, {1}}}));

  // y² − 2x² with μ = 1, c = α: x²[(α + y)² − 2] = x²[2α·y + y²], normalised.
  const NfBivariatePoly node{{{0, 2}, {1}}, {{2, 0}, {-2}}};
  EXPECT_EQ(*nf_bivariate_substitute_branch(kSqrt2, node, 1, kAlpha),
            (NfBivariatePoly{{{0, 1}, {0, 2}}, {{0, 2}, {1}}}));

  // c = 0: only k = j survives, (i, j) → (i + μj, j), then normalised.
  const NfBivariatePoly cusp{{{0, 2}, {1}}, {{1, 0}, {-1}}};
  EXPECT_EQ(*nf_bivariate_substitute_branch(kSqrt2, cusp, mpq_class(1, 2), {}),
            (NfBivariatePoly{{{0, 0}, {-1}}, {{0, 2}, {1}}}));

  // Degrees past the cap are refused rather than expanded.
  EXPECT_FALSE(nf_bivariate_substitute_branch(kSqrt2, {{{0, 4000000000u}, {1}}}, 1, kAlpha));
}

TEST(NfShiftX, Cases) {
  // (x² − 2)·y shifted by α: (x² + 2α·x)·y, not normalised.
  const std::vector<BivariateTerm> f{{2, 1, 1}, {0, 1, -2}};
  EXPECT_EQ(*nf_bivariate_shift_x(kSqrt2, f, kAlpha),
            (NfBivariatePoly{{{1, 1}, {0, 2}}, {{2, 1}, {1}}}));
  // θ = 0 keeps the terms; zero coefficients give the empty map.
  EXPECT_EQ(*nf_bivariate_shift_x(kSqrt2, f, {}), (NfBivariatePoly{{{0, 1}, {-2}}, {{2, 1}, {1}}}));
  EXPECT_TRUE(nf_bivariate_shift_x(kSqrt2, std::vector<BivariateTerm>{{3, 1, 0}}, kAlpha)->empty());
  EXPECT_FALSE(
      nf_bivariate_shift_x(kSqrt2, std::vector<BivariateTerm>{{4000000000u, 0, 1}}, kAlpha));
}

TEST(NfNormalizeX, LowersByLeastExponent) {
  NfBivariatePoly p{{{mpq_class(1, 2), 0}, {1}}, {{mpq_class(3, 2), 1}, {0, 1}}};
  nf_bivariate_normalize_x(p);
  EXPECT_EQ(p, (NfBivariatePoly{{{0, 0}, {1}}, {{1, 1}, {0, 1}}}));
  NfBivariatePoly empty;
  nf_bivariate_normalize_x(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace corvenna::poly::puiseux
