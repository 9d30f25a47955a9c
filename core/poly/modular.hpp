// corvenna/poly: images of integer polynomials modulo word-size primes, and the way back.
//
// MultiPolyFp is a sparse polynomial over F_p with the key form of MultiPoly. The modular tools
// reduce a MultiPoly modulo a prime, choose primes, lift images back by Chinese remaindering,
// reconstruct fractions from residues and bound coefficients (Mignotte).
//
//   auto img = modular::modular_reduce(p, 5);                       // 3x - 2 -> "3 + 3*x0 (mod 5)"
//   auto back = modular::modular_lift_crt({{*img5, 5}, {*img7, 7}});  // 3x - 2
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/btree_map.h>
#include <gmpxx.h>

#include "core/flint/error.hpp"
#include "core/poly/error.hpp"
#include "core/poly/fp.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

// Exponent vector (no trailing zeros) -> residue in [1, p).
using FpTerms = absl::btree_map<std::vector<std::uint32_t>, std::uint64_t>;

struct MultiPolyFp {
  VarList vars;
  std::uint64_t modulus = 0;
  FpTerms terms;

  [[nodiscard]] bool is_zero() const noexcept { return terms.empty(); }
  // The largest exponent sum; 0 for the zero polynomial.
  [[nodiscard]] std::uint32_t total_degree() const;
  // "3 + 3*x0 (mod 5)"; "0 (mod 5)" for zero. Variables by position.
  [[nodiscard]] std::string fmt() const;
};

// An image with the prime its residues are taken modulo.
struct ModularImage {
  MultiPolyFp image;
  std::uint64_t prime;
};

// The same pair over an image held elsewhere, so that a lift of many large images copies none.
struct ModularImageView {
  const MultiPolyFp* image;
  std::uint64_t prime;
};

// From this many images on a lift runs through a product-tree CRT (when the primes are distinct),
// set up once for all coefficients; below it Garner's steps cost less.
inline constexpr std::size_t kTreeCrtImages = 8;

// The smallest prime p <= 1000000 not in `used` and, unless avoid_divisor is 0, not dividing it.
// Nothing when none is left (the caller reports "select_lucky_prime: no suitable prime found below
// 1_000_000"): an input can cause it, so it is no programming error.
[[nodiscard]] std::optional<std::uint64_t> select_lucky_prime(const mpz_class& avoid_divisor,
                                                              std::span<const std::uint64_t> used);

namespace modular {

// InvalidModulus when p is not prime.
[[nodiscard]] std::expected<MultiPolyFp, ModularError> modular_reduce(const MultiPoly& poly,
                                                                      std::uint64_t p);

// a/b = n (mod m) with |a|, b <= isqrt(m/2), b > 0 and b invertible modulo m; nothing when
// m < 2 or there is none.
[[nodiscard]] std::optional<std::pair<mpz_class, mpz_class>> modular_rational_reconstruction(
    const mpz_class& n, const mpz_class& m);

// The Garner lift of the images, symmetric representatives, with a stop checked at every
// coefficient. NoImages for none,
// IncompatibleImages for differing variable lists, InvalidModulus for a prime that is not prime
// (0 and 1 included), whose inverse steps would divide by zero or lift wrongly. A prime repeated
// adds nothing to the value (its residues must agree) but still multiplies the modulus.
[[nodiscard]] std::expected<MultiPoly, ModularError> modular_lift_crt(
    std::span<const ModularImage> images);
[[nodiscard]] std::expected<MultiPoly, ModularError> modular_lift_crt_views(
    std::span<const ModularImageView> images);

// 2^D * sum |c| (1 for zero), D the total degree. ResultTooLarge when the bound would pass
// kMaxNumberBits bits.
[[nodiscard]] std::expected<mpz_class, flint::FlintError> modular_mignotte_bound(
    const MultiPoly& poly);

}  // namespace modular

}  // namespace corvenna::poly
