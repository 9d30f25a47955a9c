// corvenna/poly: the primitive gcd of two integer MultiPolys, with the term and degree bounds of
// a sparse interpolation of its coefficients in the first variable x0.
//
// The gcd is FLINT's multivariate gcd in normal form; the bounds say what an interpolation
// would have been given, and a gcd past them is refused as that interpolation would fail.
//
//   auto h = poly::gcd_sparse(f, g, 4, 3, 0);   // (x-1)(x+y), (x+1)(x+y) -> x + y
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "core/flint/error.hpp"
#include "core/poly/error.hpp"
#include "core/poly/modular.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

// The largest degree in x0 gcd_sparse accepts.
inline constexpr std::uint64_t kMaxSparseGcdDegree = std::uint64_t{1} << 16;

// A SparseGcdError, or ResultTooLarge for inputs past kMaxSparseGcdDegree in x0, whose coefficient
// bound passes kMaxNumberBits, or whose gcd FLINT does not give.
using GcdSparseError = std::variant<SparseGcdError, flint::FlintError>;

// The primitive gcd with a positive leading coefficient; gcd(0, g) = g and gcd(f, 0) = f unchanged.
// IncompatibleVariables when the lists differ (checked first). With more than one variable,
// Interp(RootsNotFound) when a coefficient of the gcd in x0 has more than T terms or a degree
// above D in another variable, and so does one of its primitive part in x0 (a content in the
// other variables is not interpolated). The seed does not change the answer.
[[nodiscard]] std::expected<MultiPoly, GcdSparseError> gcd_sparse(const MultiPoly& f,
                                                                  const MultiPoly& g,
                                                                  std::uint64_t T, std::uint32_t D,
                                                                  std::uint64_t seed);

}  // namespace corvenna::poly
