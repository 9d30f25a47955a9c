// corvenna/kernel: substitution and the clean-up pass after it.
//
// Nodes are hash-consed, so a sub-expression is found by its id alone. substitute replaces mapped
// sub-expressions and rebuilds everything above them through the pool's constructors; subs_cleanup
// decides predicates that became decidable and collapses piecewise expressions. Neither simplifies
// otherwise; both walk without recursion, so deep expressions are fine.
//
//   SubsMap m{{x, pool.integer_i32(2)}};
//   ExprId r = substitute(e, m, pool);
#pragma once

#include <absl/container/flat_hash_map.h>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

class ExprPool;

// A mapping from ids to ids of one pool.
using SubsMap = absl::flat_hash_map<ExprId, ExprId>;

// The expression with every mapped sub-expression replaced. A key is looked up before the node's
// children, so the largest mapped sub-expression wins, and a value is not substituted into again.
// Rebuilt Add arguments are sorted; Mul goes through ExprPool::mul. The bound variable of Forall
// and Exists is kept and never replaced inside its quantifier. Atoms and RootSum nodes that are not
// keys come back unchanged. An empty mapping returns `id`. Ids outside the pool stop the operation
// with "ExprPool: ExprId out of range".
ExprId substitute(ExprId id, const SubsMap& mapping, ExprPool& pool);

// Bottom-up clean-up: Add/Mul/Pow/Func are rebuilt from cleaned children; a Predicate whose truth
// eval_predicate decides becomes the True or False predicate; a Piecewise becomes the value of its
// first branch whose condition is True, drops branches whose condition is False, and becomes its
// default when none is left. Other kinds come back unchanged without descending.
ExprId subs_cleanup(ExprId id, ExprPool& pool);

}  // namespace corvenna::kernel
