#include <gtest/gtest.h>

#include "core/ideal/primary.hpp"
#include "core/ideal/quotient.hpp"
#include "core/ideal/radical.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna::poly::groebner;
using namespace corvenna::ideal;
using fixtures::P;
using fixtures::same_set;
using O = MonomialOrder;

std::vector<GbPoly> basis_of(std::vector<GbPoly> g) { return buchberger(std::move(g), O::Lex); }

TEST(Ideal, IntegerModel) {
  const std::vector<mpq_class> a{mpq_class(1, 2), 0, mpq_class(3, 4), 0};
  EXPECT_EQ(integer_model(a)->coefficients(), (std::vector<mpz_class>{2, 0, 3}));
  EXPECT_EQ(integer_model(std::vector<mpq_class>{-4})->coefficients(), (std::vector<mpz_class>{1}));
  EXPECT_FALSE(integer_model(std::vector<mpq_class>{0, 0}));
}

TEST(Ideal, ErrorsComeBeforeAnyBasis) {
  EXPECT_EQ(radical({}, O::Lex).error().message(), "ideal generators must be non-empty");
  const std::vector mixed{P(2, {{1, {1, 0}}}), P(3, {{1, {0, 1, 0}}})};
  EXPECT_EQ(radical(mixed, O::Lex).error().message(), "inconsistent n_vars across generators");
  EXPECT_EQ(primary_decomposition(mixed, O::Lex).error().message(),
            "inconsistent n_vars across generators");
  EXPECT_EQ(primary_decomposition({}, O::Lex).error().kind, IdealError::Kind::EmptyGenerators);
  EXPECT_EQ(decompose({basis_of({P(1, {{1, {2}}})}), O::Lex}, O::Lex, 49).error().message(),
            "primary decomposition exceeded recursion depth");
  EXPECT_EQ(IdealError::factorization_failed("FLINT factor_over_z").message(),
            "univariate factorization failed: FLINT factor_over_z");
}

struct RadicalCase {
  const char* name;
  std::vector<GbPoly> in, expected;
};

class Radical : public ::testing::TestWithParam<RadicalCase> {};

TEST_P(Radical, GivesTheReducedBasisOfTheRadical) {
  const auto r = radical(GetParam().in, O::Lex);
  ASSERT_TRUE(r);
  EXPECT_TRUE(same_set(r->polys, basis_of(GetParam().expected)))
      << ::testing::PrintToString(r->polys);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Radical,
    ::testing::Values(
        RadicalCase{"square", {P(1, {{1, {2}}})}, {P(1, {{1, {1}}})}},
        RadicalCase{
            "double_root", {P(1, {{1, {2}}, {-2, {1}}, {1, {0}}})}, {P(1, {{1, {1}}, {-1, {0}}})}},
        RadicalCase{"two_squares",
                    {P(2, {{1, {2, 0}}}), P(2, {{1, {0, 2}}})},
                    {P(2, {{1, {1, 0}}}), P(2, {{1, {0, 1}}})}},
        RadicalCase{"xy_stays", {P(2, {{1, {1, 1}}})}, {P(2, {{1, {1, 1}}})}},
        RadicalCase{"unit", {P(2, {{3, {0, 0}}}), P(2, {{1, {1, 0}}})}, {P(2, {{1, {0, 0}}})}},
        RadicalCase{"all_zero", {GbPoly(2)}, {}},
        RadicalCase{"no_variables", {P(0, {{2, {}}})}, {P(0, {{1, {}}})}},
        // (x - y)^2, y^2 - y: no basis member is univariate in x; the eliminant of x is x^2(x-1)^2.
        RadicalCase{
            "eliminant_of_a_leading_variable",
            {P(2, {{1, {2, 0}}, {-2, {1, 1}}, {1, {0, 2}}}), P(2, {{1, {0, 2}}, {-1, {0, 1}}})},
            {P(2, {{1, {1, 0}}, {-1, {0, 1}}}), P(2, {{1, {0, 2}}, {-1, {0, 1}}})}}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrimaryCase {
  const char* name;
  std::vector<GbPoly> in;
  std::vector<std::pair<std::vector<GbPoly>, std::vector<GbPoly>>> expected;  // primary, prime
};

class Primary : public ::testing::TestWithParam<PrimaryCase> {};

TEST_P(Primary, ComponentsInOrderWithTheirPrimes) {
  const auto r = primary_decomposition(GetParam().in, O::Lex);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), GetParam().expected.size());
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_TRUE(same_set((*r)[i].primary.polys, basis_of(GetParam().expected[i].first)))
        << i << ::testing::PrintToString((*r)[i].primary.polys);
    EXPECT_TRUE(same_set((*r)[i].associated_prime.polys, basis_of(GetParam().expected[i].second)))
        << i;
  }
}

const GbPoly kX1 = P(1, {{1, {1}}});
const GbPoly kX = P(2, {{1, {1, 0}}}), kY = P(2, {{1, {0, 1}}});
GbPoly c2(long c) { return GbPoly::constant(c, 2); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Primary,
    ::testing::Values(
        PrimaryCase{"square", {P(1, {{1, {2}}})}, {{{P(1, {{1, {2}}})}, {kX1}}}},
        PrimaryCase{"two_roots",
                    {P(1, {{1, {2}}, {-1, {0}}})},
                    {{{P(1, {{1, {1}}, {-1, {0}}})}, {P(1, {{1, {1}}, {-1, {0}}})}},
                     {{P(1, {{1, {1}}, {1, {0}}})}, {P(1, {{1, {1}}, {1, {0}}})}}}},
        PrimaryCase{"xy", {P(2, {{1, {1, 1}}})}, {{{kY}, {kY}}, {{kX}, {kX}}}},
        PrimaryCase{"unit", {c2(5)}, {}}, PrimaryCase{"all_zero", {GbPoly(2)}, {{{}, {}}}},
        // Zero-dimensional ideals that neither variable nor first-variable rule splits.
        PrimaryCase{"split_on_a_later_variable",
                    {kX, P(2, {{1, {0, 2}}, {-1, {0, 0}}})},
                    {{{kX, kY.sub(c2(1))}, {kX, kY.sub(c2(1))}},
                     {{kX, kY.add(c2(1))}, {kX, kY.add(c2(1))}}}},
        PrimaryCase{"split_on_a_linear_form",
                    {P(2, {{1, {2, 0}}, {-2, {0, 0}}}), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                    // x + y has the minimal polynomial t^2 (t^2 - 8); FLINT lists t first.
                    {{{kX.add(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                      {kX.add(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})}},
                     {{kX.sub(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})},
                      {kX.sub(kY), P(2, {{1, {0, 2}}, {-2, {0, 0}}})}}}},
        // Positive dimension: the known limit, one non-primary component.
        PrimaryCase{"positive_dimension_limit",
                    {P(2, {{1, {2, 0}}, {-1, {0, 2}}})},
                    {{{P(2, {{1, {2, 0}}, {-1, {0, 2}}})}, {P(2, {{1, {2, 0}}, {-1, {0, 2}}})}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Primary, ZeroDimensionalComponentsArePrimaryAndIntersectBack) {
  // (x^2 - 1)^2 (x - 2), y - x^2: the components are the points x = 1, -1 (multiplicity 2) and 2.
  const GbPoly f =
      P(2, {{1, {5, 0}}, {-2, {4, 0}}, {-2, {3, 0}}, {4, {2, 0}}, {1, {1, 0}}, {-2, {0, 0}}});
  const GbPoly g = P(2, {{1, {0, 1}}, {-1, {2, 0}}});
  const auto r = primary_decomposition({f, g}, O::Lex);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  for (const auto& c : *r) {
    // One point each: the prime has a linear member in each variable.
    for (const auto& p : c.associated_prime.polys) EXPECT_EQ(p.max_total_degree(), 1u);
    EXPECT_EQ(c.associated_prime.polys.size(), 2u);
    // The ideal lies in each component.
    EXPECT_TRUE(c.primary.contains(f) && c.primary.contains(g));
  }
}

}  // namespace
