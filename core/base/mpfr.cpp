#include "core/base/mpfr.hpp"

#include <fmt/format.h>

#include <gmpxx.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "core/base/offload.hpp"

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

namespace {

// From this precision on the text is a long call (a second at 2^22 bits, seconds at the number
// limit): it is handed to the host's way of running such calls where a stop ends them
// (offload::run), and the last one is remembered, since printing asks for a text's length
// before the text.
constexpr mpfr_prec_t kLongTextBits = mpfr_prec_t{1} << 16;

// "d1.d2...dme<g-1>" or the plain form of decimal_text from the digits s of 0.s x 10^g.
std::string text_of_digits(bool negative, std::string_view s, mpfr_exp_t g) {
  std::string out;
  out.reserve(s.size() + 24);
  if (negative) out.push_back('-');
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

// MPFR's round-tripping digits of x (finite, non-zero), as text.
std::string mpfr_text(mpfr_srcptr x) {
  // Digit count 0 lets MPFR choose m = 1 + ceil(prec * log10 2), the count that round-trips.
  mpfr_exp_t g = 0;
  std::unique_ptr<char, void (*)(char*)> raw(mpfr_get_str(nullptr, &g, 10, 0, x, MPFR_RNDN),
                                             mpfr_free_str);
  std::string_view s(raw.get());
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  return text_of_digits(negative, s, g);
}

// The text of x (finite, non-zero) when its exact decimal expansion has at most m digits, the
// round-tripping count: those digits padded with zeros, as MPFR writes them. A value of few
// significant bits at a high precision (1.5 or the double 0.1 at 2^26 bits) is the common case,
// and MPFR's general conversion takes longest on exactly these (its rounding test cannot decide
// on an exact value until the full precision): here it costs what the short expansion costs.
std::optional<std::string> short_exact_text(mpfr_srcptr x, std::size_t m) {
  mpz_class t;
  mpfr_exp_t e = mpfr_get_z_2exp(t.get_mpz_t(), x);  // x = t 2^e
  const bool negative = sgn(t) < 0;
  mpz_abs(t.get_mpz_t(), t.get_mpz_t());
  const mp_bitcnt_t zeros = mpz_scan1(t.get_mpz_t(), 0);
  mpz_tdiv_q_2exp(t.get_mpz_t(), t.get_mpz_t(), zeros);
  e += static_cast<mpfr_exp_t>(zeros);
  const double bits = static_cast<double>(mpz_sizeinbase(t.get_mpz_t(), 2));
  // The expansion's digit count, a little over: t 2^e has about (bits + e) log10 2 digits, and
  // t 5^k (= x 10^k, k = -e) about bits log10 2 + k log10 5.
  const double estimate = e >= 0 ? (bits + static_cast<double>(e)) * 0.30103
                                 : bits * 0.30103 + static_cast<double>(-e) * 0.69898;
  if (estimate > static_cast<double>(m) + 2) return std::nullopt;
  mpfr_exp_t point = 0;  // the expansion is 0.s x 10^point
  if (e >= 0) {
    mpz_mul_2exp(t.get_mpz_t(), t.get_mpz_t(), static_cast<mp_bitcnt_t>(e));
  } else {
    mpz_class five;
    mpz_ui_pow_ui(five.get_mpz_t(), 5, static_cast<unsigned long>(-e));
    t *= five;
    point = e;
  }
  std::string s = t.get_str();
  if (s.size() > m) return std::nullopt;
  point += static_cast<mpfr_exp_t>(s.size());
  s.resize(m, '0');
  return text_of_digits(negative, s, point);
}

// The last long text made on this thread, with a copy of its value.
struct LastText {
  std::unique_ptr<Mpfr> value;
  std::string text;
};
thread_local LastText t_last_text;

}  // namespace

std::string Mpfr::decimal_text() const {
  if (mpfr_nan_p(value_)) return sign_bit() ? "-NaN" : "NaN";
  if (mpfr_inf_p(value_)) return sign_bit() ? "-inf" : "inf";
  if (mpfr_zero_p(value_)) return sign_bit() ? "-0" : "0";
  // The round-tripping text has prec·log10(2) digits, and converting to it needs several times
  // that in memory: past the number limit it is refused rather than attempted for minutes.
  const mpfr_prec_t prec = mpfr_get_prec(value_);
  if (static_cast<std::uint64_t>(prec) > kMaxNumberBits) {
    fatal(fmt::format("a float of {} bits is too large to write as decimal text (limit {} bits)",
                      prec, kMaxNumberBits));
  }
  if (prec < kLongTextBits) return mpfr_text(value_);
  if (std::optional<std::string> exact = short_exact_text(value_, mpfr_get_str_ndigits(10, prec)))
    return *std::move(exact);
  LastText& last = t_last_text;
  if (last.value && mpfr_get_prec(last.value->get()) == prec && mpfr_equal_p(last.value->get(), value_))
    return last.text;
  std::string text = offload::run(
      [](const void* x) { return mpfr_text(static_cast<mpfr_srcptr>(x)); }, value_);
  last.value.reset();
  last.value = std::make_unique<Mpfr>(*this);
  last.text = text;
  return text;
}

bool mpfr_value_eq(const Mpfr& a, const Mpfr& b) noexcept {
  const bool an = a.is_nan();
  const bool bn = b.is_nan();
  if (an || bn) return an && bn;
  return mpfr_equal_p(a.get(), b.get()) != 0;
}

}  // namespace corvenna
