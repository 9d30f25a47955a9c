#include "core/solver/homotopy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/parse/parse.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna;
using kernel::ExprId;
using poly::groebner::GbPoly;
using poly::groebner::fixtures::P;
using solver::Complex64;
using solver::HomotopyError;
using solver::HomotopyOpts;

class HomotopySolveTest : public ::testing::Test {
 protected:
  std::vector<ExprId> exprs(std::initializer_list<const char*> texts) {
    std::vector<ExprId> v;
    for (const char* t : texts) {
      auto e = parse::parse_expr(t, pool, names);
      EXPECT_TRUE(e.has_value()) << t;
      v.push_back(*e);
    }
    return v;
  }
  auto solve(std::initializer_list<const char*> eqs, std::initializer_list<const char*> vars,
             const HomotopyOpts& opts = {}) {
    return solver::homotopy_solve(exprs(eqs), exprs(vars), pool, opts);
  }
  kernel::ExprPool pool;
  parse::NameMap names;
};

// ---- gamma, evaluation, linear algebra ---------------------------------------------------------

TEST(Homotopy, GammaFromSeed) {
  EXPECT_EQ(solver::gamma_angle(31415926535897ull), 0.9402557798756768);
  const Complex64 g = solver::gamma_from_seed(std::nullopt);
  EXPECT_EQ(g.re, 0.5895814486298746);
  EXPECT_EQ(g.im, 0.8077089298946116);
  EXPECT_EQ(solver::gamma_from_seed(31415926535897ull), g);
  EXPECT_NE(solver::gamma_from_seed(7), g);
}

TEST(Homotopy, PartialDerivative) {
  const GbPoly p = P(3, {{3, {2, 1, 0}}});  // 3x^2 y
  EXPECT_EQ(solver::poly_partial_derivative(p, 0), P(3, {{6, {1, 1, 0}}}));
  EXPECT_EQ(solver::poly_partial_derivative(p, 1), P(3, {{3, {2, 0, 0}}}));
  EXPECT_TRUE(solver::poly_partial_derivative(p, 2).is_zero());
  EXPECT_EQ(solver::poly_partial_derivative(p, 2).n_vars, 3u);
}

TEST(Homotopy, CompiledEvaluationIsBitIdentical) {
  const std::vector<GbPoly> polys{
      P(2, {{1, 3, {5, 2}}, {-7, {0, 3}}, {2, {1, 1}}, {-1, 10, {0, 0}}}),
      P(2, {{4, {13, 0}}, {1, 7, {2, 9}}, {5, {0, 1}}}),
  };
  const solver::CompiledSystem f(polys);
  const std::vector<std::vector<Complex64>> points{
      {{0.3, -1.7}, {2.5, 0.25}}, {{-1.1, 0.0}, {0.9, 1e-3}}, {{1e3, 1e-3}, {-2.0, 3.0}}};
  std::vector<Complex64> v(2), jac(4);
  for (const auto& x : points) {
    f.eval(x, v);
    f.jacobian(x, jac);
    const auto j = solver::complex_jacobian(polys, 2, x);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(v[i], solver::eval_poly_complex(polys[i], x));
      for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(jac[i * 2 + k], j[i][k]);
    }
  }
}

TEST(Homotopy, LinearSolversRefuseTinyPivots) {
  using CM = solver::ComplexMatrix;
  EXPECT_FALSE(solver::solve_linear_complex(CM{{{1e-19, 0}}}, {{1, 0}}));
  EXPECT_FALSE(solver::solve_linear_complex(CM{{{1e-16, 0}}}, {{1, 0}}));  // |w|^2 below 1e-30
  auto c = solver::solve_linear_complex(CM{{{1e-14, 0}}}, {{1, 0}});
  ASSERT_TRUE(c);
  EXPECT_NEAR((*c)[0].re, 1e14, 1.0);
  EXPECT_FALSE(solver::solve_linear_real({{1e-19}}, {1.0}));
  ASSERT_TRUE(solver::solve_linear_real({{1e-17}}, {1.0}));
  // Pivoting: the first column's zero needs a row swap; the answer of [[0, 2], [4, 1]] y = [2, 9].
  auto r = solver::solve_linear_real({{0.0, 2.0}, {4.0, 1.0}}, {2.0, 9.0});
  ASSERT_TRUE(r);
  EXPECT_DOUBLE_EQ((*r)[0], 2.0);
  EXPECT_DOUBLE_EQ((*r)[1], 1.0);
  auto z = solver::solve_linear_complex(CM{{{0, 0}, {0, 1}}, {{2, 0}, {1, 0}}}, {{0, 2}, {4, 0}});
  ASSERT_TRUE(z);
  EXPECT_NEAR((*z)[0].re, 1.0, 1e-15);
  EXPECT_NEAR((*z)[1].re, 2.0, 1e-15);
}

// ---- path tracking -----------------------------------------------------------------------------

TEST(Homotopy, CleanPathTakesFiftySteps) {
  const std::vector<GbPoly> target{P(1, {{1, {2}}, {-2, {0}}})};  // x^2 - 2
  const std::vector<std::uint32_t> degrees{2};
  const solver::CompiledSystem f(target);
  const solver::Homotopy h = solver::TotalDegreeHomotopy{&f, degrees, {1.0, 0.0}};
  const auto out = solver::track_path(h, {{1.0, 0.0}}, HomotopyOpts{});
  ASSERT_TRUE(out.end) << out.end.error().message();
  EXPECT_EQ(out.steps, 50u);
  EXPECT_EQ(out.t, 1.0);
  EXPECT_NEAR((*out.end)[0].re, std::sqrt(2.0), 1e-9);
}

TEST(Homotopy, SingularPredictorFailsWithoutCountingSteps) {
  // H = x^2 at every t: the Jacobian at the start x = 0 is 0 at every step length.
  const std::vector<GbPoly> sq{P(1, {{1, {2}}})};
  const solver::CompiledSystem f(sq);
  const solver::Homotopy h = solver::LinearHomotopy{&f, &f};
  const auto out = solver::track_path(h, {{0.0, 0.0}}, HomotopyOpts{});
  ASSERT_FALSE(out.end);
  EXPECT_EQ(out.end.error(), HomotopyError::singular_jacobian());
  EXPECT_EQ(out.steps, 0u);
  EXPECT_EQ(out.t, 0.0);
}

TEST(Homotopy, StepBudgetAndCorrectorFailures) {
  const std::vector<GbPoly> target{P(1, {{1, {2}}, {-2, {0}}})};
  const std::vector<std::uint32_t> degrees{2};
  const solver::CompiledSystem f(target);
  const solver::Homotopy h = solver::TotalDegreeHomotopy{&f, degrees, {1.0, 0.0}};
  HomotopyOpts few;
  few.max_tracker_steps = 10;
  const auto out = solver::track_path(h, {{1.0, 0.0}}, few);
  ASSERT_FALSE(out.end);
  EXPECT_EQ(out.end.error().message(), "path tracker failed: max_tracker_steps");
  EXPECT_EQ(out.steps, 11u);

  // A nonzero constant: at t = 1 nothing can drive the residual below the tolerance.
  const std::vector<GbPoly> three{P(1, {{3, {0}}})};
  const std::vector<std::uint32_t> one{1};
  const solver::CompiledSystem c(three);
  const auto bad = solver::track_path(solver::TotalDegreeHomotopy{&c, one, {1.0, 0.0}},
                                      {{1.0, 0.0}}, HomotopyOpts{});
  EXPECT_FALSE(bad.end);
}

// ---- endpoints and certification ---------------------------------------------------------------

TEST(Homotopy, NewtonRefine) {
  const std::vector<GbPoly> sys{P(1, {{1, {2}}, {-2, {0}}})};
  const solver::CompiledSystem f(sys);
  EXPECT_EQ(solver::homotopy_newton_refine(f, {100.0}, 1e-12, 0), (std::vector<double>{100.0}));
  EXPECT_FALSE(solver::homotopy_newton_refine(f, {0.0}, 1e-12, 48));
  auto r = solver::homotopy_newton_refine(f, {1.4}, 1e-12, 48);
  ASSERT_TRUE(r);
  EXPECT_LE(std::fabs((*r)[0] - std::sqrt(2.0)), 1e-12 / 2.8);
}

// 6 - 3x^2 - 5x^5y^4 - 8x^7y^3, -3 - 8y^6 - 6xy^7 near its root (0.37663..., -3.54083...): the
// rounding of the y^7 terms (about 1.8e-12) exceeds the tolerance and no step lowers it, but the
// full Newton step is below the last bits of the point, so the point is kept, not dropped.
TEST(Homotopy, NewtonRefineKeepsAPointAtTheRoundingFloor) {
  const std::vector<GbPoly> sys{
      P(2, {{6, {0, 0}}, {-3, {2, 0}}, {-5, {5, 4}}, {-8, {7, 3}}}),
      P(2, {{-3, {0, 0}}, {-8, {0, 6}}, {-6, {1, 7}}})};
  const solver::CompiledSystem f(sys);
  auto r = solver::homotopy_newton_refine(f, {0.37663105281840481, -3.5408313624545324}, 1e-12, 48);
  ASSERT_TRUE(r);
  // The root at 40 digits (mpmath): 0.37663105281840482844..., -3.54083136245453184162...
  EXPECT_NEAR((*r)[0], 0.3766310528184048284, 1e-14);
  EXPECT_NEAR((*r)[1], -3.5408313624545318416, 1e-13);
}

TEST(Homotopy, CertifyEndpoint) {
  // Double root (x - 1)^2 at 1: singular, no alpha.
  const std::vector<GbPoly> dbl{P(1, {{1, {2}}, {-2, {1}}, {1, {0}}})};
  auto c = solver::certify_endpoint(dbl, std::vector<double>{1.0}, 128);
  EXPECT_FALSE(c.smale_alpha);
  EXPECT_FALSE(c.smale_certified);
  EXPECT_EQ(c.max_residual, 0.0);
  ASSERT_EQ(c.enclosures.size(), 1u);
  EXPECT_EQ(c.enclosures[0].rad(), 1e-6);

  // A linear system: no curvature, alpha 0, and the radius covers the proven distance 2 beta.
  const std::vector<GbPoly> lin{P(2, {{1, {1, 0}}, {1, {0, 1}}, {-3, {0, 0}}}),
                                P(2, {{1, {1, 0}}, {-1, {0, 1}}, {-1, {0, 0}}})};
  c = solver::certify_endpoint(lin, std::vector<double>{2.001, 1.0}, 64);
  ASSERT_TRUE(c.smale_alpha);
  EXPECT_EQ(*c.smale_alpha, 0.0);
  EXPECT_TRUE(c.smale_certified);
  ASSERT_TRUE(c.proven_radius);
  EXPECT_GE(c.radius, *c.proven_radius);
  EXPECT_TRUE(c.enclosures[0].contains(2.0));
  EXPECT_TRUE(c.enclosures[1].contains(1.0));
  EXPECT_EQ(c.enclosures[0].prec(), 64u);

  // x - 10^400 at 0: alpha is 0, but the proven distance 2 * 10^400 has no double.
  GbPoly far = P(1, {{1, {1}}});
  far = far.sub(GbPoly::constant(mpq_class(mpz_class("1" + std::string(400, '0'))), 1));
  EXPECT_FALSE(solver::rigorous_alpha_radius(std::vector<GbPoly>{far}, std::vector<double>{0.0}));
  EXPECT_EQ(solver::rigorous_alpha_radius(std::vector<GbPoly>{P(1, {{1, {1}}, {-3, {0}}})},
                                          std::vector<double>{3.0}),
            0.0);
}

// The double estimate reads only second derivatives: for x + 10^6 x^3 - 1/100 at 0 they vanish,
// so it gives alpha 0, while the cubic term makes the true alpha about 10. Not certified.
TEST(Homotopy, AlphaEstimateAloneDoesNotCertify) {
  const std::vector<GbPoly> sys{P(1, {{1, {1}}, {1000000, {3}}, {-1, 100, {0}}})};
  auto c = solver::certify_endpoint(sys, std::vector<double>{0.0}, 128);
  ASSERT_TRUE(c.smale_alpha);
  EXPECT_LT(*c.smale_alpha, 0.125);
  EXPECT_FALSE(c.smale_certified);
  EXPECT_FALSE(c.proven_radius);
  EXPECT_EQ(c.enclosures[0].rad(), 1e-6);
}

TEST(Homotopy, OptionChecks) {
  HomotopyOpts o;
  EXPECT_FALSE(solver::check_homotopy_opts(o));
  o.certify_prec_bits = 0;
  EXPECT_TRUE(solver::check_homotopy_opts(o));
  o.certify_prec_bits = ball::ArbBall::kMaxPrecision;
  EXPECT_FALSE(solver::check_homotopy_opts(o));
  if (ball::ArbBall::kMaxPrecision < std::numeric_limits<std::uint32_t>::max()) {
    o.certify_prec_bits = ball::ArbBall::kMaxPrecision + 1;
    EXPECT_TRUE(solver::check_homotopy_opts(o));
  }
  o = {};
  o.dt_min = 0.0;
  EXPECT_TRUE(solver::check_homotopy_opts(o));
}

// ---- the solve ---------------------------------------------------------------------------------

TEST_F(HomotopySolveTest, SquareRootsOfTwo) {
  auto r = solve({"x^2 - 2"}, {"x"});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_NEAR((*r)[0].coordinates[0], -std::sqrt(2.0), 1e-12);
  EXPECT_NEAR((*r)[1].coordinates[0], std::sqrt(2.0), 1e-12);
  for (const auto& s : *r) {
    EXPECT_TRUE(s.smale_certified);
    EXPECT_EQ(s.enclosures[0].rad(), 1e-12);
    EXPECT_EQ(s.enclosures[0].prec(), 128u);
    EXPECT_LT(s.max_residual, 1e-14);
  }
  HomotopyOpts no_seed;
  no_seed.gamma_angle_seed.reset();
  auto same = solve({"x^2 - 2"}, {"x"}, no_seed);
  ASSERT_TRUE(same);
  EXPECT_EQ((*same)[0].coordinates, (*r)[0].coordinates);
  EXPECT_EQ((*same)[1].coordinates, (*r)[1].coordinates);
}

TEST_F(HomotopySolveTest, NoRealSolutions) {
  for (const char* eq : {"x^2 + 1", "3"}) {
    auto r = solve({eq}, {"x"});
    ASSERT_TRUE(r) << eq;
    EXPECT_TRUE(r->empty()) << eq;
  }
}

TEST_F(HomotopySolveTest, DoubleRootIsReportedOnce) {
  auto r = solve({"(x - 1)^2"}, {"x"});
  ASSERT_TRUE(r);
  ASSERT_LE(r->size(), 1u);
  for (const auto& s : *r) EXPECT_NEAR(s.coordinates[0], 1.0, 1e-5);
}

// With a wide dedup_tol the roots 1 and 11/10 lie within it, but both are proven and their
// enclosures are disjoint: two solutions. The double root stays one.
TEST_F(HomotopySolveTest, CloseCertifiedRootsBothStay) {
  HomotopyOpts wide;
  wide.dedup_tol = 0.5;
  auto r = solve({"(x - 1)*(x - 11/10)"}, {"x"}, wide);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_NEAR((*r)[0].coordinates[0], 1.0, 1e-12);
  EXPECT_NEAR((*r)[1].coordinates[0], 1.1, 1e-12);
  EXPECT_TRUE((*r)[0].smale_certified && (*r)[1].smale_certified);
  auto d = solve({"(x - 1)^2"}, {"x"}, wide);
  ASSERT_TRUE(d);
  EXPECT_LE(d->size(), 1u);
}

TEST_F(HomotopySolveTest, Errors) {
  auto count = solve({"x + y", "x - y"}, {"x", "y", "z"});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), HomotopyError::from_solver(solver::SolverError::equation_count()));
  auto trig = solve({"sin(x)"}, {"x"});
  ASSERT_FALSE(trig);
  EXPECT_EQ(trig.error().kind, HomotopyError::Kind::Solver);
  EXPECT_TRUE(trig.error().message().starts_with("not a polynomial: "));
  auto big = solve({"x^30 - 1", "y^30 - 1", "z^30 - 1"}, {"x", "y", "z"});
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(),
            "B\u00e9zout path budget 27000 exceeds HomotopyOpts::max_bezout_paths \u2014 use "
            "mixed-volume starts for large sparse systems");
}

TEST_F(HomotopySolveTest, BudgetEqualToPathCountIsAllowed) {
  HomotopyOpts o;
  o.max_bezout_paths = 27000;
  auto r = solve({"x^30 - 1", "y^30 - 1", "z^30 - 1"}, {"x", "y", "z"}, o);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 8u);
  // Sorted: (-1, -1, -1) first, (1, 1, 1) last.
  EXPECT_NEAR(r->front().coordinates[0], -1.0, 1e-12);
  EXPECT_NEAR(r->back().coordinates[2], 1.0, 1e-12);
  for (const auto& s : *r) EXPECT_TRUE(s.smale_certified);
}

TEST_F(HomotopySolveTest, PolyhedralStartReachesTheRoots) {
  auto one = solve({"x*y - 1", "x*y + x - 2"}, {"x", "y"});
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_NEAR((*one)[0].coordinates[0], 1.0, 1e-12);
  EXPECT_NEAR((*one)[0].coordinates[1], 1.0, 1e-12);
  // (x - 1)(y - 2) = 0 with x y = 3: (1, 3) and (3/2, 2), mixed volume 2 below 4.
  auto two = solve({"x*y - 2*x - y + 2", "x*y - 3"}, {"x", "y"});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_NEAR((*two)[0].coordinates[1], 3.0, 1e-12);
  EXPECT_NEAR((*two)[1].coordinates[0], 1.5, 1e-12);
}

// (x + 1)(y + 1) = 0 and (x + 1)(y + 1) + 1 = 0 have no common root although the mixed volume
// promises 2: the binomial starts cannot reach two endpoints, so the solve starts again from the
// total degree, which needs 4 paths.
TEST_F(HomotopySolveTest, PolyhedralShortfallFallsBackToTotalDegree) {
  const auto eqs = {"x*y + x + y + 1", "x*y + x + y + 2"};
  auto none = solve(eqs, {"x", "y"});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  HomotopyOpts tight;
  tight.max_bezout_paths = 2;
  auto refused = solve(eqs, {"x", "y"}, tight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), HomotopyError::bezout_budget(4));
}

// Katsura-4 has 12 real roots among its 16. With the fixed step control two paths from the
// default gamma end on the root at a = 0.5714 and the one at a = 0.2807 is missed; the repeat on
// a regular root shows the jump, and tracking those paths again with shorter steps finds it.
TEST_F(HomotopySolveTest, JumpedPathsAreTrackedAgain) {
  auto r = solve({"a + 2*b + 2*c + 2*d + 2*e - 1", "a^2 - a + 2*b^2 + 2*c^2 + 2*d^2 + 2*e^2",
                  "2*a*b + 2*b*c - b + 2*c*d + 2*d*e", "2*a*c + b^2 + 2*b*d - c + 2*c*e",
                  "2*a*d + 2*b*c + 2*b*e - d"},
                 {"a", "b", "c", "d", "e"});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 12u);
  bool found = false;
  for (const auto& s : *r) found = found || std::fabs(s.coordinates[0] - 0.2807286868968) < 1e-9;
  EXPECT_TRUE(found);
  for (const auto& s : *r) EXPECT_TRUE(s.smale_certified);
}

// Paths that the plain tracker gives up or ends badly are tracked again: in projective
// coordinates for a root of large modulus and with the Cauchy end game for double roots. The
// roots below substitute into the equations, and no path counts as lost.
TEST_F(HomotopySolveTest, FailedPathsAreTrackedAgain) {
  auto quartic = solver::homotopy_solve_report(exprs({"(x^2 - 2)^2"}), exprs({"x"}), pool, {});
  ASSERT_TRUE(quartic);
  EXPECT_EQ(quartic->paths, 4u);
  EXPECT_EQ(quartic->lost, 0u);
  ASSERT_EQ(quartic->solutions.size(), 2u);
  EXPECT_NEAR(quartic->solutions[0].coordinates[0], -std::sqrt(2.0), 1e-7);
  EXPECT_NEAR(quartic->solutions[1].coordinates[0], std::sqrt(2.0), 1e-7);

  auto large = solver::homotopy_solve_report(
      exprs({"2*x^2 - 5*x*y - 5*x - 5*y^2 - 5", "-4*x^2 + x*y - 2*x + 3*y^2 + 4*y + 4"}),
      exprs({"x", "y"}), pool, {});
  ASSERT_TRUE(large);
  EXPECT_EQ(large->lost, 0u);
  bool found = false;
  for (const auto& s : large->solutions) {
    const double x = s.coordinates[0], y = s.coordinates[1];
    if (std::fabs(x + 61.2826377) > 1e-6 || std::fabs(y - 80.6552942) > 1e-6) continue;
    found = true;
    EXPECT_TRUE(s.smale_certified);
    EXPECT_LT(std::fabs(2 * x * x - 5 * x * y - 5 * x - 5 * y * y - 5), 1e-8);
  }
  EXPECT_TRUE(found);

  auto flat = solver::homotopy_solve_report(exprs({"x^2", "y - 1"}), exprs({"x", "y"}), pool, {});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->lost, 0u);
  ASSERT_EQ(flat->solutions.size(), 1u);
  EXPECT_NEAR(flat->solutions[0].coordinates[0], 0.0, 1e-7);
  EXPECT_NEAR(flat->solutions[0].coordinates[1], 1.0, 1e-12);
}

// A path to infinity is not lost: the constant equation has no root and nothing is missing.
TEST_F(HomotopySolveTest, PathToInfinityIsNotLost) {
  auto r = solver::homotopy_solve_report(exprs({"3"}), exprs({"x"}), pool, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->solutions.empty());
  EXPECT_EQ(r->lost, 0u);
  // Three unknowns keep the total-degree start: of its two paths one goes to infinity.
  auto hyperbola = solver::homotopy_solve_report(exprs({"x*y - 1", "x - 2", "z - 1"}),
                                                 exprs({"x", "y", "z"}), pool, {});
  ASSERT_TRUE(hyperbola);
  EXPECT_EQ(hyperbola->paths, 2u);
  EXPECT_EQ(hyperbola->lost, 0u);
  ASSERT_EQ(hyperbola->solutions.size(), 1u);
  EXPECT_NEAR(hyperbola->solutions[0].coordinates[1], 0.5, 1e-12);
}

TEST_F(HomotopySolveTest, SortedByCoordinates) {
  auto r = solve({"(x - 2)*(x + 3)*(x - 1/2)"}, {"x"});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_LT((*r)[0].coordinates[0], (*r)[1].coordinates[0]);
  EXPECT_LT((*r)[1].coordinates[0], (*r)[2].coordinates[0]);
  for (const auto& s : *r)
    EXPECT_TRUE(s.enclosures[0].contains(std::round(s.coordinates[0] * 2) / 2));
}

}  // namespace
