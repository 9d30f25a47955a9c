// corvenna/ball: Mpfr, the owner of one MPFR number at its own precision.
//
// Ball arithmetic keeps a precision per number (a ball's radius may sit at another precision than
// its midpoint), so this owner never consults a global default. It maps onto mpfr_init2/
// mpfr_clear, copies exactly at the source's precision (a NaN stays NaN), and a moved-from owner
// is empty: only assignment and destruction are valid on it. Operations are the MPFR calls
// themselves, made through get().
//
//   Mpfr x(128);                              // NaN of 128 bits
//   mpfr_set_d(x.get(), 0.1, MPFR_RNDN);
//   double back = x.to_double();              // 0.1
#pragma once

#include <mpfr.h>

#include <utility>

namespace corvenna::ball {

class Mpfr {
 public:
  // A NaN of `prec` bits. Precondition: MPFR_PREC_MIN <= prec <= MPFR_PREC_MAX.
  explicit Mpfr(mpfr_prec_t prec) : owns_(true) { mpfr_init2(value_, prec); }

  // `x` rounded to nearest at `prec` bits.
  static Mpfr from_double(double x, mpfr_prec_t prec) {
    Mpfr r(prec);
    mpfr_set_d(r.get(), x, MPFR_RNDN);
    return r;
  }

  Mpfr(const Mpfr& other) : owns_(other.owns_) {
    if (owns_) {
      mpfr_init2(value_, mpfr_get_prec(other.value_));
      mpfr_set(value_, other.value_, MPFR_RNDN);
    }
  }
  Mpfr& operator=(const Mpfr& other) {
    if (this != &other) {
      Mpfr tmp(other);
      swap(tmp);
    }
    return *this;
  }
  Mpfr(Mpfr&& other) noexcept : owns_(other.owns_) {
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

  bool empty() const noexcept { return !owns_; }
  mpfr_prec_t prec() const noexcept { return mpfr_get_prec(value_); }
  bool is_nan() const noexcept { return mpfr_nan_p(value_) != 0; }
  bool is_inf() const noexcept { return mpfr_inf_p(value_) != 0; }
  bool is_number() const noexcept { return mpfr_number_p(value_) != 0; }
  bool is_zero() const noexcept { return mpfr_zero_p(value_) != 0; }

  // The value rounded to the nearest double.
  double to_double() const noexcept { return mpfr_get_d(value_, MPFR_RNDN); }

  // Raw access for MPFR calls; valid while this owner lives and is not moved from.
  mpfr_srcptr get() const noexcept { return value_; }
  mpfr_ptr get() noexcept { return value_; }

 private:
  mpfr_t value_{};
  bool owns_ = false;
};

}  // namespace corvenna::ball
