#include "core/primitive/special.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace corvenna::primitive {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kHalfPi = 1.5707963267948966;

// The adaptive Simpson procedure over an integrand g, with a shared budget of samples.
template <class G>
class Simpson {
 public:
  Simpson(const G& g, long max_samples) : g_(g), max_samples_(max_samples) {}

  // The estimate over [a, b] given g at a, at b and at the midpoint, and the whole-interval
  // estimate w; absent when a sample is not finite or the budget runs out. Recursion depth is
  // bounded by `depth` (50 at the entry), so the C stack stays small.
  std::optional<double> integrate(double a, double b, double fa, double fb, double fm, double w,
                                  double eps, int depth) {
    const double c = (a + b) / 2;
    samples_ += 2;
    if (samples_ > max_samples_) return std::nullopt;
    const double fl = g_((a + c) / 2);
    const double fr = g_((c + b) / 2);
    if (!std::isfinite(fl) || !std::isfinite(fr)) return std::nullopt;
    const double left = (4 * fl + fa + fm) * ((c - a) / 6);
    const double right = (4 * fr + fm + fb) * ((b - c) / 6);
    const double delta = left + right - w;
    if (depth == 0 || std::fabs(delta) <= 15 * eps) return left + right + delta / 15;
    const std::optional<double> lhs = integrate(a, c, fa, fm, fl, left, eps / 2, depth - 1);
    if (!lhs) return std::nullopt;
    const std::optional<double> rhs = integrate(c, b, fm, fb, fr, right, eps / 2, depth - 1);
    if (!rhs) return std::nullopt;
    return *lhs + *rhs;
  }

 private:
  const G& g_;
  long max_samples_;
  long samples_ = 0;
};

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

// The shared steps of the incomplete integrals: path check, phi = 0, the three first samples and
// the Simpson procedure on [0, phi].
template <class G>
std::optional<double> incomplete(double phi, double m, const G& g, long max_samples) {
  if (!path_stays_real(phi, m)) return std::nullopt;
  if (phi == 0) return 0.0;
  const double f0 = g(0.0);
  const double fm = g(phi / 2);
  const double fphi = g(phi);
  if (!std::isfinite(f0) || !std::isfinite(fm) || !std::isfinite(fphi)) return std::nullopt;
  const double whole = (fphi + (4 * fm + f0)) * (phi / 6);
  Simpson<G> simpson(g, max_samples);
  return simpson.integrate(0.0, phi, f0, fphi, fm, whole, 1e-11, 50);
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

// Lanczos series for x >= 0.5 (g = 7, nine coefficients).
double gamma_lanczos(double x) {
  static constexpr double kCoefficients[8] = {
      676.5203681218851,     -1259.1392167224028,  771.3234287776531,
      -176.6150291621406,    12.507343278686905,   -0.13857109526572012,
      9.984369578019572e-6,  1.5056327351493116e-7};
  const double z = x - 1;
  const double t = z + 7 + 0.5;
  double s = 0.9999999999998099;
  for (int i = 0; i < 8; ++i) s += kCoefficients[i] / (z + (i + 1));
  return std::pow(t, z + 0.5) * 2.5066282746310002 * std::exp(-t) * s;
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

double erf_f64(double x) noexcept {
  const double t = 1.0 / (1.0 + 0.3275911 * std::fabs(x));
  const double e = std::exp(x * -x);
  const double poly =
      ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t +
       0.254829592) *
      t;
  const double y = 1.0 - e * poly;
  return x < 0 ? -y : y;
}

double erfc_f64(double x) noexcept { return 1.0 - erf_f64(x); }

double gamma_f64(double x) noexcept {
  if (x < 0.5) return kPi / (gamma_lanczos(1 - x) * std::sin(x * kPi));
  return gamma_lanczos(x);
}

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

std::optional<double> elliptic_e_f64(double phi, double m, long max_samples) noexcept {
  const auto g = [m](double theta) {
    const double s = std::sin(theta);
    return std::sqrt(1 - m * (s * s));
  };
  return incomplete(phi, m, g, max_samples);
}

std::optional<double> elliptic_f_f64(double phi, double m, long max_samples) noexcept {
  const auto g = [m](double theta) {
    const double s = std::sin(theta);
    return 1 / std::sqrt(1 - m * (s * s));
  };
  return incomplete(phi, m, g, max_samples);
}

std::optional<double> elliptic_pi_f64(double n, double phi, double m,
                                      long max_samples) noexcept {
  const auto g = [n, m](double theta) {
    const double s = std::sin(theta);
    const double s2 = s * s;
    const double q = 1 - n * s2;
    if (q == 0) return std::numeric_limits<double>::quiet_NaN();
    return 1 / (q * std::sqrt(1 - m * s2));
  };
  return incomplete(phi, m, g, max_samples);
}

}  // namespace corvenna::primitive
