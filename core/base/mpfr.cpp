#include "core/base/mpfr.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"

namespace corvenna {

Mpfr::Mpfr(mpfr_prec_t prec) : owns_(true) { mpfr_init2(value_, prec); }

Mpfr Mpfr::from_double(double x, mpfr_prec_t prec) {
  Mpfr f(prec);
  mpfr_set_d(f.value_, x, MPFR_RNDN);
  if (std::isnan(x)) mpfr_setsign(f.value_, f.value_, std::signbit(x), MPFR_RNDN);  // keep -NaN
  return f;
}

Mpfr::Mpfr(const Mpfr& other) : owns_(other.owns_) {
  if (owns_) {
    mpfr_init2(value_, mpfr_get_prec(other.value_));
    mpfr_set(value_, other.value_, MPFR_RNDN);  // same precision: exact, NaN stays NaN
  }
}

Mpfr& Mpfr::operator=(const Mpfr& other) {
  if (this != &other) {
    Mpfr tmp(other);
    swap(tmp);
  }
  return *this;
}

std::string Mpfr::decimal_text() const {
  if (mpfr_nan_p(value_)) return sign_bit() ? "-NaN" : "NaN";
  if (mpfr_inf_p(value_)) return sign_bit() ? "-inf" : "inf";
  if (mpfr_zero_p(value_)) return sign_bit() ? "-0" : "0";
  // The round-tripping text has prec·log10(2) digits, and converting to it needs several times
  // that in memory: past the number limit it is refused rather than attempted for minutes.
  if (static_cast<std::uint64_t>(mpfr_get_prec(value_)) > kMaxNumberBits) {
    fatal(fmt::format("a float of {} bits is too large to write as decimal text (limit {} bits)",
                      mpfr_get_prec(value_), kMaxNumberBits));
  }

  // Digit count 0 lets MPFR choose m = 1 + ceil(prec * log10 2), the count that round-trips.
  mpfr_exp_t g = 0;
  std::unique_ptr<char, void (*)(char*)> raw(mpfr_get_str(nullptr, &g, 10, 0, value_, MPFR_RNDN),
                                             mpfr_free_str);
  std::string_view s(raw.get());
  std::string out;
  if (!s.empty() && s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const auto m = static_cast<mpfr_exp_t>(s.size());
  if (g > 0 && g <= m) {
    out.append(s.substr(0, static_cast<std::size_t>(g)));
    if (g < m) {
      out.push_back('.');
      out.append(s.substr(static_cast<std::size_t>(g)));
    }
  } else {
    out.push_back(s.front());
    if (m > 1) {
      out.push_back('.');
      out.append(s.substr(1));
    }
    out.push_back('e');
    out.append(std::to_string(static_cast<long long>(g) - 1));
  }
  return out;
}

bool mpfr_value_eq(const Mpfr& a, const Mpfr& b) noexcept {
  const bool an = a.is_nan();
  const bool bn = b.is_nan();
  if (an || bn) return an && bn;
  return mpfr_equal_p(a.get(), b.get()) != 0;
}

}  // namespace corvenna
