// corvenna/transform: the unilateral Z transform X(z) = Σ_{n ≥ 0} a[n]·z^(−n) and its inverse.
// Forward: linearity, constant factors, a table (constants, n, n², bⁿ, sin and cos of ω·n) and
// two product theorems (scaling by bⁿ, multiplication by nᵏ). Inverse: partial fractions of
// X(z)/z and a pole table (simple and double real poles, one complex-conjugate pair).
//
//   auto X = z_transform(pow(2, n), n, z, pool);           // z/(z − 2)
//   auto a = inverse_z_transform(z/(z - 2), z, n, pool);   // 2ⁿ
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/transform/error.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::transform {

[[nodiscard]] std::expected<ExprId, ZTransformError> z_transform(ExprId a, ExprId n, ExprId z,
                                                                 ExprPool& pool);
// The rule engine, unsimplified.
[[nodiscard]] std::expected<ExprId, ZTransformError> z_rec(ExprId expr, ExprId n, ExprId z,
                                                           ExprPool& pool, std::uint32_t depth);
// The two product theorems on the product of the factors that depend on n.
[[nodiscard]] std::expected<ExprId, ZTransformError> z_product_rule(ExprId product, ExprId n,
                                                                    ExprId z, ExprPool& pool,
                                                                    std::uint32_t depth);
// sin(ω·n) and cos(ω·n).
[[nodiscard]] std::expected<ExprId, ZTransformError> z_trig_rule(std::string_view name, ExprId arg,
                                                                 ExprId n, ExprId z,
                                                                 ExprPool& pool);
// Z{a[n − k]·u[n − k]} = z^(−k)·X(z).
[[nodiscard]] ExprId z_shift_delay(ExprId x, ExprId z, std::uint32_t k, ExprPool& pool);
// Z{a[n + k]} = z^k·X(z) − Σ_{i<k} a[i]·z^(k−i), missing initial values counting as 0.
[[nodiscard]] ExprId z_shift_advance(ExprId x, ExprId z, std::uint32_t k,
                                     std::span<const ExprId> initial_values, ExprPool& pool);

[[nodiscard]] std::expected<ExprId, ZTransformError> inverse_z_transform(ExprId big_x, ExprId z,
                                                                         ExprId n, ExprPool& pool);
// The inverse of one partial fraction of X(z)/z multiplied by z, unsimplified.
[[nodiscard]] std::expected<ExprId, ZTransformError> inverse_z_term(ExprId term, ExprId z, ExprId n,
                                                                    ExprPool& pool);
// The degree in z of a sum of monomials; a factored form has none.
[[nodiscard]] std::optional<std::uint64_t> z_poly_degree(ExprId e, ExprId z, const ExprPool& pool);

}  // namespace corvenna::transform
