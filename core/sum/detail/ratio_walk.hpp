// corvenna/sum: the child order shared by the walks that read a term as a rational function of k.
#pragma once

#include <cstddef>
#include <optional>

#include "core/kernel/walk.hpp"

namespace corvenna::sum::detail {

// Every factor of a product in order, and only the base of a power (enter has read its
// exponent). Nodes read whole in enter have no children visited.
struct RatioWalkChildren {
  template <class Result>
  static std::optional<std::size_t> next_child(kernel::ExprId, const kernel::ExprNode& n,
                                               std::size_t i, const Result&) {
    if (n.kind() == kernel::NodeKind::Pow || i + 1 >= kernel::child_count(n)) return std::nullopt;
    return i + 1;
  }
};

}  // namespace corvenna::sum::detail
