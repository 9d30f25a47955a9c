// corvenna/primitive: double-precision values of the built-ins that are not one C library call.
//
// erf and erfc use a fixed rational approximation (absolute error about 1e-7; erf(0) is about
// 1e-9, not 0), gamma the Lanczos approximation, the complete elliptic integrals the
// arithmetic-geometric mean, and the incomplete ones adaptive Simpson integration after a check
// that the integrand stays real along the path. The small piecewise rules of round, sign,
// heaviside, min and max live here too, so every built-in's `numeric_f64` is one call.
//
// Every function is pure. An answer of std::nullopt means the function has no real value for
// these arguments; nothing here reports an error. Parameter convention: m is the parameter (k^2 in
// the modulus convention), phi the amplitude, n the characteristic.
//
//   double k = *elliptic_k_f64(0.5);              // 1.854074677...
//   bool none = !elliptic_f_f64(1.0, 2.0);        // 2 sin^2(1) reaches 1: no real value
//   double g = gamma_f64(0.5);                    // 1.772453851... (sqrt(pi))
#pragma once

#include <optional>

namespace corvenna::primitive {

// --- piecewise rules ---------------------------------------------------------------------------

// x rounded to the nearest integer, halves away from zero: round(-2.5) = -3.0.
[[nodiscard]] double round_f64(double x) noexcept;

// -1.0 for x < 0, 1.0 for x > 0, else 0.0 (zero, negative zero and NaN give 0.0).
[[nodiscard]] double sign_f64(double x) noexcept;

// 1.0 for x > 0, 0.0 for x < 0, else 0.5 (zero, negative zero and NaN give 0.5).
[[nodiscard]] double heaviside_f64(double x) noexcept;

// max is a when a > b or b is NaN, else b; min is a when a < b or b is NaN, else b. A NaN on one
// side gives the other value; two NaNs give NaN.
[[nodiscard]] double max_f64(double a, double b) noexcept;
[[nodiscard]] double min_f64(double a, double b) noexcept;

// --- error function and gamma ------------------------------------------------------------------

// Abramowitz and Stegun, formula 7.1.26. erf(-x) = -erf(x); erfc(x) = 1 - erf(x).
[[nodiscard]] double erf_f64(double x) noexcept;
[[nodiscard]] double erfc_f64(double x) noexcept;

// Lanczos approximation, g = 7 with nine coefficients, and the reflection formula below 0.5.
// No domain check: Gamma(0) is +inf, the negative integers give infinities or huge values.
[[nodiscard]] double gamma_f64(double x) noexcept;

// --- complete elliptic integrals ---------------------------------------------------------------

// K(m) by the arithmetic-geometric mean; absent for m >= 1 (K(1) included). NaN gives NaN.
[[nodiscard]] std::optional<double> elliptic_k_f64(double m) noexcept;

// E(m) by a second mean beside K's; for m >= 1 present (exactly 1.0) only within 1e-15 of 1.
[[nodiscard]] std::optional<double> elliptic_e_f64(double m) noexcept;

// --- incomplete elliptic integrals -------------------------------------------------------------
//
// Each integrates its integrand over [0, phi] by adaptive Simpson (tolerance 1e-11, depth 50).
// Absent when m sin^2(theta) reaches 1 on the path (checked only for m > 0 or NaN m), when the
// integrand is not finite at 0, phi/2 or phi or at a sample inside the recursion, or when the
// recursion takes more than `max_samples` integrand samples. phi = 0 gives 0.0.

// Integrand samples that one incomplete integral may take. Near a pole of the integrand (Pi with
// n sin^2 theta reaching 1 on the path, which is not checked) or where rounding noise stays above
// each piece's share of the tolerance (F(10 | 0.999999)), the recursion runs to depth 50 on a
// wide front, up to 2^50 pieces, which would never finish; past this budget the call answers
// absent. The budget is twice what the slowest finishing case measured needs (F(pi/2 | 0.999999),
// 2.0e9 samples); ordinary arguments take thousands.
inline constexpr long kSimpsonMaxSamples = 1L << 32;

// E(phi | m): integrand sqrt(1 - m sin^2 theta).
[[nodiscard]] std::optional<double> elliptic_e_f64(double phi, double m,
                                                 long max_samples = kSimpsonMaxSamples) noexcept;

// F(phi | m): integrand 1 / sqrt(1 - m sin^2 theta).
[[nodiscard]] std::optional<double> elliptic_f_f64(double phi, double m,
                                                 long max_samples = kSimpsonMaxSamples) noexcept;

// Pi(n; phi | m): integrand 1 / ((1 - n sin^2 theta) sqrt(1 - m sin^2 theta)), NaN where
// 1 - n sin^2 theta is exactly 0. The characteristic n is not checked along the path.
[[nodiscard]] std::optional<double> elliptic_pi_f64(double n, double phi, double m,
                                                  long max_samples = kSimpsonMaxSamples) noexcept;

}  // namespace corvenna::primitive
