#include "core/poly/puiseux/above_point.hpp"

#include <gtest/gtest.h>

namespace corvenna::poly::puiseux {
using field::NfElem;
using field::NumberField;
using field::QPoly;

namespace {

const std::vector<BivariateTerm> kCusp{{1, 0, -1}, {0, 2, 1}};  // y² − x
const std::vector<BivariateTerm> kLine{{1, 0, -1}, {0, 1, 1}};  // y − x
const std::vector<mpq_class> kSqrt2Poly{-2, 0, 1};

TEST(PuiseuxExpansionNew, FilterSortRamification) {
  // Zero coefficients and, when inexact, exponents at or past the order go; equal exponents keep
  // their order.
  const PuiseuxExpansion e = puiseux_expansion_new(
      kSqrt2Poly, 2,
      {{mpq_class(2, 3), {1}}, {3, {5}}, {mpq_class(1, 2), {2}}, {1, {}}, {mpq_class(1, 2), {3}}},
      false, 3);
  EXPECT_EQ(e.terms,
            (NfTerms{{mpq_class(1, 2), {2}}, {mpq_class(1, 2), {3}}, {mpq_class(2, 3), {1}}}));
  EXPECT_EQ(e.ramification, 6u);
  EXPECT_EQ(e.truncation, mpq_class(3));
  EXPECT_EQ(e.centre_poly, kSqrt2Poly);
  EXPECT_EQ(e.field_degree, 2u);

  const PuiseuxExpansion exact = puiseux_expansion_new({}, 1, {{7, {1}}}, true, 3);
  EXPECT_EQ(exact.terms.size(), 1u);
  EXPECT_FALSE(exact.truncation);
  // Order 0, inexact: even the constant term goes.
  const PuiseuxExpansion none = puiseux_expansion_new({}, 1, {{0, {1}}}, false, 0);
  EXPECT_TRUE(none.terms.empty());
  EXPECT_EQ(none.ramification, 1u);
}

TEST(PuiseuxExpansionsAt, RationalCentres) {
  // [−2, 1] is x0 = 2: y = 2 + (x − 2), exact.
  const PuiseuxExpansions at2 = puiseux_expansions_at(kLine, std::vector<mpq_class>{-2, 1}, 4);
  ASSERT_EQ(at2.branches.size(), 1u);
  EXPECT_EQ(at2.branches[0].expansion.terms, (NfTerms{{0, {2}}, {1, {1}}}));
  EXPECT_EQ(at2.branches[0].expansion.centre_poly, std::vector<mpq_class>{1});
  EXPECT_EQ(at2.branches[0].field_poly, std::vector<mpq_class>{1});
  EXPECT_EQ(at2.skipped_roots, 0u);
  // A constant, zero or empty centre is x0 = 0: y = ±x^(1/2).
  for (const std::vector<mpq_class>& p :
       {std::vector<mpq_class>{5}, std::vector<mpq_class>{0, 0}, std::vector<mpq_class>{}}) {
    const PuiseuxExpansions r = puiseux_expansions_at(kCusp, p, 3);
    ASSERT_EQ(r.branches.size(), 2u);
    EXPECT_EQ(r.branches[0].expansion.ramification, 2u);
    EXPECT_FALSE(r.branches[0].expansion.truncation);
  }
}

TEST(PuiseuxExpansionsAt, AdjoinedRootLeads) {
  // Above x0 = √2, y² − x has y² = α at the centre: β with β² = α is adjoined, degree 4.
  const PuiseuxExpansions r = puiseux_expansions_at(kCusp, kSqrt2Poly, 3);
  EXPECT_EQ(r.skipped_roots, 0u);
  ASSERT_FALSE(r.branches.empty());
  for (const PuiseuxBranch& b : r.branches) {
    const NumberField L{QPoly(b.field_poly)};
    EXPECT_EQ(b.field_poly.size(), 5u);
    EXPECT_EQ(b.expansion.field_degree, 4u);
    EXPECT_EQ(b.expansion.centre_poly, kSqrt2Poly);
    EXPECT_EQ(b.expansion.truncation, mpq_class(3));
    ASSERT_GE(b.expansion.terms.size(), 2u);
    const auto& [e0, beta] = b.expansion.terms[0];
    EXPECT_EQ(e0, 0);
    // β⁴ = α² = 2; the next term is x/(2β): 2β·c₁ = 1.
    const NfElem beta2 = nf_mul(L, beta, beta);
    EXPECT_EQ(nf_mul(L, beta2, beta2), NfElem{2});
    EXPECT_EQ(b.expansion.terms[1].first, 1);
    EXPECT_EQ(nf_mul(L, nf_mul(L, {2}, beta), b.expansion.terms[1].second), NfElem{1});
    for (const auto& t : b.expansion.terms) EXPECT_LT(t.first, 3);
  }
}

TEST(PuiseuxExpansionsAt, RootZeroAndEmptyCurve) {
  // y − x² + 2 above √2: f(x + α, y) = y − 2α·x − x², root 0, so no constant term.
  const std::vector<BivariateTerm> f{{0, 1, 1}, {2, 0, -1}, {0, 0, 2}};
  const PuiseuxExpansions r = puiseux_expansions_at(f, kSqrt2Poly, 5);
  ASSERT_EQ(r.branches.size(), 1u);
  EXPECT_EQ(r.branches[0].expansion.terms, (NfTerms{{1, {0, 2}}, {2, {1}}}));
  EXPECT_FALSE(r.branches[0].expansion.truncation);
  EXPECT_EQ(r.branches[0].field_poly, kSqrt2Poly);
  EXPECT_TRUE(puiseux_expansions_at({}, kSqrt2Poly, 5).branches.empty());
}

TEST(PuiseuxExpansionsInCentreField, Cases) {
  // y² − x above √2: y² − α has no root in K; both roots are counted.
  const CentreFieldExpansions none = puiseux_expansions_in_centre_field(kCusp, kSqrt2Poly, 3);
  EXPECT_TRUE(none.expansions.empty());
  EXPECT_EQ(none.skipped_roots, 2u);
  // y − x above √2: (0, α), (1, 1), exact.
  const CentreFieldExpansions line = puiseux_expansions_in_centre_field(kLine, kSqrt2Poly, 5);
  ASSERT_EQ(line.expansions.size(), 1u);
  EXPECT_EQ(line.expansions[0].terms, (NfTerms{{0, {0, 1}}, {1, {1}}}));
  EXPECT_EQ(line.expansions[0].field_degree, 2u);
  EXPECT_EQ(line.expansions[0].centre_poly, kSqrt2Poly);
  EXPECT_FALSE(line.expansions[0].truncation);
  // Rational centres: [1, 2] is x0 = −1/2.
  const CentreFieldExpansions half =
      puiseux_expansions_in_centre_field(kLine, std::vector<mpq_class>{1, 2}, 5);
  ASSERT_EQ(half.expansions.size(), 1u);
  EXPECT_EQ(half.expansions[0].terms, (NfTerms{{0, {mpq_class(-1, 2)}}, {1, {1}}}));
  EXPECT_EQ(half.skipped_roots, 0u);
  EXPECT_TRUE(puiseux_expansions_in_centre_field({}, kSqrt2Poly, 5).expansions.empty());
}

}  // namespace
}  // namespace corvenna::poly::puiseux
