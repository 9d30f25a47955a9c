/*
 * Pins the exact wording of the messages built by the polynomial error types. One test walks a
 * table of errors and expected texts, including wrappers that put a prefix such as "not a
 * polynomial: " before the message of an inner error. The other covers a message holding a number
 * computed from its argument. Whole strings are compared, symbols such as ≥ and √ included, so a
 * change of wording must be made here as well.
 */
#include "core/poly/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvenna::poly {
namespace {

TEST(PolyError, DisplayTexts) {
  // Each pair is the built message, then the expected text. Both are owned strings, so they
  // outlive the temporary errors that made them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {ConversionError::unexpected_symbol("y").message(),
       "unexpected free symbol 'y' in polynomial expression"},
      {ConversionError::unsupported_function("sin").message(),
       "function 'sin' cannot appear in a polynomial"},
      {ConversionError::exponent_too_large().message(), "exponent exceeds u32::MAX"},
      {ConversionError::zero_denominator().message(), "denominator is zero"},
      {FactorError{FactorError::Kind::FlintFailure}.message(),
       "polynomial factorization failed internally (FLINT)"},
      {RealRootError::not_polynomial(ConversionError::negative_exponent()).message(),
       "not a polynomial: negative exponent yields a rational function, not a polynomial"},
      {RealRootError::zero_polynomial().message(),
       "zero polynomial has infinitely many roots (E-ROOT-002)"},
      {ResultantError::not_polynomial(ConversionError::non_constant_exponent()).message(),
       "not a polynomial: exponent is not a constant integer"},
      {ModularError::invalid_modulus(91).message(), "invalid modulus 91: must be prime ≥ 2"},
      {ModularError::reconstruction_failed().message(),
       "rational reconstruction failed: no a/b ≤ ⌊√(M/2)⌋ with a/b ≡ n (mod M)"},
      {NumberTheoryError::domain("n must be positive").message(), "n must be positive"},
      {NumberTheoryError::unsupported_root_degree().message(),
       "nth root modulo p requires k=2 or gcd(k,p−1)=1"},
      {SparseInterpError::invalid_prime(9).message(), "invalid prime 9: must be a prime ≥ 3"},
      {SparseInterpError::prime_too_small(7, 4).message(),
       "prime 7 is too small for term_bound 4: need prime > 2·T = 8"},
      {SparseGcdError::from_interp(SparseInterpError::singular_vandermonde()).message(),
       "interpolation step failed: Vandermonde system is singular; try a different seed or a "
       "larger prime"},
      {SparseGcdError::from_crt(ModularError::no_images()).message(),
       "CRT lifting failed: CRT lifting requires at least one modular image"},
  };
  // EXPECT rather than ASSERT: one run reports every text that differs.
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// 2·T must not wrap around for the largest term bound.
TEST(PolyError, PrimeTooSmallShowsTwiceTheBoundExactly) {
  // 2·(2^64 − 1) = 36893488147419103230 needs 65 bits; 64-bit arithmetic would give
  // 18446744073709551614, which is below the bound itself.
  EXPECT_EQ(SparseInterpError::prime_too_small(7, UINT64_MAX).message(),
            "prime 7 is too small for term_bound 18446744073709551615: need prime > 2·T = "
            "36893488147419103230");
}

}  // namespace
}  // namespace corvenna::poly
