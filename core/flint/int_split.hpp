// corvenna/flint: the part of an integer's factorisation that needs neither a file nor a long
// search, on the caller's thread.
//
// Most integers of two words have a small factor and a prime or one-word cofactor, and FLINT
// factors them in microseconds; only a composite part without small factors needs its quadratic
// sieve (which, in FLINT 2, keeps its relations in a file) or a long search. split_quickly takes
// FLINT's own first steps (trial division by the first thousand primes, the primality proof, the
// perfect-power test, its smooth-part search at the size fmpz_factor uses) and a short
// Pollard–Brent search that FLINT would leave to the sieve, and hands back what is left:
//
//   IntSplit s = split_quickly(mpz_class("18446744073709551617"));   // 274177 · 67280421310721
//   // s.primes: both, proved prime; s.hard: empty
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>

namespace corvenna::flint {

using PrimePowers = std::vector<std::pair<mpz_class, std::uint64_t>>;

// Up to this size the quick steps are bounded (a few milliseconds at most, on a 128-bit number
// without small factors); past it FLINT's own search is long work of its own.
inline constexpr std::size_t kQuickSplitBits = 128;

struct IntSplit {
  PrimePowers primes;  // proved primes with their exponents, in no particular order
  // Composite parts (with the exponent they carry) that are not perfect powers and have no factor
  // that the searches found: what the sieve is for.
  PrimePowers hard;
};

// |n| split, for |n| of at most kQuickSplitBits bits.
[[nodiscard]] IntSplit split_quickly(const mpz_class& n);

// The primes of composite c (times e) by FLINT's elliptic-curve search, which needs no file: for
// a part the sieve cannot have (no descriptor or directory for its relations). False when the
// search ended before every prime was found (out holds what was).
[[nodiscard]] bool split_without_file(const mpz_class& c, std::uint64_t e, PrimePowers& out);

// Ascending, equal primes merged.
void sort_primes(PrimePowers& p);

}  // namespace corvenna::flint
