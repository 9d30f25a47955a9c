// corvenna/ode: the pieces of the constant-coefficient and Euler–Cauchy solvers that are used
// across files (the particular solution) and tested on their own.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/ode/dsolve.hpp"

namespace corvenna::ode {

// A real root (complex = false, im unused) or a pair re ± i·im with im > 0.
struct Root {
  bool complex;
  double re;
  double im;
  std::uint64_t mult;
};
using RootList = std::vector<Root>;

// Integer, then p/q with q ≤ 12 within 1e-9, else a 53-bit Float.
[[nodiscard]] ExprId constcoeff_number(double k, ExprPool& pool);
void constcoeff_quadratic_roots(RootList& roots, double a, double b, double c);
// c (ascending) divided by t² + e·t + w: the quotient (ascending) and the two remainder values.
[[nodiscard]] std::pair<std::vector<double>, std::pair<double, double>> constcoeff_divide_quadratic(
    const std::vector<double>& c, double e, double w);

// One particular solution of sum a_k y^(k) = f, by undetermined coefficients fitted numerically,
// else (second order) by variation of parameters.
[[nodiscard]] DsolveResult<ExprId> constcoeff_particular(std::size_t n, ExprId x,
                                                         const std::vector<ExprId>& coeffs,
                                                         const kernel::IdVec& basis,
                                                         ExprId f, ExprPool& pool);

}  // namespace corvenna::ode
