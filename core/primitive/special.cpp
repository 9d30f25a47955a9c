#include "core/primitive/special.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace corvenna::primitive {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = 1.5707963267948966;

// ceil(x) as a signed 64-bit integer: NaN gives 0, values beyond the range saturate.
std::int64_t ceil_to_i64(double x) {
  if (std::isnan(x)) return 0;
  const double c = std::ceil(x);
  if (c >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (c < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(c);
}

// True when m sin^2(theta) stays below 1 for theta between 0 and phi, as far as the largest
// sin^2 at the ends and at the nearest odd multiples of pi/2 tells.
bool path_stays_real(double phi, double m) {
  if (!(m > 0 || std::isnan(m))) return true;
  const double lo = std::fmin(phi, 0.0);
  const double hi = std::fmax(phi, 0.0);
  const double s_lo = std::sin(lo) * std::sin(lo);
  const double s_hi = std::sin(hi) * std::sin(hi);
  double s = (s_lo > s_hi || std::isnan(s_hi)) ? s_lo : s_hi;
  const std::int64_t k = ceil_to_i64((lo - kHalfPi) / kPi);
  if (k <= std::numeric_limits<std::int64_t>::max() - 4) {
    for (std::int64_t j = 0; j < 4; ++j) {
      const double point = static_cast<double>(k + j) * kPi + kHalfPi;
      if (point >= lo && point <= hi) {
        s = 1.0;
        break;
      }
    }
  }
  return m * s < 1.0;
}

// ---- Carlson's symmetric integrals -------------------------------------------------------------
//
// B. C. Carlson, "Numerical computation of real or complex elliptic integrals", Numer. Algorithms
// 10 (1995): the duplication theorem shrinks the spread of the arguments by 4 per step, and a
// fifth-order series about their mean finishes. The loops stop once 4^-n Q <= |A_n|, which bounds
// the series' relative truncation error by r = 2^-53; the scales below are (3r)^(-1/6) for R_F and
// (r/4)^(-1/6) for R_D and R_J. Arguments are nonnegative with at most one zero (p > 0 for R_J);
// the spread then falls geometrically, so every loop ends after a few dozen steps at most.

constexpr double kRfScale = 380.0;  // (3 * 2^-53)^(-1/6) = 379.82, rounded up
constexpr double kRdScale = 575.0;  // (2^-53 / 4)^(-1/6) = 574.70, rounded up

double max_abs(double a, double b, double c) {
  return std::fmax(std::fabs(a), std::fmax(std::fabs(b), std::fabs(c)));
}

// The duplication of (x, y, z) with their weighted mean a, shared by the three integrals: each
// step replaces every argument t by (t + lambda)/4, lambda = sqrt(x y) + sqrt(x z) + sqrt(y z).
struct Duplication {
  double x, y, z, a;
  double q;                                   // Carlson's Q times 4^-n
  double scale = 1;                           // 4^-n
  double sx = 0, sy = 0, sz = 0, lambda = 0;  // of the arguments before the coming step

  bool done() const { return !(q > std::fabs(a)); }
  void take_roots() {
    sx = std::sqrt(x);
    sy = std::sqrt(y);
    sz = std::sqrt(z);
    lambda = sx * sy + sx * sz + sy * sz;
  }
  void advance() {
    x = (x + lambda) / 4;
    y = (y + lambda) / 4;
    z = (z + lambda) / 4;
    a = (a + lambda) / 4;
    q /= 4;
    scale /= 4;
  }
  // (a_0 - t_0) / (4^n a_n), which is (a_n - t_n) / a_n without its cancellation.
  double deviation(double d0) const { return d0 * scale / a; }
};

// R_F(x, y, z) = 1/2 int_0^inf dt / sqrt((t + x)(t + y)(t + z)).
double carlson_rf(double x, double y, double z) {
  const double a0 = (x + y + z) / 3;
  Duplication d{x, y, z, a0, kRfScale * max_abs(a0 - x, a0 - y, a0 - z)};
  while (!d.done()) {
    d.take_roots();
    d.advance();
  }
  const double big_x = d.deviation(a0 - x);
  const double big_y = d.deviation(a0 - y);
  const double big_z = -(big_x + big_y);
  const double e2 = big_x * big_y - big_z * big_z;
  const double e3 = big_x * big_y * big_z;
  return (1 - e2 / 10 + e3 / 14 + e2 * e2 / 24 - 3 * e2 * e3 / 44) / std::sqrt(d.a);
}

// The series shared by R_D and R_J, given E2 .. E5 of the final arguments, times 4^-n a^(-3/2).
double series_dj(const Duplication& d, double e2, double e3, double e4, double e5) {
  const double sum =
      1 - 3 * e2 / 14 + e3 / 6 + 9 * e2 * e2 / 88 - 3 * e4 / 22 - 9 * e2 * e3 / 52 + 3 * e5 / 26;
  return d.scale / (d.a * std::sqrt(d.a)) * sum;
}

// R_D(x, y, z) = 3/2 int_0^inf dt / (sqrt((t + x)(t + y)) (t + z)^(3/2)); z > 0.
double carlson_rd(double x, double y, double z) {
  const double a0 = (x + y + 3 * z) / 5;
  Duplication d{x, y, z, a0, kRdScale * max_abs(a0 - x, a0 - y, a0 - z)};
  double sum = 0;
  while (!d.done()) {
    d.take_roots();
    sum += d.scale / (d.sz * (d.z + d.lambda));
    d.advance();
  }
  const double big_x = d.deviation(a0 - x);
  const double big_y = d.deviation(a0 - y);
  const double big_z = -(big_x + big_y) / 3;
  const double xy = big_x * big_y;
  const double z2 = big_z * big_z;
  const double e2 = xy - 6 * z2;
  const double e3 = (3 * xy - 8 * z2) * big_z;
  const double e4 = 3 * (xy - z2) * z2;
  const double e5 = xy * big_z * z2;
  return series_dj(d, e2, e3, e4, e5) + 3 * sum;
}

// R_C(1, 1 + t) for t > -1: atan(sqrt t)/sqrt t above 0, atanh(sqrt -t)/sqrt -t below.
double carlson_rc1(double t) {
  if (t > 0) {
    const double r = std::sqrt(t);
    return std::atan(r) / r;
  }
  if (t < 0) {
    const double r = std::sqrt(-t);
    return std::atanh(r) / r;
  }
  return 1.0;
}

// R_J(x, y, z, p) = 3/2 int_0^inf dt / (sqrt((t + x)(t + y)(t + z)) (t + p)); p > 0.
double carlson_rj(double x, double y, double z, double p) {
  const double a0 = (x + y + z + 2 * p) / 5;
  Duplication d{x, y, z, a0,
                kRdScale * std::fmax(max_abs(a0 - x, a0 - y, a0 - z), std::fabs(a0 - p))};
  const double delta = (p - x) * (p - y) * (p - z);
  double scale3 = 1;  // 4^-3n
  double sum = 0;
  while (!d.done()) {
    d.take_roots();
    const double sp = std::sqrt(p);
    const double dm = (sp + d.sx) * (sp + d.sy) * (sp + d.sz);
    sum += d.scale * carlson_rc1(scale3 * delta / (dm * dm)) / dm;
    p = (p + d.lambda) / 4;
    scale3 /= 64;
    d.advance();
  }
  const double big_x = d.deviation(a0 - x);
  const double big_y = d.deviation(a0 - y);
  const double big_z = d.deviation(a0 - z);
  const double big_p = -(big_x + big_y + big_z) / 2;
  const double xyz = big_x * big_y * big_z;
  const double p2 = big_p * big_p;
  const double e2 = big_x * big_y + big_x * big_z + big_y * big_z - 3 * p2;
  const double e3 = xyz + 2 * e2 * big_p + 4 * p2 * big_p;
  const double e4 = (2 * xyz + e2 * big_p + 3 * p2 * big_p) * big_p;
  const double e5 = xyz * p2;
  return series_dj(d, e2, e3, e4, e5) + 6 * sum;
}

// ---- Legendre's incomplete integrals through Carlson's ---------------------------------------

// phi = phi0 + periods * pi with phi0 in [-pi/2, pi/2]: s = sin(phi0), c2 = cos^2(phi0). sin and
// cos of phi itself carry the exact argument reduction of the C library, so a huge amplitude
// loses nothing to a rounded multiple of pi.
struct Amplitude {
  double s;
  double c2;
  double periods;
};

Amplitude reduce_amplitude(double phi) {
  const double s = std::sin(phi);
  const double c = std::cos(phi);
  if (std::fabs(phi) <= kHalfPi) return {s, c * c, 0.0};
  const double s0 = c < 0 ? -s : s;
  const double phi0 = std::atan2(s0, std::fabs(c));
  return {s0, c * c, std::nearbyint((phi - phi0) / kPi)};
}

// The steps every incomplete integral takes before its formula: absent when m sin^2 reaches 1 on
// the path, 0 at phi = 0, absent for an amplitude or parameter that is not finite; otherwise the
// formula's answer on the reduced amplitude.
template <class Formula>
std::optional<double> incomplete(double phi, double m, const Formula& formula) {
  if (!path_stays_real(phi, m)) return std::nullopt;
  if (phi == 0) return 0.0;
  if (!std::isfinite(phi) || !std::isfinite(m)) return std::nullopt;
  return formula(reduce_amplitude(phi));
}

// 1 - m sin^2, positive wherever the path check let the amplitude through. Up to m = 1 it is
// cos^2 + (1 - m) sin^2, which keeps its digits for m near 1 and phi near pi/2; above 1 it is
// formed as the path check formed m sin^2, so that a check passed by one ulp still gives y > 0.
double one_minus(double m, const Amplitude& t) {
  const double s2 = t.s * t.s;
  return m > 1 ? 1 - m * s2 : t.c2 + (1 - m) * s2;
}

// The arithmetic-geometric mean of 1 and sqrt(1 - m) as K uses it (m < 1 or NaN).
double agm_for_k(double m) {
  double a = 1.0;
  double b = std::sqrt(1.0 - m);
  for (int i = 0; i < 100; ++i) {
    if (std::fabs(a - b) <= 1e-16 * std::fabs(a)) break;
    const double next_a = (a + b) / 2;
    b = std::sqrt(a * b);
    a = next_a;
  }
  return a;
}

}  // namespace

double round_f64(double x) noexcept { return std::round(x); }

double sign_f64(double x) noexcept {
  if (x < 0) return -1.0;
  if (x > 0) return 1.0;
  return 0.0;
}

double heaviside_f64(double x) noexcept {
  if (x > 0) return 1.0;
  if (x < 0) return 0.0;
  return 0.5;
}

double max_f64(double a, double b) noexcept { return (a > b || std::isnan(b)) ? a : b; }

double min_f64(double a, double b) noexcept { return (a < b || std::isnan(b)) ? a : b; }

// The C library's erf, erfc and tgamma are correctly rounded to within an ulp or two over the
// whole line, tails included; erfc is computed directly so that its tail keeps its digits where
// 1 - erf(x) would cancel to 0.
double erf_f64(double x) noexcept { return std::erf(x); }

double erfc_f64(double x) noexcept { return std::erfc(x); }

double gamma_f64(double x) noexcept { return std::tgamma(x); }

std::optional<double> elliptic_k_f64(double m) noexcept {
  if (m >= 1) return std::nullopt;
  return kPi / (2 * agm_for_k(m));
}

std::optional<double> elliptic_e_f64(double m) noexcept {
  if (m >= 1) {
    if (std::fabs(m - 1) < 1e-15) return 1.0;
    return std::nullopt;
  }
  const double k = kPi / (2 * agm_for_k(m));
  double a = 1.0;
  double b = std::sqrt(1.0 - m);
  double sigma = m / 2;
  double w = 1.0;
  for (int i = 0; i < 40; ++i) {
    const double c = (a - b) / 2;
    if (std::fabs(c) <= 1e-15 * std::fabs(a)) break;
    sigma += w * c * c;
    w *= 2;
    const double next_a = (a + b) / 2;
    b = std::sqrt(a * b);
    a = next_a;
  }
  return k * (1 - sigma);
}

std::optional<double> elliptic_e_f64(double phi, double m) noexcept {
  // E(phi | m) = s R_F(c^2, y, 1) - (m/3) s^3 R_D(c^2, y, 1) with y = 1 - m s^2; each period of
  // pi adds 2 E(m), the same form at c = 0, s = 1.
  return incomplete(phi, m, [m](const Amplitude& t) -> std::optional<double> {
    const double y = one_minus(m, t);
    double value =
        t.s * carlson_rf(t.c2, y, 1) - m / 3 * (t.s * t.s * t.s) * carlson_rd(t.c2, y, 1);
    if (t.periods != 0) {
      value += 2 * t.periods * (carlson_rf(0, 1 - m, 1) - m / 3 * carlson_rd(0, 1 - m, 1));
    }
    return value;
  });
}

std::optional<double> elliptic_f_f64(double phi, double m) noexcept {
  // F(phi | m) = s R_F(c^2, 1 - m s^2, 1); each period adds 2 K(m) = 2 R_F(0, 1 - m, 1).
  return incomplete(phi, m, [m](const Amplitude& t) -> std::optional<double> {
    double value = t.s * carlson_rf(t.c2, one_minus(m, t), 1);
    if (t.periods != 0) value += 2 * t.periods * carlson_rf(0, 1 - m, 1);
    return value;
  });
}

std::optional<double> elliptic_pi_f64(double n, double phi, double m) noexcept {
  // Pi(n; phi | m) = s R_F(c^2, y, 1) + (n/3) s^3 R_J(c^2, y, 1, 1 - n s^2), y = 1 - m s^2; each
  // period adds 2 Pi(n | m), the same form at c = 0, s = 1.
  return incomplete(phi, m, [n, phi, m](const Amplitude& t) -> std::optional<double> {
    // Where n sin^2 reaches 1 on the path, 1/(1 - n sin^2) has a pole that is not integrable:
    // the integral diverges. Short of it, 1 - n sin^2 stays positive, as R_J needs.
    if (!std::isfinite(n) || !path_stays_real(phi, n)) return std::nullopt;
    const double y = one_minus(m, t);
    double value = t.s * carlson_rf(t.c2, y, 1) +
                   n / 3 * (t.s * t.s * t.s) * carlson_rj(t.c2, y, 1, one_minus(n, t));
    if (t.periods != 0) {
      value += 2 * t.periods * (carlson_rf(0, 1 - m, 1) + n / 3 * carlson_rj(0, 1 - m, 1, 1 - n));
    }
    return value;
  });
}

}  // namespace corvenna::primitive
