// corvenna/poly: arithmetic over the prime field F_p for a word-size prime p.
//
// The modular tools, the sparse interpolation and the sparse gcd share this layer: residues (on
// FLINT's word arithmetic; flint::Nmod where a loop multiplies many), the primality test, the
// xorshift generator one call threads through all its draws, Vandermonde solves, root finding and
// discrete logarithms. Polynomials are flint::NmodPoly. Every function takes p as an argument.
//
//   std::uint64_t g = primitive_root(1009);                  // 11
//   NmodPoly f = NmodPoly::from_coeffs(1009, {{1, 0, 1}});   // x^2 + 1
//   NmodPoly h = f.gcd(NmodPoly::from_coeffs(1009, {{0, 1}}).powmod(1009, f));
//
// Residues are in [0, p). Sums are formed without wrapping, also for p >= 2^63.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "core/flint/nmod.hpp"

namespace corvenna::poly {

using flint::Nmod;
using flint::NmodPoly;

// ---- residues -----------------------------------------------------------------------------------

[[nodiscard]] inline std::uint64_t fp_mul(std::uint64_t a, std::uint64_t b,
                                          std::uint64_t p) noexcept {
  return n_mulmod2_preinv(a, b, p, n_preinvert_limb(p));
}
[[nodiscard]] inline std::uint64_t fp_add(std::uint64_t a, std::uint64_t b,
                                          std::uint64_t p) noexcept {
  // a + b may pass 2^64 when p >= 2^63: compare against p - b instead of forming the sum first.
  return a >= p - b ? a - (p - b) : a + b;
}
[[nodiscard]] inline std::uint64_t fp_sub(std::uint64_t a, std::uint64_t b,
                                          std::uint64_t p) noexcept {
  return a >= b ? a - b : a + (p - b);
}
[[nodiscard]] std::uint64_t fp_pow(std::uint64_t a, std::uint64_t e, std::uint64_t p) noexcept;
// The inverse of a non-zero residue; 0 for a = 0.
[[nodiscard]] std::uint64_t fp_inverse(std::uint64_t a, std::uint64_t p) noexcept;

// Deterministic for every word (FLINT's test).
[[nodiscard]] bool is_prime_u64(std::uint64_t n) noexcept;

// ---- the generator ----------------------------------------------------------------------------

// One xorshift64 step in place (x ^= x << 13; x ^= x >> 7; x ^= x << 17); the state is never 0.
inline std::uint64_t xorshift64_next(std::uint64_t& state) noexcept {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}
// One step, the new state modulo m.
[[nodiscard]] inline std::uint64_t draw_mod(std::uint64_t& state, std::uint64_t m) noexcept {
  return xorshift64_next(state) % m;
}
// Draws modulo p until one is non-zero.
[[nodiscard]] std::uint64_t draw_nonzero(std::uint64_t& state, std::uint64_t p) noexcept;

// ---- linear systems ---------------------------------------------------------------------------

// Solves sum_j c_j * y_i^{e_j} = v_i for i < t = nodes.size(); nothing when singular.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> fp_vandermonde_solve(
    std::span<const std::uint64_t> nodes, std::span<const std::uint32_t> exponents,
    std::span<const std::uint64_t> values, std::uint64_t p);

// ---- roots, primitive roots, logarithms ---------------------------------------------------------

// Appends the roots of f (modulo its prime p), a product of distinct linear factors, by random
// splitting (at most 256 attempts per factor, then an exhaustive search while deg f * p <=
// 2500000). False when the roots could not be found.
[[nodiscard]] bool fp_split_roots(const NmodPoly& f, std::uint64_t& state,
                                  std::vector<std::uint64_t>& out);

// The smallest primitive root of the prime p (1 for p = 2). A p that has none is a programming
// error: "primitive_root: no root found for prime {p}".
[[nodiscard]] std::uint64_t primitive_root(std::uint64_t p);

// Logarithms to one base g below a bound, by baby-step giant-step with one table of
// ceil(sqrt(bound)) entries built once and reused for every query. (FLINT's n_discrete_log_bsgs
// tables sqrt(p) entries for each call and aborts when no logarithm exists.)
class FpDiscreteLog {
 public:
  FpDiscreteLog(std::uint64_t g, std::uint64_t p, std::uint64_t bound);
  // The x < bound with g^x = y, or nothing (y = 0, no logarithm, or only ones >= bound).
  [[nodiscard]] std::optional<std::uint64_t> log(std::uint64_t y) const;

 private:
  Nmod mod_;
  std::uint64_t m_, giant_steps_, inv_gm_;
  absl::flat_hash_map<std::uint64_t, std::uint64_t> baby_;
};

// The x in [0, min(p - 1, 2^32)) with g^x = y, or nothing.
[[nodiscard]] std::optional<std::uint64_t> fp_discrete_log(std::uint64_t g, std::uint64_t y,
                                                           std::uint64_t p);

}  // namespace corvenna::poly
