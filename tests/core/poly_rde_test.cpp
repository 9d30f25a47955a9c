#include "core/integrate/risch/poly_rde.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/fatal.hpp"
#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
namespace {

using namespace nf_test;

using field::KPoly;
using field::NfElem;
using field::NumberField;
using field::QPoly;

struct RdeCase {
  std::string label;
  std::int64_t k;
  QPoly a, b;
  std::optional<QPoly> y;
};

class SolvePolyRde : public ::testing::TestWithParam<RdeCase> {};

TEST_P(SolvePolyRde, Solves) {
  const RdeCase& c = GetParam();
  EXPECT_EQ(solve_poly_rde(c.k, c.a, c.b), c.y);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SolvePolyRde,
    ::testing::Values(
        RdeCase{"b_zero_even_with_k_zero", 0, {Q(1)}, {Q(0), Q(0)}, QPoly{}},
        RdeCase{
            "a_zero_is_antiderivative", 0, {Q(0), Q(0)}, {Q(1), Q(1)}, QPoly{Q(0), Q(1), Q(1, 2)}},
        RdeCase{"constant_solution", 2, {Q(0), Q(1)}, {Q(0), Q(2)}, QPoly{Q(1)}},
        RdeCase{"linear_solution", 1, {Q(1)}, {Q(0), Q(1)}, QPoly{Q(-1), Q(1)}},
        RdeCase{"low_coefficient_rejected_by_check", 2, {Q(0), Q(1)}, {Q(1), Q(2)}, std::nullopt},
        RdeCase{"degree_too_low", 1, {Q(0), Q(1)}, {Q(1)}, std::nullopt},
        RdeCase{"negative_k", -1, {Q(1)}, {Q(0), Q(-1)}, QPoly{Q(1), Q(1)}},
        RdeCase{"untrimmed_inputs", 1, {Q(1), Q(0)}, {Q(0), Q(1), Q(0), Q(0)}, QPoly{Q(-1), Q(1)}},
        // y = x² + x: y′ + 2x·y = 2x³ + 2x² + 2x + 1.
        RdeCase{"quadratic_times_linear",
                1,
                {Q(0), Q(2)},
                {Q(1), Q(2), Q(2), Q(2)},
                QPoly{Q(0), Q(1), Q(1)}}),
    [](const auto& info) { return info.param.label; });

TEST(SolvePolyRdeStops, KZeroIsACallerBug) {
  try {
    (void)solve_poly_rde(0, {Q(1)}, {Q(1)});
    FAIL() << "expected a stop";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "solve_poly_rde called with k=0: caller bug");
  }
  const NumberField K{{Q(-2), Q(0), Q(1)}};
  try {
    (void)solve_poly_rde_k(K, 0, {{Q(1)}}, {{Q(1)}});
    FAIL() << "expected a stop";
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "solve_poly_rde_k called with k=0: caller bug");
  }
}

// Over Q(α), α² = 2.
TEST(SolvePolyRdeK, SolvesOverNumberField) {
  const NumberField K{{Q(-2), Q(0), Q(1)}};
  const NfElem alpha{Q(0), Q(1)};
  // y′ + α·y = α·x + 1: y = x.
  EXPECT_EQ(solve_poly_rde_k(K, 1, {alpha}, {{Q(1)}, alpha}), (KPoly{{}, {Q(1)}}));
  // y′ + 2α·y = 2x has an irrational solution: check it by substitution.
  auto y = solve_poly_rde_k(K, 2, {alpha}, {{}, {Q(2)}});
  ASSERT_TRUE(y);
  EXPECT_TRUE(kpoly_eq(kpoly_add(K, kpoly_derivative(K, *y),
                                 kpoly_scale(K, kpoly_mul(K, {alpha}, *y), nf_from_int(K, 2))),
                       {{}, {Q(2)}}));
  // An unreduced coefficient of b (α² written out) is the same equation: y′ + y = 2 gives 2.
  EXPECT_EQ(solve_poly_rde_k(K, 1, {{Q(1)}}, {{Q(0), Q(0), Q(1)}}), KPoly{{Q(2)}});
  EXPECT_EQ(solve_poly_rde_k(K, 1, {{}, {Q(1)}}, {{Q(1)}}), std::nullopt);
  EXPECT_EQ(solve_poly_rde_k(K, 0, {}, {{Q(1)}}), (KPoly{{}, {Q(1)}}));
}

// Over α² = 1, k·lc(a) = α − 1 has no inverse: absent, not a division by zero.
TEST(SolvePolyRdeK, NonInvertibleLeadingTermIsAbsent) {
  const NumberField split{{Q(-1), Q(0), Q(1)}};
  EXPECT_EQ(solve_poly_rde_k(split, 1, {{Q(-1), Q(1)}}, {{Q(1)}}), std::nullopt);
}

}  // namespace
}  // namespace corvenna::integrate::risch
