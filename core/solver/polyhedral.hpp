// corvenna/solver: polyhedral start systems for two equations in two unknowns.
//
//   auto mv = mixed_volume_2x2(polys);                 // xy - 1, xy + x - 2: 1
//   bool use = polyhedral_applicable(polys);          // true: 0 < 1 < 2 * 2
//   auto cells = polyhedral_start_system(f, g);       // one cell, start point (2, 0.5)
//
// The mixed volume of the two Newton polygons counts the roots of a generic system with those
// supports; when it is well below the product of the degrees, the homotopy solver starts from
// binomial systems instead of the total-degree system. The cells are the mixed cells of the
// regular mixed subdivision that a fixed integer lifting of the two supports induces
// (Huber-Sturmfels, "A polyhedral method for solving sparse polynomial systems", 1995, sec. 2):
// a pair of support segments is a cell exactly when a common inner normal of the lifted supports
// selects both. The lifting is a fixed hash of the points, so equal polynomials give equal cells,
// and for a generic lifting the |D| of the cells add up to the mixed volume; the solver checks
// that sum. polyhedral_lifted_cells gives the cells of a lifting with small heights together with
// their polyhedral homotopies, which the solver tracks when the linear homotopies from the cells
// fall short, before it starts from the total degree. Start points are doubles, start systems
// exact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/homotopy.hpp"

namespace corvenna::solver {

// ---- types -----------------------------------------------------------------------------------

struct LatticePoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend constexpr auto operator<=>(const LatticePoint&, const LatticePoint&) = default;
};

struct HullEdge {
  LatticePoint start;
  LatticePoint end;
  LatticePoint direction;  // end - start
};

struct PolyhedralCell {
  std::vector<poly::groebner::GbPoly> start_system;  // two binomials over two variables
  std::vector<ComplexPoint> start_points;            // |D| points of two coordinates
};

// A cell of a second lifting with its polyhedral homotopy: two polynomials over (x, y, t, u) that
// are the cell's binomials at t = 0 and the target polynomials at t = u = 1; u marks the terms
// off the cell (see PolyhedralHomotopy).
struct LiftedCell {
  PolyhedralCell cell;
  std::vector<poly::groebner::GbPoly> homotopy;
};

// ---- building blocks -------------------------------------------------------------------------

// Counter-clockwise from the least point (by x, then y), no three consecutive collinear.
[[nodiscard]] std::vector<LatticePoint> convex_hull_2d(std::span<const LatticePoint> points);
// Consecutive hull vertices, the last joined to the first (one edge for a one-point hull).
[[nodiscard]] std::vector<HullEdge> hull_edges(std::span<const LatticePoint> hull);
// The coefficient at (max(x, 0), max(y, 0)) as num / den in doubles; 1.0 when there is none.
[[nodiscard]] double coefficient_as_double(const poly::groebner::GbPoly& p, LatticePoint at);

// ---- the start systems -----------------------------------------------------------------------

// Exactly two polynomials of two variables: their mixed volume; otherwise nothing.
[[nodiscard]] std::optional<std::uint64_t> mixed_volume_2x2(
    std::span<const poly::groebner::GbPoly> polys);
// The product of the total degrees (1 for the zero polynomial), saturating.
[[nodiscard]] std::uint64_t bezout_number(std::span<const poly::groebner::GbPoly> polys);
// Two polynomials, both with a constant term (else roots with a zero coordinate escape the
// count), and 0 < mixed volume < product of the degrees.
[[nodiscard]] bool polyhedral_applicable(std::span<const poly::groebner::GbPoly> polys);
// The mixed cells with their binomial start systems and start points; empty when the supports
// are too large for the exact lifting arithmetic (an exponent above 65535).
[[nodiscard]] std::vector<PolyhedralCell> polyhedral_start_system(const poly::groebner::GbPoly& f,
                                                                  const poly::groebner::GbPoly& g);
// The mixed cells of a lifting with small heights, each with the homotopy that substitutes
// x = y t^alpha into the lifted polynomials (alpha the cell's inner normal) and divides out the
// cell's power of t, so that its start points at t = 0 are the binomial roots (all |D| distinct
// ones, which the first branch index alone does not always give) and its paths end
// on roots of f, g at t = 1; unlike the linear homotopy from the binomials, the cells' paths
// reach distinct roots. `lifting` numbers fixed liftings (0, 1, ...), for a caller whose paths
// under one lifting met. Empty unless the cells carry exactly `mixed_volume` start points.
[[nodiscard]] std::vector<LiftedCell> polyhedral_lifted_cells(const poly::groebner::GbPoly& f,
                                                              const poly::groebner::GbPoly& g,
                                                              std::uint64_t mixed_volume,
                                                              std::uint32_t lifting);

}  // namespace corvenna::solver
