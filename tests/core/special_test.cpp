#include "core/primitive/special.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace corvenna::primitive;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kHalfPi = 1.5707963267948966;

// A named value: expected (absent when nullopt) within tol (0 for an exact match).
struct Case {
  std::string name;
  std::function<std::optional<double>()> value;
  std::optional<double> expected;
  double tol;
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::optional<double> got = c.value();
    if (!c.expected) {
      EXPECT_FALSE(got) << c.name << " = " << *got;
      continue;
    }
    ASSERT_TRUE(got) << c.name << " is absent";
    if (c.tol == 0) {
      EXPECT_EQ(*got, *c.expected) << c.name;
    } else {
      EXPECT_NEAR(*got, *c.expected, c.tol) << c.name;
    }
  }
}

TEST(SpecialNumerics, CompleteEllipticIntegrals) {
  run({
      {"K(0)", [] { return elliptic_k_f64(0.0); }, kHalfPi, 0},
      {"E(0)", [] { return elliptic_e_f64(0.0); }, kHalfPi, 0},
      {"K(0.5)", [] { return elliptic_k_f64(0.5); }, 1.8540746773013719, 1e-14},
      {"E(0.5)", [] { return elliptic_e_f64(0.5); }, 1.3506438810476755, 1e-14},
      {"K(-3)", [] { return elliptic_k_f64(-3.0); }, 1.0782578237498217, 1e-14},
      {"K(1)", [] { return elliptic_k_f64(1.0); }, std::nullopt, 0},
      {"K(2)", [] { return elliptic_k_f64(2.0); }, std::nullopt, 0},
      {"E(1)", [] { return elliptic_e_f64(1.0); }, 1.0, 0},
      {"E(1 + 2^-52)", [] { return elliptic_e_f64(1.0 + 0x1p-52); }, 1.0, 0},
      {"E(1.5)", [] { return elliptic_e_f64(1.5); }, std::nullopt, 0},
  });
  const std::optional<double> k_nan = elliptic_k_f64(kNan);
  ASSERT_TRUE(k_nan);
  EXPECT_TRUE(std::isnan(*k_nan));
}

TEST(SpecialNumerics, IncompleteEllipticIntegrals) {
  run({
      {"F(0, 3)", [] { return elliptic_f_f64(0.0, 3.0); }, 0.0, 0},
      {"F(0, 0.7)", [] { return elliptic_f_f64(0.0, 0.7); }, 0.0, 0},
      {"E(0, -5)", [] { return elliptic_e_f64(0.0, -5.0); }, 0.0, 0},
      {"Pi(2, 0, 0.5)", [] { return elliptic_pi_f64(2.0, 0.0, 0.5); }, 0.0, 0},
      {"F(pi/2, 0.5)", [] { return elliptic_f_f64(kHalfPi, 0.5); }, *elliptic_k_f64(0.5), 1e-13},
      {"E(pi/2, 0.5)", [] { return elliptic_e_f64(kHalfPi, 0.5); }, *elliptic_e_f64(0.5), 1e-13},
      {"F(0.5, 0.3)", [] { return elliptic_f_f64(0.5, 0.3); }, 0.506140212, 1e-9},
      {"F(-0.5, 0.3)", [] { return elliptic_f_f64(-0.5, 0.3); }, -0.506140212, 1e-9},
      {"E(1, -2)", [] { return elliptic_e_f64(1.0, -2.0); }, 1.230394817, 1e-9},
      {"Pi(0.2, 0.3, 0.4)", [] { return elliptic_pi_f64(0.2, 0.3, 0.4); }, 0.303602369060078, 1e-9},
      // 2 sin^2(1) is about 1.42: the integrand turns complex on the way.
      {"F(1, 2)", [] { return elliptic_f_f64(1.0, 2.0); }, std::nullopt, 0},
      {"F(pi/2, 1)", [] { return elliptic_f_f64(kHalfPi, 1.0); }, std::nullopt, 0},
      // The path [0, 4] passes pi/2, where sin^2 is 1, although both ends have sin^2 < 0.6.
      {"F(4, 0.999)", [] { return elliptic_f_f64(4.0, 0.999); }, 10.6707579631023, 1e-8},
      {"F(4, 1.1)", [] { return elliptic_f_f64(4.0, 1.1); }, std::nullopt, 0},
      {"F(nan, 0.5)", [] { return elliptic_f_f64(kNan, 0.5); }, std::nullopt, 0},
      {"F(1, nan)", [] { return elliptic_f_f64(1.0, kNan); }, std::nullopt, 0},
      // 1 - n sin^2 is exactly 0 at phi = pi/2 for n = 1.
      {"Pi(1, pi/2, 0)", [] { return elliptic_pi_f64(1.0, kHalfPi, 0.0); }, std::nullopt, 0},
  });
}

// Fixed fault: with 1 - n sin^2 theta crossing 0 inside the path (n is not checked) the Simpson
// recursion refines around the pole down to depth 50 on a wide front, 2^50 pieces in all; the
// call now answers absent once it has used its sample budget.
TEST(SpecialNumerics, SimpsonRunawayAnswersAbsent) {
  EXPECT_FALSE(elliptic_pi_f64(2.0, 1.0, 0.3, 1'000'000));
  EXPECT_FALSE(elliptic_f_f64(10.0, 0.999999, 1'000'000));
  // The same budget is ample for ordinary arguments.
  EXPECT_TRUE(elliptic_f_f64(100.0, 0.5, 1'000'000));
  EXPECT_TRUE(elliptic_pi_f64(0.2, 0.3, 0.4, 1'000'000));
}

TEST(SpecialNumerics, ErrorFunctionAndGamma) {
  run({
      {"erf(1)", [] { return erf_f64(1.0); }, 0.84270069, 1e-7},
      {"erf(0)", [] { return erf_f64(0.0); }, 1e-9, 1e-9},
      {"erfc(0)", [] { return erfc_f64(0.0); }, 0.999999999, 1e-9},
      {"erfc(2)", [] { return erfc_f64(2.0); }, 0.004677735, 2e-7},
      {"gamma(5)", [] { return gamma_f64(5.0); }, 24.0, 1e-11},
      {"gamma(0.5)", [] { return gamma_f64(0.5); }, 1.772453851, 1e-9},
      {"gamma(-0.5)", [] { return gamma_f64(-0.5); }, -3.544907702, 1e-9},
      {"gamma(0)", [] { return gamma_f64(0.0); }, kInf, 0},
  });
  for (double x : {0.1, 0.5, 1.0, 2.5, 4.0}) EXPECT_EQ(erf_f64(-x), -erf_f64(x)) << x;
  EXPECT_EQ(erf_f64(-0.0), erf_f64(0.0));
  EXPECT_TRUE(std::isnan(erf_f64(kNan)));
  EXPECT_TRUE(std::isnan(gamma_f64(kNan)));
  EXPECT_GT(std::fabs(gamma_f64(-1.0)), 1e14);
}

TEST(SpecialNumerics, PiecewiseRules) {
  run({
      {"heaviside(0)", [] { return heaviside_f64(0.0); }, 0.5, 0},
      {"heaviside(-0)", [] { return heaviside_f64(-0.0); }, 0.5, 0},
      {"heaviside(nan)", [] { return heaviside_f64(kNan); }, 0.5, 0},
      {"heaviside(-3)", [] { return heaviside_f64(-3.0); }, 0.0, 0},
      {"heaviside(2)", [] { return heaviside_f64(2.0); }, 1.0, 0},
      {"sign(-0)", [] { return sign_f64(-0.0); }, 0.0, 0},
      {"sign(nan)", [] { return sign_f64(kNan); }, 0.0, 0},
      {"sign(-2)", [] { return sign_f64(-2.0); }, -1.0, 0},
      {"sign(7)", [] { return sign_f64(7.0); }, 1.0, 0},
      {"round(2.5)", [] { return round_f64(2.5); }, 3.0, 0},
      {"round(-2.5)", [] { return round_f64(-2.5); }, -3.0, 0},
      {"round(-2.4)", [] { return round_f64(-2.4); }, -2.0, 0},
      {"max(nan, 1)", [] { return max_f64(kNan, 1.0); }, 1.0, 0},
      {"max(1, nan)", [] { return max_f64(1.0, kNan); }, 1.0, 0},
      {"min(nan, 1)", [] { return min_f64(kNan, 1.0); }, 1.0, 0},
      {"min(2, -1)", [] { return min_f64(2.0, -1.0); }, -1.0, 0},
      {"max(2, -1)", [] { return max_f64(2.0, -1.0); }, 2.0, 0},
  });
  EXPECT_TRUE(std::isnan(max_f64(kNan, kNan)));
  EXPECT_TRUE(std::isnan(min_f64(kNan, kNan)));
}

}  // namespace
