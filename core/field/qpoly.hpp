// corvenna/poly: QPoly, the dense polynomial in one variable over the exact rationals.
//
// The one Q[x] of the core: the integrator's exact algebra (rational functions, number fields,
// towers, partial fractions), the normal forms over Q[x] and summation use it. Element i is the
// coefficient of x^i, the zero polynomial is the empty vector, and which variable it is in is
// known only to its user. Every operation accepts untrimmed vectors (trailing zeros change
// nothing), leaves its operands alone and returns a trimmed result.
//
//   QPoly p = {mpq_class(-1), 0, 1};                      // x^2 - 1
//   auto [q, r] = qpoly_divrem(p, {mpq_class(-1), 1});   // (x + 1, 0)
//
// Dividing by the zero polynomial is a caller's bug and stops the operation. Powers go through
// qpoly_pow, which refuses (absent) what would pass the dense limits of core/base/limits.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <gmpxx.h>

namespace corvenna::poly {

using QPoly = std::vector<mpq_class>;

[[nodiscard]] QPoly qpoly_trim(QPoly p);
// Index of the last non-zero coefficient; -1 for zero (also for a vector of zeros).
[[nodiscard]] std::int64_t qpoly_degree(const QPoly& p);
[[nodiscard]] QPoly qpoly_one();
// The coefficient of x^i; 0 outside the stored range (negative i included).
[[nodiscard]] mpq_class qpoly_coeff(const QPoly& p, std::int64_t i);
// The leading coefficient; 0 for the zero polynomial.
[[nodiscard]] mpq_class qpoly_leading(const QPoly& p);
[[nodiscard]] QPoly qpoly_neg(const QPoly& p);
[[nodiscard]] QPoly qpoly_add(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_sub(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_scale(const QPoly& p, const mpq_class& s);
[[nodiscard]] QPoly qpoly_mul(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_derivative(const QPoly& p);
// The antiderivative with constant coefficient 0.
[[nodiscard]] QPoly qpoly_antiderivative(const QPoly& p);
// p over its leading coefficient; zero stays zero.
[[nodiscard]] QPoly qpoly_monic(const QPoly& p);
// (quotient, remainder) with deg remainder < deg b. b must not be zero.
[[nodiscard]] std::pair<QPoly, QPoly> qpoly_divrem(const QPoly& a, const QPoly& b);
[[nodiscard]] QPoly qpoly_quo(const QPoly& a, const QPoly& b);
// a/b when b is non-zero and divides a exactly; absent otherwise.
[[nodiscard]] std::optional<QPoly> qpoly_exact_div(const QPoly& a, const QPoly& b);
[[nodiscard]] bool qpoly_eq(const QPoly& a, const QPoly& b);
// The monic gcd (FLINT's, on the primitive integer parts); zero when both are zero.
[[nodiscard]] QPoly qpoly_gcd(const QPoly& a, const QPoly& b);
// (s, t, g) with s·a + t·b = g, g the monic gcd: the cofactors of the plain Euclidean remainder
// sequence, scaled once at the end; (0, 1, 0) for two zeros. The Smith and Hermite transforms are
// built from these cofactors, so their choice (not only their existence) is part of the results.
[[nodiscard]] std::tuple<QPoly, QPoly, QPoly> qpoly_xgcd(const QPoly& a, const QPoly& b);

// p^n by squaring; n = 0 gives 1 (also for p = 0). Absent when the result would pass
// kMaxDenseDegree or kMaxNumberBits.
[[nodiscard]] std::optional<QPoly> qpoly_pow(const QPoly& p, std::uint64_t n);

// Bits of the largest numerator or denominator among p's coefficients.
[[nodiscard]] std::uint64_t qpoly_max_bits(const QPoly& p);

}  // namespace corvenna::poly
