// corvenna/poly: the gcd of two integer MultiPolys by sparse interpolation of modular images.
//
// In each image modulo a word-size prime the gcd in the first variable x0 is found at random
// points of the other variables and its coefficients are interpolated (Zippel) in them; the
// images are lifted by CRT. The images are scaled by the gcd of the leading coefficients in x0 and
// the content in the other variables is taken out first, so non-monic gcds lift correctly; every
// lift is checked by exact division of both inputs, and only a common divisor is returned (more
// primes are tried, and FLINT's gcd decides when they do not settle it).
//
//   auto h = poly::gcd_sparse(f, g, 4, 3, 0);   // (x-1)(x+y), (x+1)(x+y) -> x + y
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "core/flint/error.hpp"
#include "core/poly/error.hpp"
#include "core/poly/fp.hpp"
#include "core/poly/modular.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

// The largest degree in x0 whose dense images gcd_sparse builds.
inline constexpr std::uint64_t kMaxSparseGcdDegree = std::uint64_t{1} << 16;

// A SparseGcdError, or ResultTooLarge for inputs past kMaxSparseGcdDegree or whose coefficient
// bound passes kMaxNumberBits.
using GcdSparseError = std::variant<SparseGcdError, flint::FlintError>;

// h evaluated at the point (one residue per variable after the first) as a polynomial in x0.
[[nodiscard]] NmodPoly eval_to_univariate(const MultiPolyFp& h,
                                          std::span<const std::uint64_t> point);

// What one call did: images dropped as wrong (an interpolation that failed, or an image that
// disagreed with the inputs at a check point), and whether FLINT's gcd gave the answer.
struct GcdSparseStats {
  std::uint32_t dropped_images = 0;
  bool flint_fallback = false;
};

// Consecutive wrong images after which the call fails with the last interpolation error.
inline constexpr int kMaxDroppedImages = 12;

// The primitive gcd with a positive leading coefficient; gcd(0, g) = g and gcd(f, 0) = f unchanged.
// IncompatibleVariables when the lists differ (checked first). T and D are upper bounds: each is
// lowered to what the inputs allow (a coefficient of the gcd, scaled by the gcd of the leading
// coefficients, has degree at most deg(gamma) + min(deg f, deg g) in each other variable and no
// more terms than those degrees allow), so the cost follows the inputs, not the bounds. Every
// interpolated image is checked against the inputs at fresh points before it is kept.
[[nodiscard]] std::expected<MultiPoly, GcdSparseError> gcd_sparse(const MultiPoly& f,
                                                                  const MultiPoly& g,
                                                                  std::uint64_t T, std::uint32_t D,
                                                                  std::uint64_t seed,
                                                                  GcdSparseStats* stats = nullptr);

}  // namespace corvenna::poly
