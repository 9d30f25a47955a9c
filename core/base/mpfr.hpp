// corvenna/base: Mpfr, the owner of one MPFR number at its own precision.
//
// Every MPFR value of the system lives in one: the kernel's `Float` payloads, ball midpoints and
// radii (which may sit at different precisions, so the owner never consults a global default).
// It maps onto mpfr_init2/mpfr_clear, copies exactly at the source's own precision (a NaN stays
// NaN), and leaves a moved-from object valid and empty (empty() is true; only assignment and
// destruction are allowed on it). Every operation here rounds to nearest; everything else is the
// MPFR calls themselves, made through get().
//
//   Mpfr x = Mpfr::from_double(0.1, 53);
//   double back = x.to_double();           // 0.1
//   std::string t = x.decimal_text();      // "1.0000000000000001e-1"
#pragma once

#include <mpfr.h>

#include <cstdint>
#include <string>
#include <utility>

namespace corvenna {

class Mpfr {
 public:
  // --- construction -------------------------------------------------------------------------

  // An empty owner (no MPFR value). Only assignment and destruction are valid on it.
  Mpfr() noexcept = default;

  // A NaN of `prec` bits. Precondition: MPFR_PREC_MIN <= prec <= MPFR_PREC_MAX (callers check;
  // ExprPool::float_ stops the operation for precisions outside its range).
  explicit Mpfr(mpfr_prec_t prec);

  // `x` rounded to nearest at `prec` bits; NaN and the infinities are kept. Same precondition.
  static Mpfr from_double(double x, mpfr_prec_t prec);

  // Exact copy at the source's own precision.
  Mpfr(const Mpfr& other);
  Mpfr& operator=(const Mpfr& other);
  Mpfr(Mpfr&& other) noexcept : value_{}, owns_(other.owns_) {
    if (owns_) {
      *value_ = *other.value_;
      other.owns_ = false;
    }
  }
  Mpfr& operator=(Mpfr&& other) noexcept {
    if (this != &other) {
      Mpfr tmp(std::move(other));
      swap(tmp);
    }
    return *this;
  }
  ~Mpfr() {
    if (owns_) mpfr_clear(value_);
  }
  void swap(Mpfr& other) noexcept {
    std::swap(value_[0], other.value_[0]);
    std::swap(owns_, other.owns_);
  }

  // --- queries ------------------------------------------------------------------------------

  bool empty() const noexcept { return !owns_; }
  mpfr_prec_t prec() const noexcept { return mpfr_get_prec(value_); }
  bool is_nan() const noexcept { return mpfr_nan_p(value_) != 0; }
  bool is_inf() const noexcept { return mpfr_inf_p(value_) != 0; }
  bool is_zero() const noexcept { return mpfr_zero_p(value_) != 0; }
  bool is_number() const noexcept {
    return mpfr_number_p(value_) != 0;
  }  // neither NaN nor infinite
  bool sign_bit() const noexcept { return mpfr_signbit(value_) != 0; }

  // The value rounded to the nearest double.
  double to_double() const noexcept { return mpfr_get_d(value_, MPFR_RNDN); }

  // The decimal text of the value: "NaN"/"-NaN", "inf"/"-inf", "0"/"-0", otherwise the
  // 1 + ceil(prec * log10 2) significant digits, written without exponent when the decimal
  // exponent g (value 0.d1...dm x 10^g) satisfies 0 < g <= m, else as "d1.d2...dme<g-1>".
  std::string decimal_text() const;

  // Raw access for MPFR calls. The pointer is valid while this owner lives and is not moved from.
  mpfr_srcptr get() const noexcept { return value_; }
  mpfr_ptr get() noexcept { return value_; }

 private:
  mpfr_t value_{};
  bool owns_ = false;
};

// Numeric equality of two MPFR values as the kernel's float payloads compare them: both NaN are
// equal, exactly one NaN is unequal, otherwise numeric equality (so -0 equals +0). Precision is not
// compared.
bool mpfr_value_eq(const Mpfr& a, const Mpfr& b) noexcept;

}  // namespace corvenna
