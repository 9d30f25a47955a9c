// corvenna/integrate/algebraic: closed forms of ∫ B(x)·√P(x) dx for radicands of degree 1 and 2.
//
// Over a linear radicand a·x + b: an integer-polynomial weight, P^n, or a constant times P^n.
// Over a quadratic radicand C·x² + B1·x + A0: a weight of degree 0 or 1, or a constant times P^n
// for n ∈ {−1, 0, 1}. Every answer is built from unsimplified pool nodes with the integrand's own
// √P node G as its square-root factor, and records one step; anything else is NotImplemented
// with a message that shows B.
//
//   std::vector<kernel::RewriteStep> steps;
//   auto F = genus_zero_linear_radicand(x, P, G, x, pool, steps);   // P = 2x + 1
//   // (−P/6 + P²/10)·G, step "alg_poly_linear"
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// B ≠ 0 over P = a·x + b with integer coefficients.
[[nodiscard]] std::expected<ExprId, IntegrationError> genus_zero_linear_radicand(
    ExprId B, ExprId P, ExprId G, ExprId x, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps);

// B ≠ 0 over P = C·x² + B1·x + A0 with integer coefficients.
[[nodiscard]] std::expected<ExprId, IntegrationError> genus_zero_quadratic_radicand(
    ExprId B, ExprId P, ExprId G, ExprId x, ExprPool& pool,
    std::vector<kernel::RewriteStep>& steps);

// ∫ dx/√P = log(2·√C·G + 2·C·x + B1)/√C; for C < 0 < B1² − 4·C·A0 the real
// −2·atan((2·C·x + B1)/(√(B1² − 4·C·A0) + 2·√(−C)·G))/√(−C).
[[nodiscard]] ExprId quad_inv_sqrt_integral(ExprId G, ExprId x, ExprId C, ExprId B1, ExprId A0,
                                            ExprPool& pool);
// 1 for n = 0, u for n = 1, else Pow(u, n).
[[nodiscard]] ExprId pow_node_int(ExprId u, std::int64_t n, ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
