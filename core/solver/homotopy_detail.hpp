// corvenna/solver: what the files of the homotopy solver share (homotopy.cpp, homotopy_*.cpp); each
// of them brings these names in with `using namespace homotopy_detail`.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/solver/homotopy.hpp"

namespace corvenna::solver::homotopy_detail {

using poly::groebner::Exponents;
using poly::groebner::GbPoly;
using poly::groebner::GbTerm;

inline constexpr std::uint64_t kDefaultGammaSeed = 31415926535897ull;
inline constexpr std::uint64_t kOverflowSteps = std::numeric_limits<std::uint64_t>::max();

inline Complex64 scale(Complex64 z, double s) noexcept { return {z.re * s, z.im * s}; }

// x^e by square-and-multiply from the lowest bit, starting from 1 + 0i.
inline Complex64 cpow(Complex64 x, std::uint64_t e) noexcept {
  Complex64 acc{1.0, 0.0};
  Complex64 cur = x;
  while (e > 0) {
    if (e & 1u) acc = acc * cur;
    cur = cur * cur;
    e >>= 1;
  }
  return acc;
}

inline Complex64 coeff_double(const mpq_class& c) noexcept {
  // mpz_get_d truncates toward zero, as the evaluation's contract says.
  return {c.get_num().get_d() / c.get_den().get_d(), 0.0};
}

// The eliminations of the tracker, Newton and the condition estimates: a complex pivot needs
// |w|^2 >= 1e-30, a real one |p| >= 1e-18; a row whose multiplier is below 1e-30 (in both parts)
// or 1e-28 is left as it is.
inline constexpr field::FloatSolveOpts kComplexSolve{1e-15, 1e-30, field::FloatElimination::ScalePivotRow};
inline constexpr field::FloatSolveOpts kRealSolve{1e-18, 1e-28, field::FloatElimination::ScalePivotRow};

// Bit for bit, so that -0 and +0 or two NaNs of different payloads count as different points.
inline bool same_point(std::span<const Complex64> a, std::span<const Complex64> b) noexcept {
  return std::memcmp(a.data(), b.data(), a.size() * sizeof(Complex64)) == 0;
}

// The power table of one system at the last point it was asked for.
class PointPowers {
 public:
  explicit PointPowers(const CompiledSystem* s)
      : s_(s), at_(s ? s->n_vars() : 0), table_(s ? s->power_table_size() : 0) {}
  // The table at x, formed again only when x differs from the last point in some bit.
  std::span<const Complex64> at(std::span<const Complex64> x) {
    if (!valid_ || !same_point(at_, x)) {
      s_->power_table(x, table_);
      std::copy_n(x.begin(), at_.size(), at_.begin());
      valid_ = true;
    }
    return table_;
  }

 private:
  const CompiledSystem* s_;
  std::vector<Complex64> at_, table_;
  bool valid_ = false;
};

// Complex Newton on f from an endpoint; the limit when it converges to a well-conditioned root,
// else nothing (singular or clustered roots, or no convergence). The condition number is that of
// J, or with `against_terms` that of J against the sizes of the terms that sum to its entries,
// which unlike the first also sees a double root of one equation (where J is small, not
// unbalanced).
std::optional<ComplexPoint> regular_root_near(const CompiledSystem& f, ComplexPoint x,
                                              bool against_terms = false);

inline double max_dist(const ComplexPoint& u, const ComplexPoint& v) {
  double d = 0.0;
  for (std::size_t k = 0; k < u.size(); ++k) d = std::fmax(d, modulus(u[k] - v[k]));
  return d;
}

inline double scale_of(std::span<const Complex64> u) {
  double m = 1.0;
  for (const Complex64& z : u) m = std::fmax(m, modulus(z));
  return m;
}

// The total-degree homotopy in projective coordinates (X_0, X_1 ... X_n) on a fixed affine chart
// a . X = 1, as a system over (X, t, u): equation i is (u - t)(X_i^d_i - X_0^d_i) + t F_i(X)
// with F_i the homogenised f_i and u - t = gamma (1 - t), the last equation is the chart. Its
// paths are those of the affine homotopy seen through x = X / X_0, so start point k still leads
// to the root path k leads to, but a root of large modulus stays at a moderate point and a path
// to infinity ends at X_0 = 0 instead of failing.
struct ProjectiveSystem {
  CompiledSystem p;
  std::vector<Complex64> chart;  // a
};

ProjectiveSystem projective_total_degree(std::span<const GbPoly> polys,
                                         std::span<const std::uint32_t> degrees);

struct CarefulEnd {
  enum class Kind { Finite, AtInfinity, Lost } kind = Kind::Lost;
  ComplexPoint x;  // the affine endpoint when Finite
};

// Tracks total-degree path `start` again in projective coordinates with the Cauchy end game.
CarefulEnd track_carefully(const ProjectiveSystem& ps, const CompiledSystem& target,
                           Complex64 gamma, std::span<const Complex64> start,
                           const HomotopyOpts& opts);

}  // namespace corvenna::solver::homotopy_detail
