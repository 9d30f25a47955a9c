// corvenna/sum: the range k = lo … hi of a definite sum or product, read once for both.
//
// The number of terms is hi − lo + 1. It is decided to be an integer only when it is one for
// every value of the symbols in the bounds, read on its normal form with every power of an
// integer over one coprime basis ((n + 1)² … n² + 2n, 2·2ⁿ … 2ⁿ⁺¹ − 1, 4ⁿ … 2^(2n) − 1,
// 2^(n/2)·2^(n/2) … 2ⁿ − 1: empty; n … n + 2: three terms); a count that depends on the
// symbols (1 … n) is taken as that of a non-empty range, and the closed forms hold for the
// values that make it so. A negative count is a reversed range: a product over it is empty, a sum over it is still
// S(hi + 1) − S(lo), as for a symbolic bound.
#pragma once

#include <optional>

#include "core/kernel/pool.hpp"

namespace corvenna::sum::detail {

enum class RangeKind : std::uint8_t { Finite, Empty, Reversed, ToInfinity };

struct Range {
  RangeKind kind;
  // hi − lo + 1 simplified, an Integer node where it is decided; absent for ToInfinity.
  std::optional<kernel::ExprId> count;
};

// Nothing for an infinite bound other than hi = +∞ (ExprPool::is_pos_infinity), which is
// ToInfinity; Empty where the count is the integer 0, Reversed where it is a negative integer.
[[nodiscard]] std::optional<Range> read_range(kernel::ExprPool& pool, kernel::ExprId lo,
                                              kernel::ExprId hi);

}  // namespace corvenna::sum::detail
