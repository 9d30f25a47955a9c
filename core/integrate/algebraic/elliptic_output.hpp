// corvenna/integrate/algebraic: the elliptic-integral outputs of the algebraic integrator and the
// integer helpers of their presentation.
//
// The first-kind output answers c/√P (c constant, P of degree 3 or 4) as c·k·EllipticF(φ, m): P is
// reduced numerically to Legendre form, the constants are written exactly by f64_to_closed_form,
// and the answer is kept only when its derivative matches the integrand at the check points.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// The squarefree n ≥ 2 of lo..hi, ascending; an empty range gives nothing.
[[nodiscard]] std::vector<std::int64_t> squarefree_integers_in_range(std::int64_t lo,
                                                                     std::int64_t hi);

struct LegendreForm {
  double prefactor;  // k
  double parameter;  // m of EllipticF(φ, m), not the modulus
  ExprId amplitude;  // φ in x
};

// s = (w·x + t)/(v·x + o) for a quartic with two conjugate pairs and no real root.
struct TwoPairReduction {
  double w, t, v, o;
  double parameter;
  double prefactor;
};

// ∫ B dx when A is zero and B·P is a non-zero constant, P of degree 3 or 4; nothing otherwise or
// when the numeric check rejects the answer.
[[nodiscard]] std::optional<ExprId> elliptic_firstkind_output(ExprId A, ExprId B, ExprId P,
                                                              ExprId x, ExprPool& pool);

// The Legendre reduction of P (f64 coefficients, ascending, degree 3 or 4); absent also when a
// constant of the amplitude has no recognised exact form.
[[nodiscard]] std::optional<LegendreForm> elliptic_inverse_trig_form(std::span<const double> coeffs,
                                                                     ExprId x, ExprPool& pool);

// For L·((x − α)² + β²)·((x − γ)² + δ²).
[[nodiscard]] std::optional<TwoPairReduction> two_pair_reduction(double alpha, double beta,
                                                                 double gamma, double delta,
                                                                 double lead);

// The pole of the amplitude's inner expression, when it has one.
[[nodiscard]] std::vector<double> amplitude_singular_points(std::span<const double> coeffs);

}  // namespace corvenna::integrate::algebraic
