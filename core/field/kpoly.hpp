// corvenna/field: KPoly, dense polynomials in x over a number field K = Q(α).
//
// A KPoly is a vector of NfElem coefficients (ascending powers, trimmed, zero the empty vector).
// Division-type operations, gcds, the monic form and the modular inverse are optional: absent
// means division by the zero polynomial, a leading coefficient without an inverse in K, or the
// operation's own condition (an inexact exact quotient, a non-unit gcd).
//
//   const NumberField K{{mpq_class(-2), 0, 1}};                 // α² = 2
//   KPoly g = kpoly_gcd(K, x2_minus_2, x_minus_alpha).value();  // x − α
//
// Operations take K first and their operands by reference, never change them and return fresh
// values.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "core/field/number_field.hpp"

namespace corvenna::field {

using KPoly = std::vector<NfElem>;  // p_0 + p_1·x + … in powers of x

// p without trailing zero coefficients.
[[nodiscard]] KPoly kpoly_trim(KPoly p);
// Index of the highest non-zero coefficient; -1 for zero.
[[nodiscard]] std::int64_t kpoly_degree(const KPoly& p);
// Equal after trimming, coefficients compared as stored (not reduced).
[[nodiscard]] bool kpoly_eq(const KPoly& p, const KPoly& q);
// Coefficient i as a copy; zero outside the vector.
[[nodiscard]] NfElem kpoly_coeff(const KPoly& p, std::int64_t i);

[[nodiscard]] KPoly kpoly_add(const NumberField& K, const KPoly& p, const KPoly& q);
[[nodiscard]] KPoly kpoly_sub(const NumberField& K, const KPoly& p, const KPoly& q);
[[nodiscard]] KPoly kpoly_mul(const NumberField& K, const KPoly& p, const KPoly& q);
[[nodiscard]] KPoly kpoly_scale(const NumberField& K, const KPoly& p, const NfElem& c);
// p^e by squaring; absent past the dense limits of core/base/limits.hpp. e = 0 gives 1.
[[nodiscard]] std::optional<KPoly> kpoly_pow(const NumberField& K, const KPoly& p, std::uint64_t e);
// p over its leading coefficient; zero stays zero; absent when that coefficient has no inverse.
[[nodiscard]] std::optional<KPoly> kpoly_monic(const NumberField& K, const KPoly& p);
[[nodiscard]] KPoly kpoly_derivative(const NumberField& K, const KPoly& p);
// Constant term 0. Stops with "nonzero integer is invertible in a field" on a field of degree 0.
[[nodiscard]] KPoly kpoly_antiderivative(const NumberField& K, const KPoly& p);

[[nodiscard]] std::optional<std::pair<KPoly, KPoly>> kpoly_divrem(const NumberField& K,
                                                                  const KPoly& a, const KPoly& b);
[[nodiscard]] std::optional<KPoly> kpoly_rem(const NumberField& K, const KPoly& a, const KPoly& b);
// a/b when b divides a exactly, else absent.
[[nodiscard]] std::optional<KPoly> kpoly_exact_quo(const NumberField& K, const KPoly& a,
                                                   const KPoly& b);
// The monic gcd; absent for two zero polynomials or a failed inversion.
[[nodiscard]] std::optional<KPoly> kpoly_gcd(const NumberField& K, const KPoly& a, const KPoly& b);
// (g, s, t) with s·a + t·b = g, g monic; (0, 1, 0) for two zeros.
[[nodiscard]] std::optional<std::tuple<KPoly, KPoly, KPoly>> kpoly_ext_gcd(const NumberField& K,
                                                                           const KPoly& a,
                                                                           const KPoly& b);
// The inverse of a modulo f, reduced below deg f; absent when gcd(a, f) is not a unit.
[[nodiscard]] std::optional<KPoly> kpoly_inv_mod(const NumberField& K, const KPoly& a,
                                                 const KPoly& f);

}  // namespace corvenna::field
