// corvenna/jit: double-precision evaluation of expressions, walking the pool.
//
// eval_f64 gives an expression's value in IEEE doubles under a map from symbol ids to doubles.
// A result that cannot be computed is absent (an unbound symbol, an unknown function, a node kind
// without a numeric value, an undecidable condition); domain errors of the C library, such as
// (-8)^(1/3), are present NaN or infinite values. Function nodes are looked up by name in
// primitive::GLOBAL_REGISTRY. The walk keeps its own stack, so depth never reaches the C stack.
//
//   F64Bindings env{{x, 0.5}};
//   std::optional<double> v = eval_f64(pool.func("sin", {x}), env, pool);   // 0.479425538604203
//
// Numbers: an Integer truncates toward zero (beyond the double range an infinity of its sign), a
// Rational is its converted numerator over its converted denominator, a Float rounds to nearest.
//
// Thread safety: no state of its own; reads the pool without locks (the borrowing accessor).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <optional>

#include "core/kernel/eval_const.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::jit {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::Truth;

// --- types ---------------------------------------------------------------------------------------

// The value of each bound symbol, by the symbol's id in the pool of the expression.
using F64Bindings = absl::flat_hash_map<ExprId, double>;
// Present values already computed in one evaluation, by id (an absent value is never stored).
using F64Memo = absl::flat_hash_map<ExprId, double>;

// --- evaluation ----------------------------------------------------------------------------------

// The value of `expr` under `bindings`, with a fresh memo (eval_f64_node). An id outside the pool
// stops the operation with "ExprPool: ExprId out of range".
[[nodiscard]] std::optional<double> eval_f64(ExprId expr, const F64Bindings& bindings,
                                             const ExprPool& pool);

// The value of `id`, consulting and filling the caller's memo. Sums start from +0.0 and products
// from 1.0 and combine their arguments left to right, stopping at the first absent one; powers use
// the C library's pow; a Func applies GLOBAL_REGISTRY's numeric_f64 to its arguments' values; a
// Piecewise takes the first branch whose condition is true (an unknown condition makes it absent);
// a Predicate used as a value is 1.0 or 0.0 by its truth (absent when unknown); Forall, Exists,
// BigO and RootSum are absent.
[[nodiscard]] std::optional<double> eval_f64_node(ExprId id, const F64Bindings& bindings,
                                                  const ExprPool& pool, F64Memo& memo);

// The truth of a condition: first kernel::eval_const_predicate; if that is not definite, a
// non-Predicate node is unknown, a relation compares its first two arguments' values (absent gives
// unknown; IEEE comparisons, so NaN makes all but Ne false), And/Or decide by their first argument
// that is not true/false, Not inverts, True and False are themselves. A relation with fewer than
// two arguments and a Not without one are unknown.
[[nodiscard]] Truth eval_f64_condition(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                       F64Memo& memo);

}  // namespace corvenna::jit
