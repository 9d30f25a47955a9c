// corvenna/calculus internal: the children a differentiation rule visits, as the first_child /
// next_child hooks of kernel::walk_post_order.
//
// Every operand of Add, Mul and Func; the base of Pow (the exponent is read, not differentiated);
// the branch values of Piecewise, then its default (the conditions are kept as they are); the
// summand of RootSum. Other kinds have no differentiated children.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>

#include "core/kernel/expr.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::calculus::detail {

inline std::optional<std::size_t> first_rule_child(const kernel::ExprNode& n) noexcept {
  switch (n.kind()) {
    case kernel::NodeKind::Add: case kernel::NodeKind::Mul: case kernel::NodeKind::Func:
      return kernel::child_count(n) == 0 ? std::nullopt : std::optional<std::size_t>(0);
    case kernel::NodeKind::Pow: return 0;
    // The value of branch 0 is child 1; without branches the default is child 0.
    case kernel::NodeKind::Piecewise: return n.as<kernel::Piecewise>()->branches.empty() ? 0 : 1;
    case kernel::NodeKind::RootSum: return 2;
    case kernel::NodeKind::Symbol: case kernel::NodeKind::Integer: case kernel::NodeKind::Rational:
    case kernel::NodeKind::Float: case kernel::NodeKind::Predicate: case kernel::NodeKind::Forall:
    case kernel::NodeKind::Exists: case kernel::NodeKind::BigO: break;
  }
  return std::nullopt;
}

inline std::optional<std::size_t> next_rule_child(const kernel::ExprNode& n,
                                                  std::size_t i) noexcept {
  switch (n.kind()) {
    case kernel::NodeKind::Add: case kernel::NodeKind::Mul: case kernel::NodeKind::Func:
      return i + 1 < kernel::child_count(n) ? std::optional<std::size_t>(i + 1) : std::nullopt;
    case kernel::NodeKind::Piecewise: {
      // Values sit at the odd indices, the default last.
      const std::size_t last = kernel::child_count(n) - 1;
      return i == last ? std::nullopt : std::optional<std::size_t>(std::min(i + 2, last));
    }
    case kernel::NodeKind::Symbol: case kernel::NodeKind::Integer: case kernel::NodeKind::Rational:
    case kernel::NodeKind::Float: case kernel::NodeKind::Pow: case kernel::NodeKind::Predicate:
    case kernel::NodeKind::Forall: case kernel::NodeKind::Exists: case kernel::NodeKind::BigO:
    case kernel::NodeKind::RootSum: break;
  }
  return std::nullopt;
}

}  // namespace corvenna::calculus::detail
