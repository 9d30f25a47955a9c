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
using solver::Complex64;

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

namespace {

Complex64 at_t(const GbPoly& h, Complex64 x, Complex64 y, double t, Complex64 u) {
  const std::vector<Complex64> p{x, y, {t, 0.0}, u};
  return solver::eval_poly_complex(h, p);
}

// The cells of each lifting that covers the mixed volume: their start points are the distinct
// roots of the cell's binomials, as many as the mixed volume in all, and each homotopy is the
// cell's binomial pair at t = 0 and the target pair at t = u = 1.
void check_lifted_cells(const GbPoly& f, const GbPoly& g, int& liftings_used, int& two_root_cells) {
  const std::vector<GbPoly> fg{f, g};
  const std::uint64_t mv = *solver::mixed_volume_2x2(fg);
  for (std::uint32_t lifting = 0; lifting < 4; ++lifting) {
    const auto cells = solver::polyhedral_lifted_cells(f, g, mv, lifting);
    if (cells.empty()) continue;
    ++liftings_used;
    std::uint64_t points = 0;
    for (const auto& c : cells) {
      ASSERT_EQ(c.homotopy.size(), 2u);
      points += c.cell.start_points.size();
      if (c.cell.start_points.size() == 2) ++two_root_cells;
      for (std::size_t a = 0; a < c.cell.start_points.size(); ++a) {
        const auto& s = c.cell.start_points[a];
        for (std::size_t i = 0; i < 2; ++i) {
          // A root of the binomial c1 X^a1 + c2 X^a2: the two terms cancel.
          const GbPoly& b = c.cell.start_system[i];
          ASSERT_EQ(b.size(), 2u);
          const Complex64 t0 = solver::eval_poly_complex(GbPoly::from_terms({b.terms[0]}, 2), s);
          const Complex64 t1 = solver::eval_poly_complex(GbPoly::from_terms({b.terms[1]}, 2), s);
          EXPECT_LE(solver::modulus(t0 + t1), 1e-10 * solver::modulus(t0)) << a;
        }
        for (std::size_t q = 0; q < a; ++q) {
          const auto& o = c.cell.start_points[q];
          EXPECT_GT(std::fmax(solver::modulus(s[0] - o[0]), solver::modulus(s[1] - o[1])), 1e-8);
        }
      }
      // At a point off the roots, t = 0 leaves the binomials and t = u = 1 the targets.
      const Complex64 x{0.3, 0.7}, y{-1.1, 0.4}, u{0.6, -0.8};
      const std::vector<Complex64> xy{x, y};
      for (std::size_t i = 0; i < 2; ++i) {
        const Complex64 start = solver::eval_poly_complex(c.cell.start_system[i], xy);
        const Complex64 target = solver::eval_poly_complex(fg[i], xy);
        EXPECT_LE(solver::modulus(at_t(c.homotopy[i], x, y, 0.0, u) - start),
                  1e-12 * (1 + solver::modulus(start)));
        EXPECT_LE(solver::modulus(at_t(c.homotopy[i], x, y, 1.0, {1.0, 0.0}) - target),
                  1e-12 * (1 + solver::modulus(target)));
      }
    }
    EXPECT_EQ(points, mv) << lifting;
  }
}

}  // namespace

TEST(Polyhedral, LiftedCellsCoverTheMixedVolume) {
  int used = 0, two_root = 0;
  // The bench's pair at degree 12 and 24.
  for (std::uint32_t d : {6u, 12u}) {
    check_lifted_cells(P(2, {{3, {0, 0}}, {1, {1, 0}}, {-2, {0, 1}}, {1, {d, d}}}),
                       P(2, {{-2, {0, 0}}, {3, {1, 0}}, {1, {0, 1}}, {2, {d, d - 1}}}), used,
                       two_root);
  }
  // x - 2 against y^2 + x y - 3: the cell of x - 2 with y^2 - 3 has D = 2 with both roots on the
  // second equation's branches (y = +-sqrt 3), which the first branch index alone repeats.
  check_lifted_cells(P(2, {{1, {1, 0}}, {-2, {0, 0}}}),
                     P(2, {{1, {0, 2}}, {1, {1, 1}}, {-3, {0, 0}}}), used, two_root);
  EXPECT_GE(used, 3);
  EXPECT_GE(two_root, 1);
}
