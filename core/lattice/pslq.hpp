// corvenna/lattice: integer relations among real constants, by one LLL reduction.
//
//   auto a = guess_integer_relation(xs, 664, std::nullopt);   // Σ aᵢ·xᵢ ≈ 0, or nothing
//
// The constants are normalised, scaled to integers and appended as a last column to the
// identity; the reduced rows are the candidates. One is accepted when its residual is below
// n·2^(−⌊3p/4⌋) times the smallest constant it involves (normalised), and of those the one with
// the smallest residual wins. When none is, the constants far below the largest and the others
// are searched apart. The working precision is p = min(bits, 16384).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/base/mpfr.hpp"
#include "core/lattice/error.hpp"

namespace corvenna::lattice {

// The largest working precision; the constants are also converted at no more than this.
inline constexpr std::uint32_t kMaxRelationBits = 16384;

// TooFew (< 2 constants), Precision (< 64 bits), Vanished (all zero, or not finite), Lattice.
[[nodiscard]] std::expected<std::optional<std::vector<mpz_class>>, PslqError>
guess_integer_relation(const std::vector<Mpfr>& constants, std::uint32_t precision_bits,
                       const std::optional<mpz_class>& max_abs_coeff);

}  // namespace corvenna::lattice
