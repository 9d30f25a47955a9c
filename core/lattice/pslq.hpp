// corvenna/lattice: integer relations among real constants, by one LLL reduction.
//
//   auto a = guess_integer_relation(xs, 664, std::nullopt);   // Σ aᵢ·xᵢ ≈ 0, or nothing
//
// The constants are normalised, scaled to integers and appended as a last column to the
// identity; the reduced rows are the candidates. A candidate is measured against its own terms:
// its residual must stay within the noise that rounding to p bits leaves in Σ|aᵢ·xᵢ|, and its
// coefficients within what p bits can tell from a chance near-relation. When the first scale
// sees a small constant with few bits, a second reduction scales up to the constants' precision;
// constants far below the largest and the others are then searched apart. A relation that holds
// only to 2^(p/8) times the noise is returned when no closer one is found. The working precision
// is p = min(bits, 16384).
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
