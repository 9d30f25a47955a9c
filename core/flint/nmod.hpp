// corvenna/flint: polynomials modulo a word-size modulus: NmodPoly and NmodPolyFactors.
//
// The factorisation modulo a prime (core/poly/factor.hpp) hands its polynomial to FLINT through
// these owners. Coefficients are words in [0, modulus); set_coeff reduces its argument.
//
//   NmodPoly p(5);
//   p.set_coeff(0, 4); p.set_coeff(2, 1);   // x^2 + 4 = x^2 - 1 mod 5
//   NmodPolyFactors f;
//   f.factor(p);                             // (x + 1)(x + 4), leading coefficient 1
//
// Ownership: move-only; a moved-from NmodPoly is the zero polynomial of the same modulus.
//
// Errors: FLINT's factoriser needs a prime modulus and a non-zero polynomial and may abort or loop
// otherwise; the caller checks both (core/poly/factor.cpp). NmodPoly::new with modulus 0 is a
// programming error that stops the operation (FLINT would divide by it).
#pragma once

#include <cstdint>

#include "core/flint/detail/compat.hpp"

#include <flint/nmod_poly.h>
#include <flint/nmod_poly_factor.h>

namespace corvenna::flint {

class NmodPoly {
 public:
  // NmodPoly::new: the zero polynomial modulo `modulus` (>= 1).
  explicit NmodPoly(std::uint64_t modulus);
  ~NmodPoly() { nmod_poly_clear(p_); }
  NmodPoly(NmodPoly&& other) noexcept;
  NmodPoly& operator=(NmodPoly&& other) noexcept;
  NmodPoly(const NmodPoly&) = delete;
  NmodPoly& operator=(const NmodPoly&) = delete;

  [[nodiscard]] std::uint64_t modulus() const noexcept { return p_->mod.n; }
  // -1 for the zero polynomial.
  [[nodiscard]] std::int64_t degree() const noexcept { return nmod_poly_degree(p_); }
  // 0 beyond the length.
  [[nodiscard]] std::uint64_t coeff(std::uint64_t i) const noexcept {
    return nmod_poly_get_coeff_ui(p_, static_cast<slong>(i));
  }
  // c is reduced modulo the modulus. i must stay below flint::kMaxPolyLength (the caller's
  // precondition: FLINT allocates i + 1 words).
  void set_coeff(std::uint64_t i, std::uint64_t c);

  [[nodiscard]] nmod_poly_struct* raw() noexcept { return p_; }
  [[nodiscard]] const nmod_poly_struct* raw() const noexcept { return p_; }

 private:
  nmod_poly_t p_;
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
