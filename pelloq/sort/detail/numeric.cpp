/*
 * Moves numbers between doubles, text and GMP's exact types by working on their digits or bits.
 * The double printer takes its shortest digits from the standard library and places only the
 * decimal point itself. The rational conversion estimates the quotient's exponent from bit counts,
 * divides exactly and rounds once at the end. The functions keep no state between calls.
 */
#include "pelloq/sort/detail/numeric.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace pelloq::sort::detail {

std::string f64_to_string(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  const bool negative = std::signbit(x);
  std::string out = negative ? "-" : "";
  if (x == 0.0) return out + "0.0";

  // Shortest digits that read back as x, in d.ddde±x form.
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  // For 1234.5 this is 1.2345e+03, which splits into the digits 12345 and the exponent 3. A single
  // digit, as in 5e+00, has no point, so 'e' then sits at index 1.
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t epos = sci.find('e');
  std::string digits;
  digits += sci[0];
  if (epos > 1) digits.append(sci.substr(2, epos - 2));
  const int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());

  const double mag = std::fabs(x);
  if (mag >= 1e-4 && mag < 1e16) {
    if (exponent >= 0) {
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      // For 0.0015 the digits are 15 and the exponent is -3, so two zeros go between the point and
      // the digits.
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += std::to_string(exponent);
  return out;
}

std::optional<mpz_class> parse_bigint_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
  std::string digits;
  digits.reserve(text.size() - i);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // 1_000 reads as 1000, while _1 is refused above because a digit must come first.
    if (c == '_') continue;
    if (c < '0' || c > '9') return std::nullopt;
    digits += c;
  }
  mpz_class value(digits, 10);
  if (negative) value = -value;
  return value;
}

std::uint64_t magnitude_bits(const mpz_class& a) {
  // mpz_sizeinbase answers 1 for zero, so zero needs its own case.
  if (sgn(a) == 0) return 0;
  return mpz_sizeinbase(a.get_mpz_t(), 2);
}

double rational_to_double(const mpq_class& q) {
  const int sign = sgn(q);
  if (sign == 0) return 0.0;
  mpz_class a = abs(q.get_num());
  const mpz_class& b = q.get_den();
  const long e0 = static_cast<long>(magnitude_bits(a)) - static_cast<long>(magnitude_bits(b));
  // |q| lies in [2^(e0-1), 2^(e0+1)); decide the extremes before any big shift.
  if (e0 > 1025) return sign < 0 ? -HUGE_VAL : HUGE_VAL;
  if (e0 < -1080) return sign < 0 ? -0.0 : 0.0;

  // Scale so that the integer quotient m has 53 significant bits (fewer below the subnormal
  // threshold 2^-1074), then round the remainder to nearest, ties to even.
  long e = e0 - 53;
  mpz_class m, r, den;
  for (;;) {
    if (e < -1074) e = -1074;
    mpz_class num = a;
    den = b;
    if (e >= 0) {
      mpz_mul_2exp(den.get_mpz_t(), den.get_mpz_t(), static_cast<mp_bitcnt_t>(e));
    } else {
      mpz_mul_2exp(num.get_mpz_t(), num.get_mpz_t(), static_cast<mp_bitcnt_t>(-e));
    }
    mpz_tdiv_qr(m.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
    // Before any clamping the quotient has 53 or 54 bits, so one retry is enough: 3/2 starts at e
    // = -53 with the 54-bit 3 * 2^52, and e = -52 brings it to 53 bits.
    if (magnitude_bits(m) > 53) {
      ++e;
      continue;
    }
    break;
  }
  const int cmp_half = cmp(mpz_class(r * 2), den);
  // Rounding up may carry m to 2^53, which a double still holds exactly, so ldexp adds no second
  // rounding; it only turns a result that is too large into infinity.
  if (cmp_half > 0 || (cmp_half == 0 && mpz_odd_p(m.get_mpz_t()))) ++m;
  const double mag = std::ldexp(m.get_d(), static_cast<int>(e));
  return sign < 0 ? -mag : mag;
}

}  // namespace pelloq::sort::detail
