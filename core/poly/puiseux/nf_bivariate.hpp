// corvenna/poly/puiseux: bivariate polynomials over a number field K, the y-shift that removes a
// root of a characteristic polynomial, and the power and binomial every expansion builds on.
//
// An NfBivariatePoly maps (x-exponent, y-exponent) to a coefficient in K; x-exponents are
// rational because Newton steps substitute fractional powers of x. Results hold no zero
// coefficient.
//
//   NfBivariatePoly m{{{0, 2}, {1}}};                           // y²
//   auto s = kbivariate_shift_y(K, m, c);                       // y² + 2c·y + c²
//
// Sizes a small input can make huge (a y-degree near 2^32, a power or binomial of millions of
// bits) are checked against core/base/limits.hpp first: past them the answer is absent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include <gmpxx.h>

#include "core/field/kpoly.hpp"

namespace corvenna::poly::puiseux {

using NfBivariateKey = std::pair<mpq_class, std::uint32_t>;  // (x-exponent, y-exponent)
using NfBivariatePoly = std::map<NfBivariateKey, field::NfElem>;

// M(x, y + c). Absent when a y-degree passes kMaxDenseDegree or c's powers pass the bit cap.
[[nodiscard]] std::optional<NfBivariatePoly> kbivariate_shift_y(const field::NumberField& K,
                                                                const NfBivariatePoly& M,
                                                                const field::NfElem& c);

// Σ E[e]·y^e as a dense polynomial, coefficients reduced, not trimmed. Absent when the largest
// exponent passes kMaxDenseDegree.
[[nodiscard]] std::optional<field::KPoly> kexponent_map_to_kpoly(
    const field::NumberField& K, const std::map<std::uint32_t, field::NfElem>& E);

// c^e by squaring (1 for e = 0, also for c = 0); absent when the power passes the bit cap.
[[nodiscard]] std::optional<field::NfElem> nf_pow(const field::NumberField& K,
                                                  const field::NfElem& c, std::uint64_t e);

// C(n, k), 0 for k > n; absent when it could pass kMaxNumberBits.
[[nodiscard]] std::optional<mpz_class> binomial_integer(std::uint64_t n, std::uint64_t k);

}  // namespace corvenna::poly::puiseux
