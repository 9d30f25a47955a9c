// corvenna/simplify: reading exact rational constants off nodes.
//
// Constant folding recognises its constants with node_to_rational; differentiation and the limit
// code use it the same way.
#pragma once

#include <gmpxx.h>

#include <optional>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::simplify {

// The exact value of the node itself: an Integer as the value over 1, a Rational as a copy of its
// value; nothing for every other kind, Float included. Never looks into children and creates no
// nodes. An id outside the pool stops the operation with "ExprPool: ExprId out of range".
[[nodiscard]] inline std::optional<mpq_class> node_to_rational(kernel::ExprId id,
                                                               const kernel::ExprPool& pool) {
  return pool.as_rational(id);
}

}  // namespace corvenna::simplify
