// corvenna/sum: the range k = lo … hi of a definite sum or product, read once for both.
//
// The number of terms is hi − lo + 1. It is decided to be an integer only when it is one for
// every value of the symbols in the bounds (n + 1 … n, 2n + 1 … 2n: empty; n … n + 2: three
// terms); a count that depends on the symbols (1 … n) is taken as that of a non-empty range,
// and the closed forms hold for the values that make it so.
#pragma once

#include <optional>

#include "core/kernel/pool.hpp"

namespace corvenna::sum::detail {

enum class RangeKind : std::uint8_t { Finite, Empty, ToInfinity };

struct Range {
  RangeKind kind;
  // hi − lo + 1 simplified, an Integer node where it is decided; absent for ToInfinity.
  std::optional<kernel::ExprId> count;
};

// Nothing for an infinite bound other than hi = +∞ (ExprPool::is_pos_infinity), which is
// ToInfinity; Empty where the count is an integer ≤ 0.
[[nodiscard]] std::optional<Range> read_range(kernel::ExprPool& pool, kernel::ExprId lo,
                                              kernel::ExprId hi);

}  // namespace corvenna::sum::detail
