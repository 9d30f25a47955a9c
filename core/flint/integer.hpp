// corvenna/flint: FlintInteger, the owner of one FLINT integer, and FlintIntFactors.
//
// The polynomial, matrix and number-theory code keeps integers in FLINT's form so that FLINT can
// work on them directly; everything else in the system uses GMP's mpz_class. A FlintInteger owns
// exactly one fmpz: initialised (to 0) when it is created, cleared exactly once when it dies.
//
//   auto a = FlintInteger::from_i64(-7), b = FlintInteger::from_i64(2);
//   FlintInteger q = a.div(b).value();      // -3: quotients round toward zero
//   mpz_class back = (a * b).to_integer();  // -14
//
// Ownership: move-only; clone() is the deep copy. A moved-from value is a valid 0. Results are new
// owners, never views. Each binary operation has a by-reference form (operands unchanged) and a
// consuming form on rvalues, which computes in the storage of its first operand (FLINT allows
// the output to alias an input) and releases the second.
//
// Errors: FLINT aborts the process on a zero divisor or a power it cannot allocate; those calls
// are checked first and answer FlintError instead (division, remainder, pow_ui).
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <gmpxx.h>

#include <fmt/format.h>

#include "core/flint/detail/compat.hpp"
#include "core/flint/error.hpp"

namespace corvenna::flint {

class FlintInteger {
 public:
  // ---- construction ----------------------------------------------------------------------------

  // FlintInteger::new: 0.
  FlintInteger() noexcept { fmpz_init(v_); }
  ~FlintInteger() { fmpz_clear(v_); }

  FlintInteger(FlintInteger&& other) noexcept {
    fmpz_init(v_);
    fmpz_swap(v_, other.v_);
  }
  FlintInteger& operator=(FlintInteger&& other) noexcept {
    if (this != &other) {
      fmpz_swap(v_, other.v_);
      fmpz_zero(other.v_);
    }
    return *this;
  }
  FlintInteger(const FlintInteger&) = delete;
  FlintInteger& operator=(const FlintInteger&) = delete;

  static FlintInteger from_i64(std::int64_t value) noexcept {
    FlintInteger r;
    fmpz_set_si(r.v_, value);
    return r;
  }
  // An exact copy of a GMP integer of any size.
  static FlintInteger from_integer(const mpz_class& value);
  // Adopts the value of a FLINT integer owned elsewhere (a copy; `src` is unchanged).
  static FlintInteger from_fmpz(const fmpz_t src) {
    FlintInteger r;
    fmpz_set(r.v_, src);
    return r;
  }

  [[nodiscard]] FlintInteger clone() const { return from_fmpz(v_); }

  // ---- queries ---------------------------------------------------------------------------------

  // The value as a signed 64-bit integer. No range check: the value must fit (fits_i64 tells).
  [[nodiscard]] std::int64_t to_i64() const noexcept { return fmpz_get_si(v_); }
  [[nodiscard]] bool fits_i64() const noexcept { return fmpz_fits_si(v_) != 0; }
  // The exact value as a GMP integer.
  [[nodiscard]] mpz_class to_integer() const;

  [[nodiscard]] bool is_zero() const noexcept { return fmpz_is_zero(v_) != 0; }
  [[nodiscard]] int sign() const noexcept { return fmpz_sgn(v_); }
  [[nodiscard]] bool eq(const FlintInteger& other) const noexcept {
    return fmpz_equal(v_, other.v_) != 0;
  }
  friend bool operator==(const FlintInteger& a, const FlintInteger& b) noexcept { return a.eq(b); }

  // ---- operations ------------------------------------------------------------------------------

  [[nodiscard]] FlintInteger add(const FlintInteger& b) const;
  [[nodiscard]] FlintInteger sub(const FlintInteger& b) const;
  [[nodiscard]] FlintInteger mul(const FlintInteger& b) const;
  [[nodiscard]] FlintInteger neg() const;
  [[nodiscard]] FlintInteger add_consume(FlintInteger&& b) &&;
  [[nodiscard]] FlintInteger sub_consume(FlintInteger&& b) &&;
  [[nodiscard]] FlintInteger mul_consume(FlintInteger&& b) &&;
  [[nodiscard]] FlintInteger neg_consume() &&;

  // The quotient rounded toward zero: -7 div 2 = -3. DivisionByZero when b is 0.
  [[nodiscard]] std::expected<FlintInteger, FlintError> div(const FlintInteger& b) const;
  [[nodiscard]] std::expected<FlintInteger, FlintError> div_consume(FlintInteger&& b) &&;
  // a - b·trunc(a/b), with the sign of a: -7 rem 2 = -1. DivisionByZero when b is 0.
  [[nodiscard]] std::expected<FlintInteger, FlintError> rem(const FlintInteger& b) const;
  [[nodiscard]] std::expected<FlintInteger, FlintError> rem_consume(FlintInteger&& b) &&;

  // The non-negative gcd; gcd(0, 0) = 0.
  [[nodiscard]] FlintInteger gcd(const FlintInteger& b) const;
  // a^e, with 0^0 = 1. ResultTooLarge when the power would pass kMaxResultBits.
  [[nodiscard]] std::expected<FlintInteger, FlintError> pow_ui(std::uint64_t e) const;

  // ---- text ------------------------------------------------------------------------------------

  // The decimal text ("<err>" if FLINT produces none).
  [[nodiscard]] std::string to_string() const;
  // "FlintInteger(" + decimal text + ")".
  [[nodiscard]] std::string debug_string() const { return "FlintInteger(" + to_string() + ")"; }

  // ---- FLINT access (for the other owners and FLINT-level algorithms) --------------------------

  [[nodiscard]] fmpz* raw() noexcept { return v_; }
  [[nodiscard]] const fmpz* raw() const noexcept { return v_; }

 private:
  fmpz_t v_;
};

inline FlintInteger operator+(const FlintInteger& a, const FlintInteger& b) { return a.add(b); }
inline FlintInteger operator-(const FlintInteger& a, const FlintInteger& b) { return a.sub(b); }
inline FlintInteger operator*(const FlintInteger& a, const FlintInteger& b) { return a.mul(b); }
inline FlintInteger operator-(const FlintInteger& a) { return a.neg(); }
inline FlintInteger operator+(FlintInteger&& a, FlintInteger&& b) {
  return std::move(a).add_consume(std::move(b));
}
inline FlintInteger operator-(FlintInteger&& a, FlintInteger&& b) {
  return std::move(a).sub_consume(std::move(b));
}
inline FlintInteger operator*(FlintInteger&& a, FlintInteger&& b) {
  return std::move(a).mul_consume(std::move(b));
}
inline FlintInteger operator-(FlintInteger&& a) { return std::move(a).neg_consume(); }

// The factorisation of an integer: sign, primes and their exponents, as FLINT records them.
// Owns one fmpz_factor record.
class FlintIntFactors {
 public:
  // FlintIntFactors::new: an empty record.
  FlintIntFactors() noexcept { fmpz_factor_init(f_); }
  ~FlintIntFactors() { fmpz_factor_clear(f_); }
  FlintIntFactors(FlintIntFactors&& other) noexcept {
    fmpz_factor_init(f_);
    swap(other);
  }
  FlintIntFactors& operator=(FlintIntFactors&& other) noexcept {
    if (this != &other) {
      swap(other);
      fmpz_factor_clear(other.f_);
      fmpz_factor_init(other.f_);
    }
    return *this;
  }
  FlintIntFactors(const FlintIntFactors&) = delete;
  FlintIntFactors& operator=(const FlintIntFactors&) = delete;

  // Fills the record with the factorisation of n (0 gives sign 0 and no primes; ±1 no primes).
  // Any earlier contents are dropped first.
  void factor(const FlintInteger& n) {
    fmpz_factor_clear(f_);
    fmpz_factor_init(f_);
    fmpz_factor(f_, n.raw());
  }

  // The number of distinct primes (FLINT's count, 0 when negative).
  [[nodiscard]] std::uint64_t len() const noexcept {
    return f_->num < 0 ? 0 : static_cast<std::uint64_t>(f_->num);
  }
  // -1, 0 or 1.
  [[nodiscard]] int sign() const noexcept { return f_->sign; }
  // The i-th prime, a copy. Requires i < len().
  [[nodiscard]] FlintInteger prime_at(std::uint64_t i) const;
  // The exponent of the i-th prime. Requires i < len().
  [[nodiscard]] std::uint64_t exp_at(std::uint64_t i) const;

  [[nodiscard]] const fmpz_factor_struct* raw() const noexcept { return f_; }

 private:
  void swap(FlintIntFactors& other) noexcept {
    fmpz_factor_struct t = *f_;
    *f_ = *other.f_;
    *other.f_ = t;
  }
  fmpz_factor_t f_;
};

}  // namespace corvenna::flint

template <>
struct fmt::formatter<corvenna::flint::FlintInteger> : fmt::formatter<std::string> {
  template <typename Ctx>
  auto format(const corvenna::flint::FlintInteger& v, Ctx& ctx) const {
    return fmt::formatter<std::string>::format(v.to_string(), ctx);
  }
};
