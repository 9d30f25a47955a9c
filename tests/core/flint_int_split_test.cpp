// The split that runs on the caller's thread, against FLINT's own fmpz_factor: every prime it
// gives is FLINT's with FLINT's exponent, and what it leaves as hard is composite, not a perfect
// power, and FLINT's remaining primes multiplied (the sieve's share).
#include "core/flint/int_split.hpp"
#include "core/flint/long_calls.hpp"

#include <gmpxx.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/flint/detail/compat.hpp"

namespace corvenna::flint {
namespace {

// The map keeps its keys ascending, so a copy of it lists the primes in increasing order, which
// the comparisons below rely on. Each prime is copied out to GMP before the FLINT objects are
// cleared.
std::map<mpz_class, std::uint64_t> flints(const mpz_class& n) {
  fmpz_t m;
  fmpz_init(m);
  fmpz_set_mpz(m, n.get_mpz_t());
  fmpz_factor_t f;
  fmpz_factor_init(f);
  fmpz_factor(f, m);
  std::map<mpz_class, std::uint64_t> out;
  for (slong i = 0; i < f->num; ++i) {
    mpz_class q;
    fmpz_get_mpz(q.get_mpz_t(), f->p + i);
    out[q] += f->exp[i];
  }
  fmpz_factor_clear(f);
  fmpz_clear(m);
  return out;
}

mpz_class next_prime(const mpz_class& n) {
  mpz_class r;
  mpz_nextprime(r.get_mpz_t(), n.get_mpz_t());
  return r;
}

std::vector<mpz_class> cases() {
  const mpz_class two = 2;
  std::vector<mpz_class> v = {
      mpz_class("18446744073709551617"),                            // 2^64 + 1: Pollard–Brent
      mpz_class("549755819071") * mpz_class("140737488364573"),     // hard
      mpz_class("274177") * mpz_class("549755819071") * mpz_class("140737488364573"),
      next_prime(mpz_class(1) << 63) * next_prime(mpz_class(1) << 63),  // a square
      next_prime(mpz_class(1) << 40) * next_prime(mpz_class(1) << 40) *
          next_prime(mpz_class(1) << 40) * 3,                       // a cube times 3
      mpz_class(1000003) * 1000003 * next_prime(mpz_class(1) << 90),
      (mpz_class(1) << 127) - 1,                                    // a prime
      mpz_class(1) << 100,
      mpz_class(7919) * 7919 * 7927 * next_prime(mpz_class(1) << 80)};
  // The seed is fixed, so the same 200 numbers come up on each run and a failure can be repeated.
  std::mt19937_64 rng(76);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 65 to 128 bits, so these numbers do not fit in one 64-bit word.
    const int bits = 65 + static_cast<int>(rng() % 64);
    mpz_class n = 1;
    // Starting from 1, each round adds exactly 32 bits: 1, 33, 65, 97, 129. For bits = 70 the loop
    // ends at 97.
    while (mpz_sizeinbase(n.get_mpz_t(), 2) < static_cast<std::size_t>(bits))
      n = (n << 32) + static_cast<unsigned long>(rng() >> 32);
    // Setting bit 69 and then reducing modulo 2^70 leaves exactly 70 bits in that example. Without
    // the set bit the remainder could come out shorter.
    n |= mpz_class(1) << (bits - 1);
    mpz_fdiv_r_2exp(n.get_mpz_t(), n.get_mpz_t(), static_cast<mp_bitcnt_t>(bits));
    v.push_back(n);
  }
  return v;
}

TEST(FlintIntSplit, PrimesAreFlintsAndTheHardPartIsWhatTheSieveIsFor) {
  for (const mpz_class& n : cases()) {
    if (n < 2) continue;
    const auto expected = flints(n);
    const IntSplit s = split_quickly(n);
    mpz_class rest = n;
    for (const auto& [p, e] : s.primes) {
      // This stops the test before mpz_divexact, whose result means something only when the
      // divisor really divides.
      ASSERT_EQ(expected.count(p), 1U) << n << ": " << p;
      for (std::uint64_t i = 0; i < e; ++i)
        mpz_divexact(rest.get_mpz_t(), rest.get_mpz_t(), p.get_mpz_t());
    }
    mpz_class hard = 1;
    for (const auto& [c, e] : s.hard) {
      // A result of 0 means certainly composite; a probable prime gives 1 or 2 and fails here.
      EXPECT_EQ(mpz_probab_prime_p(c.get_mpz_t(), 30), 0) << n << ": hard part " << c;
      EXPECT_EQ(mpz_perfect_power_p(c.get_mpz_t()), 0) << n << ": hard part " << c;
      for (std::uint64_t i = 0; i < e; ++i) hard *= c;
    }
    EXPECT_EQ(rest, hard) << n;
    // The whole answer: FLINT's primes, ascending.
    const IntegerFactors f = factor_integer(n);
    // Equality of vectors compares positions too, so the order of f.primes is checked along with
    // its contents.
    const std::vector<std::pair<mpz_class, std::uint64_t>> want(expected.begin(), expected.end());
    EXPECT_EQ(f.primes, want) << n;
  }
}

TEST(FlintIntSplit, TheSearchWithoutAFileFindsFlintsPrimes) {
  const std::vector<mpz_class> hard = {
      mpz_class(mpz_class("549755819071") * mpz_class("140737488364573")),
      mpz_class(next_prime(mpz_class(1) << 63) * next_prime(mpz_class(3) << 63)),
      mpz_class(next_prime(mpz_class(1) << 47) * next_prime(mpz_class(1) << 52))};
  for (const mpz_class& n : hard) {
    PrimePowers got;
    // The 2 is a multiplicity for n: a prime with exponent e in n must come back with exponent 2 *
    // e.
    ASSERT_TRUE(split_without_file(n, 2, got)) << n;
    // The expected list is ascending, so the found primes are sorted before the two are compared.
    sort_primes(got);
    std::vector<std::pair<mpz_class, std::uint64_t>> want;
    for (const auto& [p, e] : flints(n)) want.emplace_back(p, 2 * e);
    EXPECT_EQ(got, want) << n;
  }
}

}  // namespace
}  // namespace corvenna::flint
