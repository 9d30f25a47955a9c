// corvenna/flint: arithmetic modulo a word-size modulus: Nmod (residues), NmodPoly (F_p[x]),
// NmodMat (linear systems) and NmodPolyFactors.
//
// NmodPoly is the one polynomial type over F_p: the factorisation modulo a prime, the sparse
// interpolation and gcd, and the Jacobian arithmetic of the algebraic integrator all use it.
// Coefficients are words in [0, modulus); set_coeff reduces its argument. The zero polynomial has
// length 0 and degree -1. Nmod carries FLINT's precomputed inverse of the modulus, so a product
// costs no division.
//
//   Nmod f(5);
//   f.mul(3, 4);                                  // 2
//   NmodPoly p = NmodPoly::from_coeffs(5, {{4, 0, 1}});   // x^2 + 4 = x^2 - 1 mod 5
//   NmodPoly g = p.gcd(NmodPoly::from_coeffs(5, {{1, 1}}));   // x + 1
//   NmodPolyFactors fac;
//   fac.factor(p);                                // (x + 1)(x + 4), leading coefficient 1
//
// Ownership: NmodPoly copies deeply; a moved-from NmodPoly is the zero polynomial of the same
// modulus. Results are new owners.
//
// Errors: FLINT aborts on a division by zero and on a composite modulus where it needs a field.
// The divisions here (divrem, powmod) stop the operation with corvenna::fatal on a
// zero divisor, a programming error of the caller; a modulus of 0 is one too. gcd, xgcd,
// NmodMat::solve and NmodPolyFactors::factor need a prime modulus, which the callers check.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/flint/detail/compat.hpp"

#include <flint/nmod.h>
#include <flint/nmod_mat.h>
#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>

namespace corvenna::flint {

// a mod n by the precomputed inverse. FLINT's NMOD_RED passes the int literal 0 as the high word
// and shifts it by the modulus' normalisation, undefined for a shift of 32 or more; NMOD_RED2
// with a word-sized zero computes the same without it.
[[nodiscard]] inline std::uint64_t nmod_reduce(std::uint64_t a, const nmod_t& mod) noexcept {
  std::uint64_t r;
  NMOD_RED2(r, UWORD(0), a, mod);
  return r;
}

// Residues modulo n >= 1. add, sub, neg and mul take residues in [0, n); reduce and pow take any
// word.
class Nmod {
 public:
  explicit Nmod(std::uint64_t n);

  [[nodiscard]] std::uint64_t modulus() const noexcept { return mod_.n; }
  [[nodiscard]] const nmod_t& raw() const noexcept { return mod_; }

  [[nodiscard]] std::uint64_t reduce(std::uint64_t a) const noexcept {
    return nmod_reduce(a, mod_);
  }
  [[nodiscard]] std::uint64_t add(std::uint64_t a, std::uint64_t b) const noexcept {
    return nmod_add(a, b, mod_);
  }
  [[nodiscard]] std::uint64_t sub(std::uint64_t a, std::uint64_t b) const noexcept {
    return nmod_sub(a, b, mod_);
  }
  [[nodiscard]] std::uint64_t neg(std::uint64_t a) const noexcept { return nmod_neg(a, mod_); }
  [[nodiscard]] std::uint64_t mul(std::uint64_t a, std::uint64_t b) const noexcept {
    return nmod_mul(a, b, mod_);
  }
  // a^e; 1 for e = 0 (0 modulo 1).
  [[nodiscard]] std::uint64_t pow(std::uint64_t a, std::uint64_t e) const noexcept;
  // The inverse of a; 0 when a has none (a = 0 included).
  [[nodiscard]] std::uint64_t inv(std::uint64_t a) const noexcept;

 private:
  nmod_t mod_;
};

class NmodPoly {
 public:
  // NmodPoly::new: the zero polynomial modulo `modulus` (>= 1).
  explicit NmodPoly(std::uint64_t modulus);
  // The zero polynomial over an initialised modulus (n >= 1), without recomputing its inverse.
  explicit NmodPoly(const nmod_t& mod) noexcept;
  // Ascending coefficients, each reduced; trailing zeros do not count.
  static NmodPoly from_coeffs(std::uint64_t modulus, std::span<const std::uint64_t> coeffs);
  // The constant c (reduced).
  static NmodPoly constant(std::uint64_t modulus, std::uint64_t c);
  // The polynomial of degree below n through (xs[i], ys[i]), i < n, over a prime modulus; the xs
  // are distinct residues and both spans have n entries.
  static NmodPoly interpolate(std::uint64_t modulus, std::span<const std::uint64_t> xs,
                              std::span<const std::uint64_t> ys);
  ~NmodPoly() { nmod_poly_clear(p_); }
  NmodPoly(const NmodPoly& other);
  NmodPoly& operator=(const NmodPoly& other);
  NmodPoly(NmodPoly&& other) noexcept;
  NmodPoly& operator=(NmodPoly&& other) noexcept;

  [[nodiscard]] std::uint64_t modulus() const noexcept { return p_->mod.n; }
  [[nodiscard]] const nmod_t& mod() const noexcept { return p_->mod; }
  // -1 for the zero polynomial.
  [[nodiscard]] std::int64_t degree() const noexcept { return nmod_poly_degree(p_); }
  [[nodiscard]] std::int64_t length() const noexcept { return nmod_poly_length(p_); }
  [[nodiscard]] bool is_zero() const noexcept { return nmod_poly_is_zero(p_) != 0; }
  // 0 beyond the length.
  [[nodiscard]] std::uint64_t coeff(std::uint64_t i) const noexcept {
    return nmod_poly_get_coeff_ui(p_, static_cast<slong>(i));
  }
  // 0 for the zero polynomial.
  [[nodiscard]] std::uint64_t leading_coeff() const noexcept {
    return is_zero() ? 0 : p_->coeffs[p_->length - 1];
  }
  // Coefficients 0 ... length - 1; empty for zero.
  [[nodiscard]] std::vector<std::uint64_t> coefficients() const;
  // c is reduced modulo the modulus. i must stay below flint::kMaxPolyLength (the caller's
  // precondition: FLINT allocates i + 1 words).
  void set_coeff(std::uint64_t i, std::uint64_t c);

  // Same modulus and coefficients.
  friend bool operator==(const NmodPoly& a, const NmodPoly& b) noexcept {
    return a.modulus() == b.modulus() && nmod_poly_equal(a.p_, b.p_) != 0;
  }

  // The operands share the modulus.
  [[nodiscard]] NmodPoly add(const NmodPoly& b) const;
  [[nodiscard]] NmodPoly neg() const;
  [[nodiscard]] NmodPoly mul(const NmodPoly& b) const;
  [[nodiscard]] NmodPoly derivative() const;
  // (quotient, remainder); b must be non-zero with an invertible leading coefficient.
  [[nodiscard]] std::pair<NmodPoly, NmodPoly> divrem(const NmodPoly& b) const;
  // This divided by its leading coefficient; zero stays zero.
  [[nodiscard]] NmodPoly monic() const;
  // The monic gcd; gcd(a, 0) = monic(a), gcd(0, 0) = 0.
  [[nodiscard]] NmodPoly gcd(const NmodPoly& b) const;
  // (g, s, t) with s·this + t·b = g, g the monic gcd; all three zero when both are.
  [[nodiscard]] std::tuple<NmodPoly, NmodPoly, NmodPoly> xgcd(const NmodPoly& b) const;
  // this^e mod m; m non-zero (0 when m is a constant).
  [[nodiscard]] NmodPoly powmod(std::uint64_t e, const NmodPoly& m) const;
  // The value at x (reduced first).
  [[nodiscard]] std::uint64_t eval(std::uint64_t x) const noexcept;

  [[nodiscard]] nmod_poly_struct* raw() noexcept { return p_; }
  [[nodiscard]] const nmod_poly_struct* raw() const noexcept { return p_; }

 private:
  nmod_poly_t p_;
};

// An n x m matrix of residues modulo `modulus`, zero at first.
class NmodMat {
 public:
  NmodMat(std::size_t rows, std::size_t cols, std::uint64_t modulus);
  ~NmodMat() { nmod_mat_clear(m_); }
  NmodMat(const NmodMat&) = delete;
  NmodMat& operator=(const NmodMat&) = delete;

  // Entry (i, j); the caller stores residues.
  [[nodiscard]] std::uint64_t& at(std::size_t i, std::size_t j) noexcept {
    return nmod_mat_entry(m_, static_cast<slong>(i), static_cast<slong>(j));
  }
  // The x with A·x = b for this square A over a prime modulus (b has one residue per row);
  // nothing when A is singular.
  [[nodiscard]] std::optional<std::vector<std::uint64_t>> solve(
      std::span<const std::uint64_t> b) const;

 private:
  nmod_mat_t m_;
};

class NmodPolyFactors {
 public:
  NmodPolyFactors() noexcept { nmod_poly_factor_init(f_); }
  ~NmodPolyFactors() { nmod_poly_factor_clear(f_); }
  NmodPolyFactors(const NmodPolyFactors&) = delete;
  NmodPolyFactors& operator=(const NmodPolyFactors&) = delete;

  // Factors p into monic irreducibles and returns its leading coefficient. The modulus must be
  // prime and p non-zero (see the header comment). Earlier contents are dropped.
  std::uint64_t factor(const NmodPoly& p);
  // FLINT's count, 0 when negative.
  [[nodiscard]] std::uint64_t len() const noexcept {
    return f_->num < 0 ? 0 : static_cast<std::uint64_t>(f_->num);
  }
  // A copy of factor i (i < len()) as a polynomial modulo `modulus`, the factored one's modulus.
  [[nodiscard]] NmodPoly factor_at(std::uint64_t modulus, std::uint64_t i) const;
  // The exponent of factor i (i < len()).
  [[nodiscard]] std::uint64_t exp_at(std::uint64_t i) const;

 private:
  nmod_poly_factor_t f_;
};

}  // namespace corvenna::flint
