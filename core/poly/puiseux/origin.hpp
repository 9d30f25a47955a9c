// corvenna/poly/puiseux: every Puiseux expansion of f(x, y) = 0 above x = 0, cut at an order:
// the rational branches first, then those that need algebraic coefficients, from the start
// (an irreducible factor of degree ≥ 2 of f(0, y)) or after rational leading terms.
//
//   // y² − 2x: one exact record y = β·x^(1/2), β² = 2, ramification 2
//   auto r = puiseux_expansions_at_origin(std::vector<BivariateTerm>{{1, 0, -2}, {0, 2, 1}}, 5,
//   step);
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include "core/poly/puiseux/continuation.hpp"
#include "core/poly/puiseux/nf_newton.hpp"

namespace corvenna::poly::puiseux {

// Absent when an exponent of the curve or of a substitution passes kMaxDenseDegree.
[[nodiscard]] std::optional<std::vector<OriginExpansion>> puiseux_expansions_at_origin(
    std::span<const BivariateTerm> curve, std::uint32_t order, const NfNewtonStep& step);

// The same two entries with that step.
[[nodiscard]] std::optional<std::vector<OriginExpansion>> puiseux_expansions_at_origin(
    std::span<const BivariateTerm> curve, std::uint32_t order);
[[nodiscard]] std::optional<std::vector<OriginExpansion>> puiseux_algebraic_continuation(
    const QBivariatePoly& f, const mpq_class& order,
    const std::vector<std::pair<mpq_class, mpq_class>>& prefix);

}  // namespace corvenna::poly::puiseux
