#include "core/solver/polyhedral.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna;
using poly::groebner::GbPoly;
using poly::groebner::fixtures::P;
using solver::LatticePoint;

// xy - 1 and xy + x - 2 over (x, y).
GbPoly xy_minus_1() { return P(2, {{1, {1, 1}}, {-1, {0, 0}}}); }
GbPoly xy_plus_x_minus_2() { return P(2, {{1, {1, 1}}, {1, {1, 0}}, {-2, {0, 0}}}); }
GbPoly dense_quadratic(long c) {
  return P(2, {{c, {0, 0}}, {2, {1, 0}}, {3, {0, 1}}, {5, {2, 0}}, {7, {1, 1}}, {11, {0, 2}}});
}

TEST(Polyhedral, ConvexHull) {
  using V = std::vector<LatticePoint>;
  // Counter-clockwise from the least point, interior and collinear points dropped.
  EXPECT_EQ(solver::convex_hull_2d(V{{1, 1}, {0, 0}, {2, 0}, {1, 0}, {0, 2}, {1, 1}}),
            (V{{0, 0}, {2, 0}, {0, 2}}));
  EXPECT_EQ(solver::convex_hull_2d(V{{1, 1}, {0, 0}, {1, 1}}), (V{{0, 0}, {1, 1}}));
  EXPECT_EQ(solver::convex_hull_2d(V{{3, 4}}), (V{{3, 4}}));
  EXPECT_TRUE(solver::convex_hull_2d(V{}).empty());
  auto one = solver::hull_edges(V{{3, 4}});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].direction, (LatticePoint{0, 0}));
  EXPECT_EQ(solver::hull_edges(V{{0, 0}, {1, 1}}).size(), 2u);
}

TEST(Polyhedral, MixedVolumeAndApplicability) {
  const std::vector<GbPoly> sparse{xy_minus_1(), xy_plus_x_minus_2()};
  EXPECT_EQ(solver::mixed_volume_2x2(sparse), 1u);
  EXPECT_EQ(solver::bezout_number(sparse), 4u);
  EXPECT_TRUE(solver::polyhedral_applicable(sparse));

  const std::vector<GbPoly> dense{dense_quadratic(1), dense_quadratic(13)};
  EXPECT_EQ(solver::mixed_volume_2x2(dense), 4u);
  EXPECT_FALSE(solver::polyhedral_applicable(dense));

  const std::vector<GbPoly> lines{P(2, {{1, {1, 0}}, {-1, {0, 0}}}),
                                  P(2, {{1, {1, 0}}, {-2, {0, 0}}})};
  EXPECT_EQ(solver::mixed_volume_2x2(lines), 0u);
  EXPECT_FALSE(solver::polyhedral_applicable(lines));

  // A zero polynomial has no support; three polynomials or other variable counts have no value.
  EXPECT_EQ(solver::mixed_volume_2x2(std::vector<GbPoly>{GbPoly(2), xy_minus_1()}), 0u);
  EXPECT_FALSE(
      solver::mixed_volume_2x2(std::vector<GbPoly>{xy_minus_1(), xy_minus_1(), xy_minus_1()}));
  EXPECT_FALSE(solver::mixed_volume_2x2(
      std::vector<GbPoly>{P(3, {{1, {1, 0, 0}}}), P(3, {{1, {0, 1, 0}}})}));
  EXPECT_FALSE(solver::polyhedral_applicable(std::vector<GbPoly>{xy_minus_1()}));
}

TEST(Polyhedral, ApplicableOnlyWithConstantTerms) {
  // x^3 y + x, x y^3 + y: mixed volume below the degree product, but roots with a zero
  // coordinate (the origin) are not counted by it.
  const std::vector<GbPoly> no_const{P(2, {{1, {3, 1}}, {1, {1, 0}}}),
                                     P(2, {{1, {1, 3}}, {1, {0, 1}}})};
  ASSERT_TRUE(solver::mixed_volume_2x2(no_const));
  EXPECT_LT(*solver::mixed_volume_2x2(no_const), solver::bezout_number(no_const));
  EXPECT_FALSE(solver::polyhedral_applicable(no_const));
}

TEST(Polyhedral, CellOfTheSparsePair) {
  auto cells = solver::polyhedral_start_system(xy_minus_1(), xy_plus_x_minus_2());
  ASSERT_EQ(cells.size(), 1u);
  const auto& c = cells[0];
  EXPECT_EQ(c.start_system[0], xy_minus_1());
  EXPECT_EQ(c.start_system[1], P(2, {{1, {1, 0}}, {-2, {0, 0}}}));
  ASSERT_EQ(c.start_points.size(), 1u);
  EXPECT_NEAR(c.start_points[0][0].re, 2.0, 1e-14);
  EXPECT_NEAR(c.start_points[0][0].im, 0.0, 1e-14);
  EXPECT_NEAR(c.start_points[0][1].re, 0.5, 1e-14);
  EXPECT_NEAR(c.start_points[0][1].im, 0.0, 1e-14);

  // The linear homotopy from the cell's binomials reaches the root (1, 1).
  const std::vector<GbPoly> target{xy_minus_1(), xy_plus_x_minus_2()};
  const solver::CompiledSystem f(target), g(c.start_system);
  const auto out = solver::track_path(solver::LinearHomotopy{&f, &g}, c.start_points[0], {});
  ASSERT_TRUE(out.end);
  EXPECT_NEAR((*out.end)[0].re, 1.0, 1e-8);
  EXPECT_NEAR((*out.end)[1].re, 1.0, 1e-8);
}

// The start points of every cell solve its binomial system, and their number is the mixed volume.
TEST(Polyhedral, CellsCarryMixedVolumeManyRoots) {
  const std::vector<std::vector<GbPoly>> systems{
      {P(2, {{2, {0, 0}}, {3, {1, 0}}, {5, {0, 1}}, {7, {1, 1}}}),
       P(2, {{-1, {0, 0}}, {4, {1, 0}}, {-3, {0, 1}}, {2, {1, 1}}})},
      {P(2, {{1, {0, 0}}, {1, {3, 2}}, {-2, {1, 4}}, {1, {2, 0}}}),
       P(2, {{-3, {0, 0}}, {1, {5, 1}}, {1, {0, 3}}, {2, {1, 1}}})},
      {xy_minus_1(), xy_plus_x_minus_2()},
  };
  for (const auto& sys : systems) {
    const auto mv = solver::mixed_volume_2x2(sys);
    ASSERT_TRUE(mv);
    if (&sys == &systems.front()) {
      EXPECT_EQ(*mv, 2u);  // generic a + bx + cy + dxy pairs
    }
    auto cells = solver::polyhedral_start_system(sys[0], sys[1]);
    std::uint64_t total = 0;
    for (const auto& c : cells) {
      total += c.start_points.size();
      for (const auto& pt : c.start_points) {
        for (const auto& g : c.start_system) {
          const auto v = solver::eval_poly_complex(g, pt);
          EXPECT_LT(solver::modulus(v), 1e-9);
        }
      }
    }
    EXPECT_EQ(total, *mv);
  }
}

TEST(Polyhedral, DegenerateSupportsFormNoCell) {
  // A one-term polynomial (one-point hull) and the zero polynomial give nothing.
  EXPECT_TRUE(solver::polyhedral_start_system(P(2, {{3, {1, 1}}}), xy_plus_x_minus_2()).empty());
  EXPECT_TRUE(solver::polyhedral_start_system(GbPoly(2), xy_plus_x_minus_2()).empty());
  // A vanishing coefficient ratio is replaced, never divided by or logged.
  EXPECT_EQ(solver::coefficient_as_double(xy_minus_1(), {5, 5}), 1.0);
  EXPECT_EQ(solver::coefficient_as_double(xy_minus_1(), {0, 0}), -1.0);
}

}  // namespace
