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
#include <span>

#include "core/transform/error.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::transform {

[[nodiscard]] std::expected<ExprId, ZTransformError> z_transform(ExprId a, ExprId n, ExprId z,
                                                                 ExprPool& pool);
// Z{a[n − k]·u[n − k]} = z^(−k)·X(z).
[[nodiscard]] ExprId z_shift_delay(ExprId x, ExprId z, std::uint32_t k, ExprPool& pool);
// Z{a[n + k]} = z^k·X(z) − Σ_{i<k} a[i]·z^(k−i), missing initial values counting as 0.
[[nodiscard]] ExprId z_shift_advance(ExprId x, ExprId z, std::uint32_t k,
                                     std::span<const ExprId> initial_values, ExprPool& pool);

[[nodiscard]] std::expected<ExprId, ZTransformError> inverse_z_transform(ExprId big_x, ExprId z,
                                                                         ExprId n, ExprPool& pool);

}  // namespace corvenna::transform
