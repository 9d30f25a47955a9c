// corvenna/poly: integer number theory on decimal texts: primality, factorisation, next prime,
// totient, Jacobi symbol, modular k-th roots, discrete logarithms and the quadratic Dirichlet
// character. The arithmetic is FLINT's; the parsing, the checks and the logarithm are ours.
//
//   ntheory::nt_factorint("-12");                 // (-1, [("2", 2), ("3", 1)])
//   ntheory::nt_discrete_log("-1", "2", "5");     // "2"
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/poly/error.hpp"

namespace corvenna::poly {

// Outer Unicode white space trimmed; one sign before the first digit; ASCII white space ignored
// anywhere, underscores after the first digit. InvalidInteger "invalid decimal integer string".
[[nodiscard]] std::expected<mpz_class, NumberTheoryError> parse_decimal_integer(
    std::string_view text);

[[nodiscard]] std::string integer_to_decimal(const mpz_class& n);

// The conductor: odd, >= 3 and square-free, else a Domain error.
[[nodiscard]] std::expected<mpz_class, NumberTheoryError> quadratic_conductor_parse(
    std::string_view q);
// The Jacobi symbol (a | q).
[[nodiscard]] std::expected<int, NumberTheoryError> dirichlet_chi_eval(const mpz_class& q,
                                                                       std::string_view a);

using FactorList = std::vector<std::pair<std::string, std::uint64_t>>;

namespace ntheory {

[[nodiscard]] std::expected<bool, NumberTheoryError> nt_isprime(std::string_view n);
[[nodiscard]] std::expected<std::pair<int, FactorList>, NumberTheoryError> nt_factorint(
    std::string_view n);
[[nodiscard]] std::expected<std::string, NumberTheoryError> nt_nextprime(std::string_view n,
                                                                         bool proved);
[[nodiscard]] std::expected<std::string, NumberTheoryError> nt_totient(std::string_view n);
[[nodiscard]] std::expected<int, NumberTheoryError> nt_jacobi(std::string_view a,
                                                              std::string_view n);
// A root r with r^k = a (mod p), p prime, one of the k-th roots: one power when
// gcd(k, p - 1) = 1, else a root of x^g = a^u with g = gcd(k, p - 1) (u k = g mod p - 1) taken
// prime power by prime power of g by exponentiation and logarithms in the Sylow subgroups
// (words for a word p). Every degree has an answer or NoSolution; UnsupportedRootDegree is not
// returned. InvalidInteger for k = 0.
[[nodiscard]] std::expected<std::string, NumberTheoryError> nt_nthroot_mod(std::string_view a,
                                                                           std::uint64_t k,
                                                                           std::string_view p);
// The smallest e >= 0 with base^e = residue (mod modulus), modulus prime: Pohlig-Hellman over the
// factorisation of modulus - 1 within the order of the base, baby-step giant-step per prime, in
// words for a word modulus.
[[nodiscard]] std::expected<std::string, NumberTheoryError> nt_discrete_log(
    std::string_view residue, std::string_view base, std::string_view modulus);

}  // namespace ntheory

}  // namespace corvenna::poly
