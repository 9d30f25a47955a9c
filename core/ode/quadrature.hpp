// corvenna/ode: antiderivatives for the ODE methods, exact numbers from doubles, and the solvers
// of the implicit relations the first-order methods end with.
//
//   auto F = dsolve_quadrature(f, x, pool);   // the integrator first, then a numeric ansatz fit
//   auto y = invert_antiderivative(G, u, J, pool);   // G(u) = J solved for u, or nothing
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/ode/dsolve.hpp"

namespace corvenna::ode {

// Past this degree of a polynomial factor, ansatz fits are not tried: their matrices grow with
// the square of the degree.
inline constexpr std::uint64_t kMaxAnsatzDegree = 64;

[[nodiscard]] DsolveResult<ExprId> dsolve_quadrature(ExprId f, ExprId x, ExprPool& pool);
// The numeric fallback alone: an antiderivative of P(x)·e^(a·x)·[cos or sin](b·x) fitted at sample
// points and checked at four others, or nothing.
[[nodiscard]] std::optional<ExprId> quadrature_fallback(ExprId f, ExprId x, ExprPool& pool);

// An integer when k is integral (saturating), else p/q for the first q in 2..max_den within 1e-9,
// else a 53-bit Float.
[[nodiscard]] ExprId exact_from_f64(double k, std::int64_t max_den, ExprPool& pool);
[[nodiscard]] inline ExprId number_from_f64(double k, ExprPool& pool) {
  return exact_from_f64(k, 24, pool);
}
// k with e = k·x exactly, when k is a rational number.
[[nodiscard]] std::optional<mpq_class> exact_linear_rate(ExprId e, ExprId x, ExprPool& pool);
// k with e = k·x exactly; absent otherwise or when k is not a number.
[[nodiscard]] std::optional<double> linear_coefficient_f64(ExprId e, ExprId x, ExprPool& pool);
// (is a polynomial in x, its degree); a degree sum that would overflow is not a polynomial.
[[nodiscard]] std::pair<bool, std::uint64_t> polynomial_degree_in(ExprId e, ExprId x,
                                                                  const ExprPool& pool);

// The reading of f = P(x)·e^(rate·x)·[cos or sin](freq·x) that the ansatz fits share: the factors
// of f (f itself when not a product), exp rates summed, the trig factor's frequency, the other
// factors multiplied into P. Nothing for another shape or a degree of P past kMaxAnsatzDegree.
// `rate_of` reads k from k·x; a second trig factor is refused or replaces the first.
struct ExpTrigPoly {
  double rate = 0.0;
  std::optional<double> freq;
  // The same read exactly: absent where a rate is not a rational number.
  std::optional<mpq_class> exact_rate = mpq_class(0);
  std::optional<mpq_class> exact_freq;
  std::uint64_t degree = 0;
};
enum class SecondTrig : std::uint8_t { Refuse, Replace };
using RateOf = std::optional<double> (*)(ExprId e, ExprId x, ExprPool& pool);
[[nodiscard]] std::optional<ExpTrigPoly> read_exp_trig_poly(ExprId f, ExprId x, RateOf rate_of,
                                                            SecondTrig second, ExprPool& pool);

// The ansatz terms x^k·m·e for k = first … first + degree (outer) and each modulator m (inner);
// without e, x^k·m.
[[nodiscard]] kernel::IdVec ansatz_terms(ExprId x, std::uint64_t first, std::uint64_t degree,
                                         const kernel::IdVec& mods, std::optional<ExprId> e,
                                         ExprPool& pool);

// Coefficients c with sum c_j·images_j = f at x_i = first + step·i (i < images.size()), by a dense
// solve over the values: the fit both ansatz methods make.
enum class FitFailure : std::uint8_t { ImageAbsent, RhsAbsent, Singular };
[[nodiscard]] std::expected<std::vector<double>, FitFailure> fit_at_points(
    const kernel::IdVec& images, ExprId f, ExprId x, double first, double step,
    const ExprPool& pool);

// The same fit at a precision that sees the numbers of the images and f (twice their bits, plus
// 128), each coefficient read back as the simplest rational its value allows: a coefficient such
// as 1/(2 + 10^-10), which a double reads as 1/2, comes back exactly. Nothing when a value is
// absent, the system is singular or a coefficient has no such rational; the caller checks the
// result exactly.
[[nodiscard]] std::optional<std::vector<mpq_class>> fit_rationals_at_points(
    const kernel::IdVec& images, ExprId f, ExprId x, double first, double step, ExprPool& pool);

[[nodiscard]] std::optional<ExprId> invert_antiderivative(ExprId g, ExprId u, ExprId j,
                                                          ExprPool& pool);
[[nodiscard]] std::optional<ExprId> solve_linear_or_quadratic(ExprId phi, ExprId u, ExprId c,
                                                              ExprPool& pool);

}  // namespace corvenna::ode
