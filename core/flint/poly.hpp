// corvenna/flint: FlintPoly, the owner of one FLINT integer polynomial, and FlintPolyFactors.
//
// Univariate polynomials over the integers are kept as FLINT fmpz_poly values so that GCD,
// pseudo-division, resultants, factorisation and printing are FLINT's work. Coefficient i belongs
// to x^i; the length counts coefficients up to the leading non-zero one, so the zero polynomial
// has length 0 and degree -1. The polynomial carries no variable: UniPoly (core/poly) pairs it
// with one.
//
//   FlintPoly p = FlintPoly::from_i64_coeffs({{-1, 0, 3}});   // 3x^2 - 1
//   p.to_string();                                            // "3*x^2-1"
//   FlintPoly d = p.derivative();                             // 6x
//
// Ownership: as FlintInteger (integer.hpp): move-only, clone() deep-copies, a moved-from value is
// the zero polynomial, results are new owners, consuming forms compute in their first operand.
//
// Errors: every call that FLINT would answer by aborting the process is checked first and answers
// FlintError: a zero divisor (div, pseudo_divrem, scalar_divexact), a coefficient index or a
// result size past kMaxPolyLength / kMaxResultBits (set_coeff, pow, cyclotomic, swinnerton_dyer).
// scalar_divexact also refuses a divisor that does not divide every coefficient, for which FLINT
// would silently return garbage.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include <fmt/format.h>

#include "core/flint/detail/compat.hpp"
#include "core/flint/error.hpp"
#include "core/flint/integer.hpp"

namespace corvenna::flint {

class FlintPoly {
 public:
  // The answer of pseudo_divrem: lc(b)^d · a = quotient · b + remainder.
  struct PseudoDivRem;

  // ---- construction ----------------------------------------------------------------------------

  // FlintPoly::new: the zero polynomial.
  FlintPoly() noexcept { fmpz_poly_init(p_); }
  ~FlintPoly() { fmpz_poly_clear(p_); }

  FlintPoly(FlintPoly&& other) noexcept {
    fmpz_poly_init(p_);
    fmpz_poly_swap(p_, other.p_);
  }
  FlintPoly& operator=(FlintPoly&& other) noexcept {
    if (this != &other) {
      fmpz_poly_swap(p_, other.p_);
      fmpz_poly_clear(other.p_);
      fmpz_poly_init(other.p_);
    }
    return *this;
  }
  FlintPoly(const FlintPoly&) = delete;
  FlintPoly& operator=(const FlintPoly&) = delete;

  [[nodiscard]] FlintPoly clone() const {
    FlintPoly r;
    fmpz_poly_set(r.p_, p_);
    return r;
  }

  // Ascending coefficients: value i is the coefficient of x^i. Zeros are allowed anywhere;
  // trailing zeros do not count toward the length. An empty list gives 0.
  static FlintPoly from_i64_coeffs(std::span<const std::int64_t> coeffs);
  static FlintPoly from_integer_coeffs(std::span<const mpz_class> coeffs);

  // Sets the coefficient of x^i. ResultTooLarge when i >= kMaxPolyLength (the polynomial would
  // need that many coefficients); the polynomial is then unchanged.
  [[nodiscard]] std::expected<void, FlintError> set_coeff(std::uint64_t i, const FlintInteger& c);

  // ---- queries ---------------------------------------------------------------------------------

  // The coefficient of x^i; 0 at or beyond the length.
  [[nodiscard]] FlintInteger coeff(std::uint64_t i) const;
  // The same as a signed 64-bit value, without a range check (0 beyond the length).
  [[nodiscard]] std::int64_t coeff_i64(std::uint64_t i) const noexcept;
  // All coefficients 0 … length−1 as signed 64-bit values, without a range check; empty for 0.
  [[nodiscard]] std::vector<std::int64_t> to_i64_vec() const;
  // All coefficients 0 … length−1 exactly, interior zeros kept; empty for 0.
  [[nodiscard]] std::vector<mpz_class> coefficients() const;
  // The leading coefficient; 0 for the zero polynomial.
  [[nodiscard]] FlintInteger leading_coeff() const;

  [[nodiscard]] std::int64_t degree() const noexcept { return fmpz_poly_degree(p_); }
  [[nodiscard]] std::int64_t length() const noexcept { return fmpz_poly_length(p_); }
  [[nodiscard]] bool is_zero() const noexcept { return fmpz_poly_length(p_) == 0; }
  [[nodiscard]] bool eq(const FlintPoly& other) const noexcept {
    return fmpz_poly_equal(p_, other.p_) != 0;
  }
  friend bool operator==(const FlintPoly& a, const FlintPoly& b) noexcept { return a.eq(b); }

  // ---- operations ------------------------------------------------------------------------------

  [[nodiscard]] FlintPoly add(const FlintPoly& b) const;
  [[nodiscard]] FlintPoly sub(const FlintPoly& b) const;
  [[nodiscard]] FlintPoly mul(const FlintPoly& b) const;
  [[nodiscard]] FlintPoly add_consume(FlintPoly&& b) &&;
  [[nodiscard]] FlintPoly sub_consume(FlintPoly&& b) &&;
  [[nodiscard]] FlintPoly mul_consume(FlintPoly&& b) &&;
  [[nodiscard]] FlintPoly neg() const;
  [[nodiscard]] FlintPoly scalar_mul(const FlintInteger& c) const;
  // a / c for a c that divides every coefficient. DivisionByZero for c = 0, InexactDivision when
  // some coefficient is not a multiple of c.
  [[nodiscard]] std::expected<FlintPoly, FlintError> scalar_divexact(const FlintInteger& c) const;

  // The quotient of a by b over the integers (fmpz_poly_div). DivisionByZero for b = 0.
  [[nodiscard]] std::expected<FlintPoly, FlintError> div(const FlintPoly& b) const;
  // (Q, R, d) with lc(b)^d · a = Q·b + R. DivisionByZero for b = 0.
  [[nodiscard]] std::expected<PseudoDivRem, FlintError> pseudo_divrem(const FlintPoly& b) const;
  // The gcd over the integers, normalised as FLINT does (positive leading coefficient);
  // gcd(0, 0) = 0.
  [[nodiscard]] FlintPoly gcd(const FlintPoly& b) const;
  // a^e, with a^0 = 1 also for a = 0. ResultTooLarge when the power would pass kMaxPolyLength
  // coefficients or kMaxResultBits in all.
  [[nodiscard]] std::expected<FlintPoly, FlintError> pow(std::uint32_t e) const;
  // The resultant of a and b; 0 when either is 0.
  [[nodiscard]] FlintInteger resultant(const FlintPoly& b) const;
  // The formal derivative: coefficient i·c_i at x^(i−1); 0 for a constant.
  [[nodiscard]] FlintPoly derivative() const;
  // a(r), exact. 0 for the zero polynomial.
  [[nodiscard]] mpq_class eval_rational(const mpq_class& r) const;

  // The n-th cyclotomic polynomial (FLINT gives 1 for n = 0). ResultTooLarge when its degree
  // would pass kMaxPolyLength.
  static std::expected<FlintPoly, FlintError> cyclotomic(std::uint64_t n);
  // The n-th Swinnerton-Dyer polynomial, of degree 2^n. ResultTooLarge when it would pass
  // kMaxResultBits.
  static std::expected<FlintPoly, FlintError> swinnerton_dyer(std::uint64_t n);

  // ---- text ------------------------------------------------------------------------------------

  // FLINT's pretty text, always in the variable "x" ("3*x^2-1"); "0" for the zero polynomial.
  [[nodiscard]] std::string to_string() const;
  // "FlintPoly(" + display text + ")".
  [[nodiscard]] std::string debug_string() const { return "FlintPoly(" + to_string() + ")"; }

  // ---- FLINT access ----------------------------------------------------------------------------

  [[nodiscard]] fmpz_poly_struct* raw() noexcept { return p_; }
  [[nodiscard]] const fmpz_poly_struct* raw() const noexcept { return p_; }

 private:
  fmpz_poly_t p_;
};

struct FlintPoly::PseudoDivRem {
  FlintPoly quotient;
  FlintPoly remainder;
  std::uint64_t d;
};

inline FlintPoly operator+(const FlintPoly& a, const FlintPoly& b) { return a.add(b); }
inline FlintPoly operator-(const FlintPoly& a, const FlintPoly& b) { return a.sub(b); }
inline FlintPoly operator*(const FlintPoly& a, const FlintPoly& b) { return a.mul(b); }
inline FlintPoly operator-(const FlintPoly& a) { return a.neg(); }
inline FlintPoly operator+(FlintPoly&& a, FlintPoly&& b) {
  return std::move(a).add_consume(std::move(b));
}
inline FlintPoly operator-(FlintPoly&& a, FlintPoly&& b) {
  return std::move(a).sub_consume(std::move(b));
}
inline FlintPoly operator*(FlintPoly&& a, FlintPoly&& b) {
  return std::move(a).mul_consume(std::move(b));
}

// The factorisation record of an integer polynomial: content and (factor, exponent) pairs in
// FLINT's order. Owns one fmpz_poly_factor record.
class FlintPolyFactors {
 public:
  FlintPolyFactors() noexcept { fmpz_poly_factor_init(f_); }
  ~FlintPolyFactors() { fmpz_poly_factor_clear(f_); }
  FlintPolyFactors(FlintPolyFactors&& other) noexcept {
    fmpz_poly_factor_init(f_);
    swap(other);
  }
  FlintPolyFactors& operator=(FlintPolyFactors&& other) noexcept {
    if (this != &other) {
      swap(other);
      fmpz_poly_factor_clear(other.f_);
      fmpz_poly_factor_init(other.f_);
    }
    return *this;
  }
  FlintPolyFactors(const FlintPolyFactors&) = delete;
  FlintPolyFactors& operator=(const FlintPolyFactors&) = delete;

  // Fills the record with the factorisation of p over the integers (fmpz_poly_factor). The zero
  // polynomial gives content 0 and no factors.
  // Any earlier contents are dropped first.
  void factor(const FlintPoly& p) {
    fmpz_poly_factor_clear(f_);
    fmpz_poly_factor_init(f_);
    fmpz_poly_factor(f_, p.raw());
  }

  // The content: the signed integer unit in front of the factors.
  [[nodiscard]] FlintInteger content() const;
  // FLINT's factor count, 0 when negative.
  [[nodiscard]] std::uint64_t len() const noexcept {
    return f_->num < 0 ? 0 : static_cast<std::uint64_t>(f_->num);
  }
  // A copy of the i-th factor. Requires i < len().
  [[nodiscard]] FlintPoly factor_at(std::uint64_t i) const;
  // The low 32 bits of the i-th exponent. Requires i < len().
  [[nodiscard]] std::uint32_t exp_at(std::uint64_t i) const;

  [[nodiscard]] const fmpz_poly_factor_struct* raw() const noexcept { return f_; }

 private:
  void swap(FlintPolyFactors& other) noexcept {
    fmpz_poly_factor_struct t = *f_;
    *f_ = *other.f_;
    *other.f_ = t;
  }
  fmpz_poly_factor_t f_;
};

}  // namespace corvenna::flint

template <>
struct fmt::formatter<corvenna::flint::FlintPoly> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const corvenna::flint::FlintPoly& v, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(v.to_string(), ctx);
  }
};
