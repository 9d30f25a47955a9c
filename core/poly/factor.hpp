// corvenna/poly: factorisation over the integers and modulo a prime.
//
//   auto f = factor_univariate_z(p);                    // x^3 - 3x + 2
//   // f->unit == 1, factors (x - 1, 2), (x + 2, 1), in FLINT's order
//   auto g = factor_univariate_mod_p({-1, 0, 1}, 5);     // [1, 1], [4, 1]
//
// Both refuse what FLINT cannot factor with a FactorError before calling it: the zero polynomial
// (ZeroPolynomial), a modulus below 2 (ModulusTooSmall) or one that is not prime
// (ModulusNotPrime: FLINT's factoriser over a composite modulus may abort the process).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/poly/error.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly {

// p = unit · Π f^m; the unit is the signed content, every factor primitive and irreducible with a
// positive leading coefficient, in the variable of p, in FLINT's order.
struct UniPolyFactorization {
  mpz_class unit;
  std::vector<std::pair<UniPoly, std::uint32_t>> factors;

  // The product back, as a polynomial in `var` (the factors' own variable is not consulted).
  [[nodiscard]] UniPoly expand(ExprId var) const;
};

// ZeroPolynomial for 0, TooLarge past degree kMaxDenseDegree; a constant c gives unit c and no
// factors.
[[nodiscard]] std::expected<UniPolyFactorization, FactorError> factor_univariate_z(
    const UniPoly& p);

// Monic irreducible factors modulo p, each as ascending coefficients in [0, p), with their
// multiplicities, in FLINT's order; the leading coefficient of the input is not kept.
struct UniPolyFactorModP {
  std::vector<std::pair<std::vector<std::uint64_t>, std::uint32_t>> factors;
  std::uint64_t modulus = 0;
};

// `coeffs[i]` is the coefficient of x^i; each is reduced into [0, modulus). ModulusTooSmall for a
// modulus below 2, ModulusNotPrime for a composite one, ZeroPolynomial when the coefficients reduce to 0. A non-zero
// constant gives no factors.
[[nodiscard]] std::expected<UniPolyFactorModP, FactorError> factor_univariate_mod_p(
    std::span<const std::int64_t> coeffs, std::uint64_t modulus);

}  // namespace corvenna::poly
