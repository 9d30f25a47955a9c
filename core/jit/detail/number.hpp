// corvenna/jit internal: the double value of a number node.
#pragma once

#include <optional>

#include "core/kernel/expr.hpp"

namespace corvenna::jit::detail {

// An Integer truncated toward zero (beyond the double range an infinity of its sign); a Rational
// as its converted numerator divided by its converted denominator (both infinite gives NaN); a
// Float rounded to nearest. Nothing for every other kind.
[[nodiscard]] std::optional<double> number_to_f64(const kernel::ExprNode& node);

}  // namespace corvenna::jit::detail
