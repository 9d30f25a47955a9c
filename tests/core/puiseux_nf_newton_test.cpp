#include "core/poly/puiseux/nf_newton.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace corvenna::poly::puiseux {
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

const NumberField kQ{{0, 1}};          // Q as Q(α), α = 0
const NumberField kSqrt2{{-2, 0, 1}};  // α² = 2
const NfElem kAlpha{0, 1};

// y − x: one branch y = x.
const NfBivariatePoly kLine{{{0, 1}, {1}}, {{1, 0}, {-1}}};

TEST(NfNewtonStep, EmptyAndDepthLimit) {
  for (std::uint32_t depth : {0u, 100u}) {
    const NewtonBranches r = puiseux_newton_step(kSqrt2, {{{1, 1}, {}}}, 3, depth, 2);
    ASSERT_EQ(r.branches.size(), 1u);
    EXPECT_TRUE(r.branches[0].terms.empty());
    EXPECT_TRUE(r.branches[0].exact);
    EXPECT_EQ(r.branches[0].generator_image, kAlpha);
  }
  // The level below 48 answers the empty inexact branch, so at 48 the tail is cut; at 47 the
  // tail y is reached and the branch is exact.
  for (auto [depth, exact] : {std::pair{47u, true}, {48u, false}, {49u, false}}) {
    const NewtonBranches r = puiseux_newton_step(kSqrt2, kLine, 3, depth, 2);
    ASSERT_EQ(r.branches.size(), 1u) << depth;
    EXPECT_EQ(r.branches[0].exact, exact) << depth;
    EXPECT_EQ(r.branches[0].terms.size(), depth == 49u ? 0u : 1u) << depth;
  }
}

TEST(NfNewtonStep, YDividesAndOrder) {
  // y·(y − x) = y² − x·y: y = 0 first, then y = x; the order cuts the second at R = 1.
  const NfBivariatePoly p{{{0, 2}, {1}}, {{1, 1}, {-1}}};
  for (auto [order, exact] : {std::pair{2, true}, {1, false}}) {
    const NewtonBranches r = puiseux_newton_step(kQ, p, order, 0, 1);
    ASSERT_EQ(r.branches.size(), 2u);
    EXPECT_TRUE(r.branches[0].terms.empty());
    EXPECT_TRUE(r.branches[0].exact);
    EXPECT_EQ(r.branches[1].terms, (NfTerms{{1, {1}}}));
    EXPECT_EQ(r.branches[1].exact, exact);
    EXPECT_EQ(r.lost, 0u);
  }
  // No positive slope (1 + x·y): nothing.
  EXPECT_TRUE(puiseux_newton_step(kQ, {{{0, 0}, {1}}, {{1, 1}, {1}}}, 3, 0, 1).branches.empty());
}

TEST(NfNewtonStep, RootsInKAndAdjoined) {
  // y² − x over Q: (1/2, ±1), cut by the order.
  const NewtonBranches cusp =
      puiseux_newton_step(kQ, {{{0, 2}, {1}}, {{1, 0}, {-1}}}, mpq_class(1, 2), 0, 1);
  ASSERT_EQ(cusp.branches.size(), 2u);
  for (const NewtonBranch& b : cusp.branches) {
    ASSERT_EQ(b.terms.size(), 1u);
    EXPECT_EQ(b.terms[0].first, mpq_class(1, 2));
    EXPECT_TRUE(b.terms[0].second == NfElem{1} || b.terms[0].second == NfElem{-1});
    EXPECT_FALSE(b.exact);
  }
  EXPECT_NE(cusp.branches[0].terms, cusp.branches[1].terms);

  // y² − 2x² over Q: z² − 2 is irreducible, Q(θ) is built and the branch y = θ·x is exact.
  const NewtonBranches node = puiseux_newton_step(kQ, {{{0, 2}, {1}}, {{2, 0}, {-2}}}, 3, 0, 1);
  ASSERT_EQ(node.branches.size(), 1u);
  const NewtonBranch& b = node.branches[0];
  EXPECT_EQ(b.degree, 2u);
  EXPECT_TRUE(b.exact);
  ASSERT_EQ(b.terms.size(), 1u);
  EXPECT_EQ(b.terms[0].first, 1);
  EXPECT_EQ(nf_mul(NumberField{QPoly(b.field)}, b.terms[0].second, b.terms[0].second), NfElem{2});
  EXPECT_TRUE(b.generator_image.empty());  // α = 0 of Q stays 0

  // z¹⁷ − 2 would need a field of degree 17: its roots are lost, not followed.
  const NewtonBranches big = puiseux_newton_step(kQ, {{{0, 17}, {1}}, {{1, 0}, {-2}}}, 3, 0, 1);
  EXPECT_TRUE(big.branches.empty());
  EXPECT_EQ(big.lost, 17u);
}

TEST(NfNewtonStep, TwoLevelsCarryTheLeadingCoefficient) {
  // y² − 2x² − x³ over Q: y = θx + x²/(4θ)·… with θ² = 2, the second coefficient in Q(θ) too.
  const NfBivariatePoly p{{{0, 2}, {1}}, {{2, 0}, {-2}}, {{3, 0}, {-1}}};
  const NewtonBranches r = puiseux_newton_step(kQ, p, mpq_class(5, 2), 0, 1);
  ASSERT_EQ(r.branches.size(), 1u);
  const NewtonBranch& b = r.branches[0];
  ASSERT_GE(b.terms.size(), 2u);
  const NumberField L{QPoly(b.field)};
  // 2θ·c₂ = 1, so c₂ = θ/4.
  EXPECT_EQ(nf_mul(L, nf_mul(L, {2}, b.terms[0].second), b.terms[1].second), NfElem{1});
  EXPECT_EQ(b.terms[1].first, 2);
  EXPECT_FALSE(b.exact);
}

TEST(NfNewtonStepInField, RootsOutsideAreCounted) {
  // (y − α·x)(y + x) over Q(√2): the edge polynomial's roots α and −1 are both in K.
  const FixedFieldBranches in = puiseux_newton_step_in_field(
      kSqrt2, {{{0, 2}, {1}}, {{1, 1}, {1, -1}}, {{2, 0}, {0, -1}}}, 1, 0);
  ASSERT_EQ(in.branches.size(), 2u);
  EXPECT_EQ(in.lost, 0u);
  std::vector<NfElem> leads;
  for (const FixedFieldBranch& b : in.branches) {
    ASSERT_EQ(b.terms.size(), 1u);
    EXPECT_EQ(b.terms[0].first, 1);
    EXPECT_FALSE(b.exact);
    leads.push_back(b.terms[0].second);
  }
  std::ranges::sort(leads, {}, &NfElem::to_vector);
  EXPECT_EQ(leads, (std::vector<NfElem>{{-1}, {0, 1}}));
  // y² − 3x over Q(√2): z² − 3 has no root in K; both roots are counted.
  const FixedFieldBranches out =
      puiseux_newton_step_in_field(kSqrt2, {{{0, 2}, {1}}, {{1, 0}, {-3}}}, 2, 0);
  EXPECT_TRUE(out.branches.empty());
  EXPECT_EQ(out.lost, 2u);
  // The empty and deep cases match the extending step.
  const FixedFieldBranches deep = puiseux_newton_step_in_field(kSqrt2, kLine, 3, 49);
  ASSERT_EQ(deep.branches.size(), 1u);
  EXPECT_FALSE(deep.branches[0].exact);
  const FixedFieldBranches line = puiseux_newton_step_in_field(kSqrt2, kLine, 3, 0);
  ASSERT_EQ(line.branches.size(), 1u);
  EXPECT_EQ(line.branches[0].terms, (NfTerms{{1, {1}}}));
  EXPECT_TRUE(line.branches[0].exact);
}

TEST(NfEmbed, EvalAndDropZeros) {
  EXPECT_EQ(qpoly_eval_in_nf(kSqrt2, {1, 1}, kAlpha), (NfElem{1, 1}));
  EXPECT_EQ(qpoly_eval_in_nf(kSqrt2, {0, 0, 3}, kAlpha), NfElem{6});  // 3α² = 6
  EXPECT_TRUE(qpoly_eval_in_nf(kSqrt2, {}, kAlpha).empty());
  // α ↦ −α maps each coefficient; α ↦ 0 drops the term whose coefficient is α.
  const NfBivariatePoly p{{{0, 1}, {0, 1}}, {{1, 0}, {1, 1}}};
  EXPECT_EQ(nf_bivariate_embed(kSqrt2, p, {0, -1}),
            (NfBivariatePoly{{{0, 1}, {0, -1}}, {{1, 0}, {1, -1}}}));
  EXPECT_EQ(nf_bivariate_embed(kSqrt2, p, {}), (NfBivariatePoly{{{1, 0}, {1}}}));
}

}  // namespace
}  // namespace corvenna::poly::puiseux
