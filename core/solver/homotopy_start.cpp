// corvenna/solver: gamma and the total-degree start system of the homotopy solver.
#include "core/solver/homotopy.hpp"

#include <cmath>
#include <numbers>

#include "core/solver/homotopy_detail.hpp"

namespace corvenna::solver {

using namespace homotopy_detail;

double gamma_angle(std::optional<std::uint64_t> seed) noexcept {
  std::uint64_t x = seed.value_or(kDefaultGammaSeed) + 1469580727ull;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  const double u = static_cast<double>(x >> 11) * 0x1p-53;
  return u * (2.0 * std::numbers::pi);
}

Complex64 gamma_from_seed(std::optional<std::uint64_t> seed) noexcept {
  const double th = gamma_angle(seed);
  return {std::cos(th), std::sin(th)};
}

std::uint64_t poly_total_degree(const GbPoly& p) noexcept { return p.max_total_degree(); }

std::vector<ComplexPoint> total_degree_start_points(std::span<const std::uint32_t> degrees) {
  std::vector<std::vector<Complex64>> roots;
  roots.reserve(degrees.size());
  std::size_t count = 1;
  for (std::uint32_t d : degrees) {
    std::vector<Complex64> r;
    r.reserve(d);
    for (std::uint32_t k = 0; k < d; ++k) {
      const double angle = static_cast<double>(k + k) / static_cast<double>(d) * std::numbers::pi;
      r.push_back({std::cos(angle), std::sin(angle)});
    }
    count *= d;
    roots.push_back(std::move(r));
  }
  std::vector<ComplexPoint> points;
  if (degrees.empty()) return points;
  points.reserve(count);
  std::vector<std::size_t> idx(degrees.size(), 0);
  for (std::size_t c = 0; c < count; ++c) {
    ComplexPoint p(degrees.size());
    for (std::size_t i = 0; i < degrees.size(); ++i) p[i] = roots[i][idx[i]];
    points.push_back(std::move(p));
    for (std::size_t i = degrees.size(); i-- > 0;) {  // last equation's index fastest
      if (++idx[i] < degrees[i]) break;
      idx[i] = 0;
    }
  }
  return points;
}

}  // namespace corvenna::solver
