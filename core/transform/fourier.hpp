// corvenna/transform: the Fourier transform F(ξ) = ∫ f(x)·e^(−2πi·x·ξ) dx (unitary, ordinary
// frequency) and its inverse by duality, F⁻¹{g}(x) = F{g}(−x). Recursive rules: constants become
// impulses, sums term by term, constant factors out, the closed-form pairs (impulse, Gaussian,
// two-sided exponential, modulation, Lorentzian), a one-sided exponential θ(x)·e^(c·x) and
// modulation factors e^(2πi·a·x). Results are simplified, then tidied by symmetry.
//
//   auto F = fourier_transform(exp(-x^2), x, xi, pool);   // √π·e^(−π²ξ²)
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "core/transform/error.hpp"
#include "core/transform/shapes.hpp"

namespace corvenna::transform {

[[nodiscard]] std::expected<ExprId, FourierError> fourier_transform(ExprId f, ExprId x, ExprId xi,
                                                                    ExprPool& pool);
[[nodiscard]] std::expected<ExprId, FourierError> inverse_fourier_transform(ExprId g, ExprId xi,
                                                                            ExprId x,
                                                                            ExprPool& pool);
// The symmetry pass: |−u| = |u|, δ(−u) = δ(u), (−u)^(2m) = u^(2m), e^0 = 1, factors 1 dropped.
[[nodiscard]] ExprId fourier_tidy(ExprId e, ExprPool& pool);
// e without a factor −1 (the first one), when it has one.
[[nodiscard]] std::optional<ExprId> strip_minus(ExprId e, ExprPool& pool);
// F{f⁽ⁿ⁾}(ξ) = (2πi·ξ)ⁿ·F(ξ).
[[nodiscard]] ExprId fourier_of_derivative(ExprId big_f, ExprId xi, std::int32_t n, ExprPool& pool);


}  // namespace corvenna::transform
