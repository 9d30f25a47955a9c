#include "core/integrate/risch/rational_rde.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "tests/core/nf_fixtures.hpp"

namespace corvenna::integrate::risch {
namespace {

using namespace nf_test;

// y′ + f·y = g in Q(x), checked independently of the solver's own check.
bool solves_q(const QRdeSolution& y, const QPoly& fn, const QPoly& fd, const QPoly& gn,
              const QPoly& gd) {
  const RatFn yy = RatFn::make(y.first, y.second);
  const RatFn lhs = RatFn::add(RatFn::derivative(yy), RatFn::mul(RatFn::make(fn, fd), yy));
  return lhs == RatFn::make(gn, gd);
}

// The answer's normal form: den monic, coprime to num.
void expect_reduced(const QRdeSolution& y) {
  ASSERT_FALSE(poly::qpoly_trim(y.second).empty());
  EXPECT_EQ(y.second.back(), 1);
  EXPECT_TRUE(poly::qpoly_eq(poly::qpoly_gcd(y.first, y.second), poly::qpoly_one()) ||
              y.first.empty());
}

struct QRdeCase {
  std::string label;
  QPoly fn, fd, gn, gd;
  std::optional<QRdeSolution> y;
};

class SolveRationalRde : public ::testing::TestWithParam<QRdeCase> {};

TEST_P(SolveRationalRde, SolvesOrRefuses) {
  const QRdeCase& c = GetParam();
  const auto y = solve_rational_rde(c.fn, c.fd, c.gn, c.gd);
  ASSERT_EQ(y.has_value(), c.y.has_value());
  if (!y) return;
  EXPECT_EQ(*y, *c.y);
  expect_reduced(*y);
  EXPECT_TRUE(solves_q(*y, c.fn, c.fd, c.gn, c.gd));
}

const QPoly kOne{Q(1)}, kX{Q(0), Q(1)}, kX2{Q(0), Q(0), Q(1)};

INSTANTIATE_TEST_SUITE_P(
    Cases, SolveRationalRde,
    ::testing::Values(
        QRdeCase{"inverse_square", {}, kOne, kOne, kX2, QRdeSolution{{Q(-1)}, kX}},
        QRdeCase{"one_over_x_needs_a_log", {}, kOne, kOne, kX, std::nullopt},
        QRdeCase{"f_one", kOne, kOne, kOne, kOne, QRdeSolution{kOne, kOne}},
        QRdeCase{"f_over_x", kOne, kX, kOne, kOne, QRdeSolution{{Q(0), Q(1, 2)}, kOne}},
        QRdeCase{"homogeneous_gives_zero", kOne, kX, {}, kOne, QRdeSolution{{}, kOne}},
        QRdeCase{"zero_f_den_refused_even_for_zero_g", kOne, {Q(0)}, {}, kOne, std::nullopt},
        QRdeCase{"zero_g_den", kOne, kX, kOne, {Q(0), Q(0)}, std::nullopt},
        // 2x/2 is the polynomial x: y′ + x·y = x has y = 1.
        QRdeCase{"constant_f_den", {Q(0), Q(2)}, {Q(2)}, kX, kOne, QRdeSolution{kOne, kOne}},
        // (x² − 1)/(x − 1) = x + 1: y = x²/2 + x.
        QRdeCase{"unreduced_g", {}, kOne, {Q(-1), Q(0), Q(1)}, {Q(-1), Q(1)},
                 QRdeSolution{{Q(0), Q(1), Q(1, 2)}, kOne}},
        // y = 1/(x + 1) for y′ + y/x = 1/(x(x + 1)²): f and g share no denominator.
        QRdeCase{"denominator_from_g", kOne, kX, kOne, {Q(0), Q(1), Q(2), Q(1)},
                 QRdeSolution{kOne, {Q(1), Q(1)}}},
        // y′ + y/x = 1/x² would need log(x)/x.
        QRdeCase{"no_rational_solution", kOne, kX, kOne, kX2, std::nullopt}),
    [](const auto& info) { return info.param.label; });

TEST(SolveRationalRdePoly, MatchesGeneralEntryOnPolynomialF) {
  // y = x + 1/x: y′ + x·y = (x⁴ + 2x² − 1)/x².
  const QPoly gn{Q(-1), Q(0), Q(2), Q(0), Q(1)};
  const auto y = solve_rational_rde_poly(kX, gn, kX2);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(*y, (QRdeSolution{{Q(1), Q(0), Q(1)}, kX}));
  EXPECT_TRUE(solves_q(*y, kX, kOne, gn, kX2));
  EXPECT_EQ(solve_rational_rde(kX, kOne, gn, kX2), y);
  EXPECT_EQ(solve_rational_rde_poly(kX, {}, {}), (QRdeSolution{{}, kOne}));
  EXPECT_EQ(solve_rational_rde_poly(kX, kOne, {}), std::nullopt);
}

TEST(SolveRationalRde, PastTheSystemLimitIsAbsent) {
  // y′ = p with deg p = 4096 has the solution ∫p, but its system passes kMaxRdeSystemCells.
  QPoly p(4097);
  p.back() = 1;
  EXPECT_EQ(solve_rational_rde({}, kOne, p, kOne), std::nullopt);
  QPoly small(65);
  small.back() = 65;
  QPoly expect(66);
  expect.back() = 1;
  EXPECT_EQ(solve_rational_rde({}, kOne, small, kOne), (QRdeSolution{expect, kOne}));
}

TEST(SolveLinearSystemQ, PivotsFreeUnknownsAndInconsistency) {
  using Rows = std::vector<std::vector<mpq_class>>;
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(0)}, {Q(0), Q(0)}}, {Q(0), Q(0)}, 2),
            (std::vector<mpq_class>{Q(0), Q(0)}));
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(0)}}, {Q(1)}, 2), std::nullopt);
  // x0 + x1 = 3 with x1 free gives x0 = 3, x1 = 0; the second row needs the first swapped down.
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(1), Q(1)}, {Q(0), Q(0)}}, {Q(3), Q(0)}, 2),
            (std::vector<mpq_class>{Q(3), Q(0)}));
  EXPECT_EQ(solve_linear_system_q(Rows{{Q(0), Q(2)}, {Q(1), Q(1)}}, {Q(4), Q(3)}, 2),
            (std::vector<mpq_class>{Q(1), Q(2)}));
  EXPECT_THROW((void)solve_linear_system_q(Rows{{Q(1)}}, {Q(1)}, 2), FatalError);
}

}  // namespace
}  // namespace corvenna::integrate::risch
