// corvenna/flint: FLINT's factorisations as calls a stop can leave.
//
// Integer factorisation past a word and polynomial factorisation over the integers can run for
// minutes inside one FLINT call (a 120-digit semiprime; x^840 - 1 takes half a minute). These
// run it through run_stoppable (core/flint/stoppable.hpp): on the caller's thread when the input
// is small or no stop can be asked, else on a worker that a stop abandons. The results are plain
// GMP values in FLINT's order, so that they cross threads without FLINT's per-thread caches.
// A stop throws cancel::Interrupted.
//
//   IntegerFactors f = factor_integer(mpz_class("600851475143"));   // 71, 839, 1471, 6857
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/flint/poly.hpp"

namespace corvenna::flint {

struct IntegerFactors {
  int sign = 0;  // -1, 0 or 1, as fmpz_factor records it
  std::vector<std::pair<mpz_class, std::uint64_t>> primes;  // (prime, exponent), FLINT's order
};

// fmpz_factor of n: 0 gives sign 0 and no primes, ±1 no primes.
[[nodiscard]] IntegerFactors factor_integer(const mpz_class& n);

struct IntPolyFactors {
  mpz_class content;  // the signed unit in front
  // (ascending coefficients of a factor, exponent), FLINT's order.
  std::vector<std::pair<std::vector<mpz_class>, std::uint64_t>> factors;
};

// fmpz_poly_factor of p; the zero polynomial gives content 0 and no factors.
[[nodiscard]] IntPolyFactors factor_int_poly(const FlintPoly& p);

// A FlintPoly from ascending GMP coefficients.
[[nodiscard]] FlintPoly poly_from_coeffs(const std::vector<mpz_class>& coeffs);

}  // namespace corvenna::flint
