// corvenna/poly: sparse interpolation over F_p from black boxes.
//
// sparse_interp_univariate recovers a polynomial with at most T terms from 2T values at powers of a
// primitive root (Ben-Or/Tiwari: Berlekamp-Massey, roots of the locator, discrete logarithms, a
// transposed Vandermonde solve). sparse_interp recovers a multivariate one variable by variable
// (Zippel): a skeleton in the first variable at a random anchor, then the coefficient of each
// skeleton monomial interpolated in the remaining variables through Vandermonde solves.
//
//   auto terms = poly::sparse_interp_univariate(oracle, 3, 997);   // [(1, 100), (3, 17), (5, 0)]
//
// Oracles carry their own failure: an oracle that answers OracleFailed ends the interpolation at
// once, with no further call, and the caller (which knows why it failed) reports it. Values are
// taken modulo p, so an oracle answering in [p, 2^64) is read as the residue it stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include <absl/functional/function_ref.h>

#include "core/poly/error.hpp"
#include "core/poly/modular.hpp"

namespace corvenna::poly {

// The oracle could not give a value; the caller holds the reason.
struct OracleFailed {
  bool operator==(const OracleFailed&) const = default;
};
using InterpError = std::variant<SparseInterpError, OracleFailed>;
template <class T>
using InterpResult = std::expected<T, InterpError>;

using OracleValue = std::expected<std::uint64_t, OracleFailed>;
using UnivariateOracle = absl::FunctionRef<OracleValue(std::uint64_t)>;
using PointOracle = absl::FunctionRef<OracleValue(std::span<const std::uint64_t>)>;
using VectorOracle = absl::FunctionRef<std::expected<std::vector<std::uint64_t>, OracleFailed>(
    std::span<const std::uint64_t>)>;

// (coefficient, exponent) pairs, coefficients non-zero.
using TermList = std::vector<std::pair<std::uint64_t, std::uint32_t>>;

// The values v_1 ... v_k at 1 ... k; the empty list when two nodes agree modulo p.
[[nodiscard]] TermList fp_dense_interpolate(std::span<const std::uint64_t> values, std::uint64_t p);

// InvalidPrime, PrimeTooSmall (no oracle call), else Ben-Or/Tiwari with the smallest primitive
// root and the state p * 0x5851f42d4c957f2d.
[[nodiscard]] InterpResult<TermList> sparse_interp_univariate(UnivariateOracle oracle,
                                                              std::uint64_t T, std::uint64_t p);

// The same in two steps, for a caller that must call its oracle where the rest cannot run: the 2T
// points sparse_interp_univariate asks at, in order (with its refusals), then the answer from the
// oracle's values there (exactly 2T of them).
[[nodiscard]] InterpResult<std::vector<std::uint64_t>> sparse_interp_univariate_points(
    std::uint64_t T, std::uint64_t p);
[[nodiscard]] InterpResult<TermList> sparse_interp_univariate_values(
    std::span<const std::uint64_t> values, std::uint64_t T, std::uint64_t p);

// Zippel's interpolation over `vars` (the oracle's coordinate order); seed 0 means
// 0xdeadbeefcafebabe. A univariate step uses Ben-Or/Tiwari when D > T, else D + 1 dense values.
// With two or more variables the random anchors and nodes can make a reconstruction wrong (small
// primes especially), so it is checked against the oracle at fresh uniform points before it is
// returned; a mismatch starts over with fresh random choices, and after kInterpAttempts wrong
// reconstructions the call fails with RootsNotFound. With fewer variables the bounds alone fix the
// result and no check call is made.
inline constexpr int kInterpAttempts = 3;
[[nodiscard]] InterpResult<MultiPolyFp> sparse_interp(PointOracle oracle, VarList vars,
                                                      std::uint64_t T, std::uint32_t D,
                                                      std::uint64_t p, std::uint64_t seed);

}  // namespace corvenna::poly
