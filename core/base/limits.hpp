// corvenna/base: the size limits that keep small inputs from asking for huge results.
//
// An operation whose result size a small input can make huge (a power, a product, a precision, a
// point count) checks these before it allocates, and past them leaves the expression unevaluated
// or refuses with an error naming the limit. Memory exhaustion below the limits still raises (see
// core/flint/alloc.hpp); the limits make the common runaway cases fail fast instead of after
// minutes of work.
#pragma once

#include <cstdint>

namespace corvenna {

// Bits of an exact constant that simplification folds into an expression (a power, product or
// sum of numbers): past it the expression stays unevaluated. Tighter than the number limit below
// because a folded value lives on in the expression, is printed, compared and stored.
inline constexpr std::uint64_t kMaxFoldedBits = std::uint64_t{1} << 20;

// Bits of one number built from smaller ones (a folded constant, a float or ball operation's
// precision): 2^26 bits is about 20 million decimal digits, 8 MiB.
inline constexpr std::uint64_t kMaxNumberBits = std::uint64_t{1} << 26;

// Points of one sampled evaluation (a plot, a batch call): 2^24 doubles are 128 MiB.
inline constexpr std::uint64_t kMaxPoints = std::uint64_t{1} << 24;

}  // namespace corvenna

namespace corvenna {

// Degree of one dense polynomial built from smaller ones (a power, a product, x^n read from an
// expression): dense arithmetic on exact coefficients is quadratic in the degree, so past 2^14 a
// small input would cost minutes or gigabytes. Beyond it the operation answers "not this shape".
inline constexpr std::uint64_t kMaxDenseDegree = std::uint64_t{1} << 14;

// Whether the n-th power of a dense polynomial of the given degree whose coefficients have at
// most `coeff_bits` bits stays within kMaxDenseDegree and kMaxNumberBits. The one check every
// power of polynomials and field elements makes before it multiplies; degree 0 checks the bits
// only. Callers treat 0, 1 and -1 bases themselves (their powers never grow).
constexpr bool dense_power_fits(std::uint64_t degree, std::uint64_t n, std::uint64_t coeff_bits) {
  if (n == 0) return true;
  if (degree > 0 && degree > kMaxDenseDegree / n) return false;
  // Each factor adds at most its coefficient bits plus the log of its length in carries.
  std::uint64_t per_factor = coeff_bits + 1;
  for (std::uint64_t len = degree + 1; len > 1; len >>= 1) ++per_factor;
  return per_factor <= kMaxNumberBits / n;
}

// Whether the product of two dense polynomials of degrees da, db ≥ 0 whose coefficients have at
// most bits_a, bits_b bits stays within kMaxDenseDegree and kMaxNumberBits (the carries of the
// convolution counted as for powers). The check every product built from a caller's input makes.
constexpr bool dense_product_fits(std::uint64_t da, std::uint64_t db, std::uint64_t bits_a,
                                  std::uint64_t bits_b) {
  if (da > kMaxDenseDegree || db > kMaxDenseDegree - da) return false;
  std::uint64_t bits = bits_a + bits_b + 1;
  for (std::uint64_t len = (da < db ? da : db) + 1; len > 1; len >>= 1) ++bits;
  return bits <= kMaxNumberBits;
}

}  // namespace corvenna
