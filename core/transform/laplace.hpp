// corvenna/transform: the one-sided Laplace transform and its inverse, by recursive rules over the
// expression tree (linearity, constant factors, a table of closed forms, the frequency-shift,
// time-shift and tⁿ theorems; partial fractions and a pole table for the inverse). Results are
// finished by the default simplifier; nothing is numeric.
//
//   auto F = laplace_transform(sin(2t), t, s, pool);          // 2/(s² + 4)
//   auto f = inverse_laplace_transform(1/(s - 3), s, t, pool); // e^(3t)
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "core/transform/error.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::transform {

[[nodiscard]] std::expected<ExprId, LaplaceError> laplace_transform(ExprId f, ExprId t, ExprId s,
                                                                    ExprPool& pool);
// L{f⁽ⁿ⁾}(s) = sⁿ·F(s) − Σ s^(n−1−i)·f⁽ⁱ⁾(0), missing initial values counting as 0.
[[nodiscard]] ExprId laplace_of_derivative(ExprId big_f, ExprId s, std::uint32_t n,
                                           std::span<const ExprId> initial_values, ExprPool& pool);

[[nodiscard]] std::expected<ExprId, LaplaceError> inverse_laplace_transform(ExprId big_f, ExprId s,
                                                                            ExprId t,
                                                                            ExprPool& pool);

}  // namespace corvenna::transform
