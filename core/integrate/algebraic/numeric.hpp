// corvenna/integrate/algebraic: the floating-point tools of the elliptic outputs. Roots of a real
// polynomial (Durand–Kerner), their sorting into real roots and conjugate pairs, f64 values of
// expressions, the fitting and checking points, and the two derivative checks that accept a closed
// form only when its derivative matches the integrand numerically.
//
// Polynomials are dense f64 coefficients, constant term first. Nothing fails with an error: an
// absent value or a non-finite number drops a point or makes a check answer false.
#pragma once

#include <complex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

struct NumericRoots {
  std::vector<double> reals;                     // in the order met
  std::vector<std::pair<double, double>> pairs;  // (re, |im|), one per conjugate pair
};

// All n complex roots of the polynomial (n = size − 1); absent for no coefficients. The leading
// coefficient must be non-zero. Non-finite roots are passed on for the later steps to drop.
[[nodiscard]] std::optional<std::vector<std::complex<double>>> durand_kerner_roots(
    std::span<const double> coeffs);

[[nodiscard]] NumericRoots classify_numeric_roots(std::span<const std::complex<double>> roots);

// Integers, rationals, Add, Mul and Pow only; absent for anything else (a Float too).
[[nodiscard]] std::optional<double> constant_value_f64(ExprId e, const ExprPool& pool);

// As constant_value_f64 with the variable and the one-argument sin, cos, tan, exp, log, asin, acos,
// atan, sqrt, cbrt. Domain errors give NaN or infinities, not absence.
[[nodiscard]] std::optional<double> eval_f64_at_point(ExprId e, ExprId var, double x,
                                                      const ExprPool& pool);

// Horner's rule in doubles; 0 for no coefficients.
[[nodiscard]] double horner_f64(std::span<const double> coeffs, double x);

[[nodiscard]] std::vector<double> elliptic_fit_points(std::span<const double> den);
[[nodiscard]] std::vector<double> elliptic_check_points(std::span<const double> radicand);

// F' = c/√P at at least 3 check points and disagreement at none.
[[nodiscard]] bool elliptic_firstkind_check(ExprId F, std::span<const double> radicand, double c,
                                            ExprId var, ExprPool& pool);
// F' = num/den·√P likewise, skipping points where |den| < 1e-12.
[[nodiscard]] bool elliptic_higherkind_check(ExprId F, std::span<const double> radicand,
                                             std::span<const double> num,
                                             std::span<const double> den, ExprId var,
                                             ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
