// corvenna/ode: antiderivatives for the ODE methods, exact numbers from doubles, and the solvers
// of the implicit relations the first-order methods end with.
//
//   auto F = dsolve_quadrature(f, x, pool);   // the integrator first, then a numeric ansatz fit
//   auto y = invert_antiderivative(G, u, J, pool);   // G(u) = J solved for u, or nothing
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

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
[[nodiscard]] ExprId scale_by_f64(double k, ExprId e, ExprPool& pool);
// k with e = k·x exactly; absent otherwise or when k is not a number.
[[nodiscard]] std::optional<double> linear_coefficient_f64(ExprId e, ExprId x, ExprPool& pool);
// (is a polynomial in x, its degree); a degree sum that would overflow is not a polynomial.
[[nodiscard]] std::pair<bool, std::uint64_t> polynomial_degree_in(ExprId e, ExprId x,
                                                                  const ExprPool& pool);
// Gauss–Jordan with partial pivoting; absent when a pivot is below 1e-12.
[[nodiscard]] std::optional<std::vector<double>> solve_dense(std::vector<std::vector<double>> a,
                                                             std::vector<double> rhs);

[[nodiscard]] std::optional<ExprId> invert_antiderivative(ExprId g, ExprId u, ExprId j,
                                                          ExprPool& pool);
[[nodiscard]] std::optional<ExprId> solve_linear_or_quadratic(ExprId phi, ExprId u, ExprId c,
                                                              ExprPool& pool);

}  // namespace corvenna::ode
