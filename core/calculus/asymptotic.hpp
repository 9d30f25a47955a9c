// corvenna/calculus: asymptotic expansion at +∞, checked numerically.
//
// The expansion is the Taylor expansion of f(1/t) at t = 0 after its leading power of t is split
// off; a logarithm of a power-like growth and a product with one log(x) or exp(h) factor are
// recognised too. A numeric gate keeps the prefix of terms that behaves like an asymptotic
// expansion at x = 100, 10^4 and 10^6.
//
//   auto terms = asymptotic_expand(pool, x^2 + 1, x, 2);   // [x^2, 1]
#pragma once

#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::ExprId;
using kernel::ExprPool;

[[nodiscard]] std::expected<std::vector<ExprId>, AsymptoticError> asymptotic_expand(
    ExprPool& pool, ExprId f, ExprId x, std::uint64_t n_terms);
// (exponent of x, term), largest exponent first.
[[nodiscard]] std::expected<std::vector<std::pair<std::int64_t, ExprId>>, AsymptoticError>
expand_at_infinity(ExprPool& pool, ExprId g, ExprId x, std::uint32_t order);

}  // namespace corvenna::calculus
