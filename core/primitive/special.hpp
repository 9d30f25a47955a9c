// corvenna/primitive: double-precision values of the special built-ins.
//
// erf, erfc and gamma are the C library's (a few ulps of relative error, tails included), the
// complete elliptic integrals the arithmetic-geometric mean, and the incomplete ones Carlson's
// symmetric integrals after a check that the integrand stays real along the path. The small piecewise rules of round, sign,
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

// std::erf and std::erfc: erf(-x) = -erf(x), erf(0) = 0; erfc keeps its relative accuracy in
// the tail (erfc(6) = 2.15e-17, erfc(27) = 5.2e-319), where 1 - erf(x) would be 0.
[[nodiscard]] double erf_f64(double x) noexcept;
[[nodiscard]] double erfc_f64(double x) noexcept;

// std::tgamma. Gamma(+0) is +inf, Gamma(-0) -inf, the negative integers give NaN (poles), and
// the values overflow to +inf beyond x = 171.6.
[[nodiscard]] double gamma_f64(double x) noexcept;

// --- complete elliptic integrals ---------------------------------------------------------------

// K(m) by the arithmetic-geometric mean; absent for m >= 1 (K(1) included). NaN gives NaN.
[[nodiscard]] std::optional<double> elliptic_k_f64(double m) noexcept;

// E(m) by a second mean beside K's; for m >= 1 present (exactly 1.0) only within 1e-15 of 1.
[[nodiscard]] std::optional<double> elliptic_e_f64(double m) noexcept;

// --- incomplete elliptic integrals -------------------------------------------------------------
//
// Each is the integral of its integrand over [0, phi], written through Carlson's R_F, R_D and R_J
// (duplication theorem, relative truncation error below 2^-53) after reducing phi by multiples of
// pi: F(phi + k pi | m) = F(phi | m) + 2k K(m), and the same with E(m) and Pi(n | m). A call
// costs well under a microsecond whatever phi and m are (bench/elliptic_vs_mpmath.py). Absent
// when m sin^2(theta) reaches 1 on the path (checked only for m > 0 or NaN m), or when phi or m
// is not finite; phi = 0 gives 0.0 first.

// E(phi | m): integrand sqrt(1 - m sin^2 theta).
[[nodiscard]] std::optional<double> elliptic_e_f64(double phi, double m) noexcept;

// F(phi | m): integrand 1 / sqrt(1 - m sin^2 theta).
[[nodiscard]] std::optional<double> elliptic_f_f64(double phi, double m) noexcept;

// Pi(n; phi | m): integrand 1 / ((1 - n sin^2 theta) sqrt(1 - m sin^2 theta)). Also absent when
// n is not finite or n sin^2(theta) reaches 1 on the path, where the integral diverges; phi = 0
// gives 0.0 whatever n is.
[[nodiscard]] std::optional<double> elliptic_pi_f64(double n, double phi, double m) noexcept;

}  // namespace corvenna::primitive
