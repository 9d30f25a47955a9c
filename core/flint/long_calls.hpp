// corvenna/flint: FLINT's factorisations as calls a stop can leave.
//
// Integer factorisation past a word and polynomial factorisation over the integers can run for
// minutes inside one FLINT call (a 120-digit semiprime; x^840 - 1 takes half a minute), and so can
// a multivariate resultant, gcd or factorisation (the resultant of two bivariate polynomials of
// 3000 terms each takes more than 20 s). These run it through run_stoppable (core/flint/stoppable.hpp): on the caller's thread when the input
// is small or no stop can be asked, else on a worker that a stop abandons. The results are plain
// GMP values in FLINT's order, so that they cross threads without FLINT's per-thread caches.
// A stop throws cancel::Interrupted.
//
//   IntegerFactors f = factor_integer(mpz_class("600851475143"));   // 71, 839, 1471, 6857
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/flint/mpoly.hpp"
#include "core/flint/poly.hpp"

namespace corvenna::flint {

struct IntegerFactors {
  int sign = 0;  // -1, 0 or 1, as fmpz_factor records it
  std::vector<std::pair<mpz_class, std::uint64_t>> primes;  // (prime, exponent), ascending
};

// fmpz_factor of n: 0 gives sign 0 and no primes, ±1 no primes. Past a word, the steps that need
// no sieve (trial division, the primality proof, perfect powers, a short search for small
// factors) run here and only a composite part without small factors moves (see long_calls.cpp);
// where FLINT 2's sieve finds no room for its file, FLINT's elliptic-curve search stands in, and
// when that falls short the call is refused with a text naming what was missing.
[[nodiscard]] IntegerFactors factor_integer(const mpz_class& n);

struct IntPolyFactors {
  mpz_class content;  // the signed unit in front
  // (ascending coefficients of a factor, exponent), FLINT's order.
  std::vector<std::pair<std::vector<mpz_class>, std::uint64_t>> factors;
};

// fmpz_poly_factor of p; the zero polynomial gives content 0 and no factors.
[[nodiscard]] IntPolyFactors factor_int_poly(const FlintPoly& p);

// ---- multivariate, in a lexicographic context of `nvars` >= 1 variables -----------------------
//
// Operands and results are term maps (exponent vectors without trailing zeros, at most nvars
// entries each). Each call answers nothing where the FlintMpoly operation of the same name does
// (FLINT gives up, a degree too large to hand it, a zero divisor).

[[nodiscard]] std::optional<MpolyTerms> mpoly_gcd(const MpolyTerms& a, const MpolyTerms& b,
                                                  std::uint64_t nvars);
// a / b when b divides a exactly.
[[nodiscard]] std::optional<MpolyTerms> mpoly_divides(const MpolyTerms& a, const MpolyTerms& b,
                                                      std::uint64_t nvars);
// The resultant in variable `var` < nvars (its entry is 0 in every result term).
[[nodiscard]] std::optional<MpolyTerms> mpoly_resultant(const MpolyTerms& a, const MpolyTerms& b,
                                                        std::uint64_t nvars, std::uint64_t var);

// m^n by fmpz_mpoly_pow_ui; on a worker when the power is large (`large`, the caller's estimate).
[[nodiscard]] MpolyTerms mpoly_pow(const MpolyTerms& m, std::uint64_t n, std::uint64_t nvars,
                                   bool large);

struct MpolyFactors {
  mpz_class constant;  // FLINT's constant (sign and content); only with a denominator of 1
  std::vector<std::pair<MpolyTerms, std::int64_t>> factors;  // (base, exponent), FLINT's order
};
// fmpz_mpoly_factor of a non-zero p; nothing when FLINT fails or the constant's denominator is
// not 1.
[[nodiscard]] std::optional<MpolyFactors> mpoly_factor(const MpolyTerms& p, std::uint64_t nvars);

// ---- univariate ------------------------------------------------------------------------------

// q(x + c) by fmpz_poly_taylor_shift; on a worker when q is long (a shift of degree 16000 by 1
// takes seconds).
[[nodiscard]] FlintPoly taylor_shift(const FlintPoly& q, const mpz_class& c);

// A FlintPoly from ascending GMP coefficients.
[[nodiscard]] FlintPoly poly_from_coeffs(const std::vector<mpz_class>& coeffs);

}  // namespace corvenna::flint
