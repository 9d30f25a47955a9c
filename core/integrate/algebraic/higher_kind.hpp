// corvenna/integrate/algebraic: the higher-kind elliptic output. When B·√P is not c/√P, the
// integral is guessed as a combination of x^j·√P, √P over linear factors, k·F, k·E, Π and log
// terms; the coefficients are fitted by least squares in doubles, written exactly, and the
// combination is kept only when its derivative matches the integrand at the check points.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// ∫ B·√P dx for A = 0, B a non-zero rational function and P of degree 3 or 4; nothing otherwise
// or when no candidate passes the check.
[[nodiscard]] std::optional<ExprId> elliptic_higherkind_output(ExprId A, ExprId B, ExprId P,
                                                               ExprId x, ExprPool& pool);

// The combination of the basis whose derivative fits num/den·√P at the points, or nothing.
[[nodiscard]] std::optional<ExprId> fit_elliptic_ansatz(
    std::span<const ExprId> basis, std::span<const double> points, std::span<const double> radicand,
    std::span<const double> num, std::span<const double> den, ExprId x, ExprPool& pool);

// Real roots of den where num does not vanish, without near-duplicates.
[[nodiscard]] std::vector<double> rational_real_poles(std::span<const double> num,
                                                      std::span<const double> den);

// (x₀, 1/sin²φ(x₀)) unless x₀ is a root of P or the characteristic degenerates.
[[nodiscard]] std::optional<std::pair<double, double>> elliptic_pi_characteristic(
    double pole, std::span<const double> real_roots, ExprId phi, ExprId x, const ExprPool& pool);

// Another point in [−40, 40] with the same sin²φ as x₀.
[[nodiscard]] std::optional<double> amplitude_partner_point(double pole, ExprId phi, ExprId x,
                                                            const ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
