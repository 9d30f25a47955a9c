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
// Long walks stop with cancel::Interrupted when the host asks (core/base/cancel.hpp).
//
// A host that holds a lock during short calls evaluates a first stretch with it held and gives it
// up only when the walk turns out long (F64Evaluation):
//
//   F64Evaluation ev(env, pool);
//   std::optional<std::optional<double>> v = ev.value_within(e, 1024);
//   if (!v) v = ev.value(e);   // goes on from what the first stretch found
//
// Thread safety: no state of its own (an F64Evaluation serves one thread at a time); reads the
// pool without locks (the borrowing accessor).
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <optional>

#include "core/jit/const_truth.hpp"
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
// The truths of connectives decided in one evaluation.
using F64Truths = absl::flat_hash_map<ExprId, Truth>;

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

// One eval_f64 taken in stretches: the values, the truths of connectives and the constant
// pre-decisions found by one stretch serve the next, so that stopping a walk and taking it up
// again redoes at most the frames that were open. The bindings and the pool must outlive it.
class F64Evaluation {
 public:
  F64Evaluation(const F64Bindings& bindings, const ExprPool& pool);

  // value(id) if its walk ends before it has entered `nodes` nodes; nothing otherwise.
  [[nodiscard]] std::optional<std::optional<double>> value_within(ExprId id, std::size_t nodes);
  // eval_f64_node(id, ...) with what this evaluation found so far.
  [[nodiscard]] std::optional<double> value(ExprId id);

 private:
  const F64Bindings& bindings_;
  const ExprPool& pool_;
  F64Memo memo_;
  F64Truths truths_;
  ConstTruths consts_;
};

// The truth of a condition: first kernel::eval_const_predicate; if that is not definite, a
// non-Predicate node is unknown, a relation compares its first two arguments' values (absent gives
// unknown; IEEE comparisons, so NaN makes all but Ne false), And/Or decide by their first argument
// that is not true/false, Not inverts, True and False are themselves. A relation with fewer than
// two arguments and a Not without one are unknown.
[[nodiscard]] Truth eval_f64_condition(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                       F64Memo& memo);

}  // namespace corvenna::jit
