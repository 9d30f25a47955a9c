// corvenna/jit: the constant pre-decision of conditions, memoised for one evaluation.
//
// Before deciding a condition under bindings, the evaluators ask kernel::eval_const_predicate
// whether it is already decided by its number operands alone. Asked afresh at every connective of
// a nest, that walks the nest again at each level; ConstTruths answers the same, but builds a
// connective's answer from the remembered answers of its arguments, so one evaluation visits each
// node once.
//
//   ConstTruths consts(pool);
//   consts.of(pool.pred_not(pool.lt(one, two)));   // Truth::False, as eval_const_predicate says
//
// Thread safety: one evaluation, one thread; reads the pool without locks.
#pragma once

#include <absl/container/flat_hash_map.h>

#include "core/kernel/eval_const.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::jit {

class ConstTruths {
 public:
  explicit ConstTruths(const kernel::ExprPool& pool) noexcept : pool_(pool) {}

  // kernel::eval_const_predicate(id, pool), remembering the answers of the connectives met.
  [[nodiscard]] kernel::Truth of(kernel::ExprId id);

 private:
  const kernel::ExprPool& pool_;
  absl::flat_hash_map<kernel::ExprId, kernel::Truth> memo_;  // empty until a connective is met
};

}  // namespace corvenna::jit
