#include "core/integrate/risch/k_rational_integrate.hpp"
#include "core/field/multi_quadratic.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>
#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
using field::KPoly;
using field::NfElem;
using field::NumberField;

namespace {

using namespace nf_test;

const NfElem kOne = E({1});
const NfElem kAlpha = E({0, 1});

const NumberField kSqrt2{{Q(-2), Q(0), Q(1)}};                    // α² = 2
const NumberField kSqrt2Sqrt3{{Q(1), Q(0), Q(-10), Q(0), Q(1)}};  // α = √2 + √3
const ConstantFieldKind kQuadratic{ConstantFieldKind::Quadratic{kernel::ExprId(0), 2}};
const ConstantFieldKind kBiquadratic{
    ConstantFieldKind::Biquadratic{kernel::ExprId(0), kernel::ExprId(1), 2, 3}};

// d/dx(N/U) + Σ c/(x − r) equals num/den: the answer is an antiderivative.
void expect_antiderivative(const NumberField& K, const KRationalIntegral& r, const KPoly& num,
                           const KPoly& den) {
  const KPoly& n = r.rational_numerator;
  const KPoly& u = r.rational_denominator;
  KPoly lin_prod{kOne};
  for (const KLogTerm& t : r.log_terms)
    lin_prod = kpoly_mul(K, lin_prod, {nf_neg(K, t.root), kOne});
  const KPoly u2 = kpoly_mul(K, u, u);
  KPoly lhs = kpoly_mul(K,
                        kpoly_sub(K, kpoly_mul(K, kpoly_derivative(K, n), u),
                                  kpoly_mul(K, n, kpoly_derivative(K, u))),
                        lin_prod);
  for (const KLogTerm& t : r.log_terms) {
    const KPoly others = *kpoly_exact_quo(K, lin_prod, {nf_neg(K, t.root), kOne});
    lhs = kpoly_add(K, lhs, kpoly_scale(K, kpoly_mul(K, u2, others), t.coefficient));
  }
  const KPoly lhs_den = kpoly_mul(K, u2, lin_prod);
  EXPECT_TRUE(kpoly_eq(kpoly_mul(K, lhs, den), kpoly_mul(K, num, lhs_den)));
}

struct Case {
  std::string label;
  bool biquadratic;
  KPoly num, den;
  std::optional<KRationalIntegral> want;
};

KRationalIntegral logs_only(std::vector<KLogTerm> logs) { return {{}, {kOne}, std::move(logs)}; }

class KRationalIntegrateDriver : public ::testing::TestWithParam<Case> {};

TEST_P(KRationalIntegrateDriver, Integrates) {
  const Case& c = GetParam();
  const NumberField& K = c.biquadratic ? kSqrt2Sqrt3 : kSqrt2;
  const auto got =
      k_rational_integrate_driver(K, c.biquadratic ? kBiquadratic : kQuadratic, c.num, c.den);
  ASSERT_EQ(got.has_value(), c.want.has_value());
  if (!got) return;
  EXPECT_TRUE(kpoly_eq(got->rational_numerator, c.want->rational_numerator));
  EXPECT_TRUE(kpoly_eq(got->rational_denominator, c.want->rational_denominator));
  EXPECT_EQ(got->log_terms, c.want->log_terms);
  expect_antiderivative(K, *got, c.num, c.den);
}

const KPoly kXMinusAlpha{E({0, -1}), kOne};

INSTANTIATE_TEST_SUITE_P(
    Cases, KRationalIntegrateDriver,
    ::testing::Values(
        Case{"zero_denominator", false, {kOne}, {}, std::nullopt},
        Case{"polynomial_integrand", false, {kAlpha, kOne}, {kOne}, std::nullopt},
        Case{"zero_numerator", false, {}, kXMinusAlpha, std::nullopt},
        Case{"cancels_to_polynomial", false, {E({-2}), kZero, kOne}, kXMinusAlpha, std::nullopt},
        Case{"simple_pole", false, {kOne}, kXMinusAlpha, logs_only({{kOne, kAlpha}})},
        Case{"polynomial_part",
             false,
             {kZero, kZero, kOne},
             kXMinusAlpha,
             KRationalIntegral{{kZero, kAlpha, E({Q(1, 2)})}, {kOne}, {{E({2}), kAlpha}}}},
        Case{"x2_minus_2",
             false,
             {kOne},
             {E({-2}), kZero, kOne},
             logs_only({{E({0, Q(1, 4)}), kAlpha}, {E({0, Q(-1, 4)}), E({0, -1})}})},
        Case{"x2_minus_1",
             false,
             {kOne},
             {E({-1}), kZero, kOne},
             logs_only({{E({Q(1, 2)}), kOne}, {E({Q(-1, 2)}), E({-1})}})},
        Case{"x2_minus_3_minus_2alpha",
             false,
             {kOne},
             {E({-3, -2}), kZero, kOne},
             logs_only({{E({Q(-1, 2), Q(1, 2)}), E({1, 1})},
                        {E({Q(1, 2), Q(-1, 2)}), E({-1, -1})}})},
        Case{"x2_plus_1_has_no_roots_in_k", false, {kOne}, {E({1}), kZero, kOne}, std::nullopt},
        Case{"cubic_log_denominator", false, {kOne}, {kZero, E({-1}), kZero, kOne}, std::nullopt},
        Case{"double_pole",
             false,
             {kOne},
             {E({2}), E({0, -2}), kOne},
             KRationalIntegral{{E({-1})}, kXMinusAlpha, {}}},
        Case{"triple_pole_drops_zero_term",
             false,
             {kOne},
             {E({0, -2}), E({6}), E({0, -3}), kOne},
             KRationalIntegral{{E({Q(-1, 2)})}, {E({2}), E({0, -2}), kOne}, {}}},
        Case{"x_over_triple_pole_keeps_plain_product",
             false,
             {kZero, kOne},
             {E({0, -2}), E({6}), E({0, -3}), kOne},
             KRationalIntegral{
                 {E({-1}), E({0, Q(3, 2)}), E({-1})}, {E({0, -2}), E({6}), E({0, -3}), kOne}, {}}},
        Case{"mixed_multiplicities",
             false,
             {kZero, kOne},
             {kOne, E({-1}), E({-1}), kOne},
             KRationalIntegral{{E({Q(-1, 2)})},
                               {E({-1}), kOne},
                               {{E({Q(1, 4)}), kOne}, {E({Q(-1, 4)}), E({-1})}}}},
        Case{"biquadratic_simple_pole", true, {kOne}, kXMinusAlpha, logs_only({{kOne, kAlpha}})},
        Case{"biquadratic_quadratic_log_denominator",
             true,
             {kZero, kOne},
             {kOne, E({-1}), E({-1}), kOne},
             std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST(KRationalIntegrate, ReductionSplitsRationalAndLogParts) {
  // x/((x − 1)²(x + 1)): one rational term −1/2 over x − 1, log part (1/2)/(x² − 1).
  auto red = k_rational_integrate(kSqrt2, {kZero, kOne}, {kOne, E({-1}), E({-1}), kOne});
  ASSERT_TRUE(red);
  ASSERT_EQ(red->rational_terms.size(), 1u);
  EXPECT_EQ(red->rational_terms[0].numerator, KPoly{E({Q(-1, 2)})});
  EXPECT_EQ(red->rational_terms[0].denominator, (KPoly{E({-1}), kOne}));
  EXPECT_EQ(red->rational_terms[0].exponent, 1u);
  EXPECT_EQ(red->log_numerator, KPoly{E({Q(1, 2)})});
  EXPECT_EQ(red->log_denominator, (KPoly{E({-1}), kZero, kOne}));
}

TEST(KRationalIntegrate, RootsOfLowDegree) {
  EXPECT_EQ(kpoly_roots_low_degree(kSqrt2, {E({0, -3}), kOne}, kBiquadratic, 0),
            std::vector<NfElem>{E({0, 3})});
  EXPECT_EQ(kpoly_roots_low_degree(kSqrt2, {E({-2}), kZero, kOne}, kBiquadratic, 0), std::nullopt);
  EXPECT_EQ(kpoly_roots_low_degree(kSqrt2, {E({1}), E({2}), kOne}, kQuadratic, 2),
            std::nullopt);  // (x + 1)²: one double root
  // The kind says √3 but K is Q(√2): no wrong root comes back.
  EXPECT_EQ(kpoly_roots_low_degree(kSqrt2, {E({-3}), kZero, kOne}, kQuadratic, 3), std::nullopt);
  EXPECT_EQ(kpoly_eval(kSqrt2, {E({1}), kZero, kOne}, kAlpha), E({3}));
  EXPECT_EQ(kpoly_eval(kSqrt2, {}, kAlpha), kZero);
}

TEST(RationalSqrtExact, Cases) {
  EXPECT_EQ(field::rational_sqrt(Q(0)), Q(0));
  EXPECT_EQ(field::rational_sqrt(Q(4, 9)), Q(2, 3));
  EXPECT_EQ(field::rational_sqrt(Q(-4)), std::nullopt);
  EXPECT_EQ(field::rational_sqrt(Q(8)), std::nullopt);
  EXPECT_EQ(field::rational_sqrt(Q(1, 2)), std::nullopt);
  EXPECT_EQ(field::rational_sqrt(mpq_class(mpz_class(1) << 200)), mpq_class(mpz_class(1) << 100));
}

}  // namespace
}  // namespace corvenna::integrate::risch
