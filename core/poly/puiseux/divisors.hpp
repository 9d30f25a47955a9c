// corvenna/poly/puiseux: integer divisors for the rational root searches, and rows of rational
// coordinates of polynomials over a number field.
//
//   integer_divisors(mpz_class(12));   // 1, 12, 2, 6, 3, 4
//
// The divisor list comes from the prime factorisation, never from trial division, so a
// coefficient of thirty digits costs a factorisation rather than 10^15 divisions.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/field/linear.hpp"
#include "core/field/kpoly.hpp"

namespace corvenna::poly::puiseux {

// The positive divisors of |n| in pairs (d, |n|/d) for ascending d ≤ √|n|, a square root once:
// 1, |n|, 2, |n|/2, … The root searches try candidates in this order. 0 gives [1].
[[nodiscard]] std::vector<mpz_class> integer_divisors(const mpz_class& n);

// One row of `row_len` rationals per polynomial polys[start … end): coefficient k (at most
// `coeff_limit` of them), reduced modulo `defpoly`, puts its α^j coordinate (j < stride) at
// column stride·k + j. A column at or past row_len is a caller's bug and stops the operation.
[[nodiscard]] field::QRows kquotient_coordinates_batch(std::span<const field::KPoly> polys,
                                                       std::size_t start, std::size_t end,
                                                       std::size_t row_len, std::size_t coeff_limit,
                                                       std::size_t stride,
                                                       const field::QPoly& defpoly);

}  // namespace corvenna::poly::puiseux
