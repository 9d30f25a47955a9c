#include "core/jit/eval_f64.hpp"

#include "core/jit/const_truth.hpp"
#include "core/jit/detail/lazy_eval.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::jit {

namespace {

// Nodes straight from the pool through the borrowing accessor (no copies); an id outside the pool
// stops there. Conditions are first tried as constant predicates.
struct PoolSource {
  static constexpr bool kCompiled = false;
  const ExprPool& pool;
  ConstTruths consts{pool};

  const kernel::ExprNode* find(ExprId id) const { return &pool.node(id); }
  Truth const_step(ExprId id) { return consts.of(id); }
};

// Room a fresh memo starts with: growing it step by step was most of the cost of evaluating a
// 50-node expression (bench/jit_bench.cpp, BM_InterpreterPerPoint).
constexpr std::size_t kFreshMemoCapacity = 64;

}  // namespace

std::optional<double> eval_f64(ExprId expr, const F64Bindings& bindings, const ExprPool& pool) {
  F64Memo memo;
  memo.reserve(kFreshMemoCapacity);
  return eval_f64_node(expr, bindings, pool, memo);
}

std::optional<double> eval_f64_node(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                    F64Memo& memo) {
  PoolSource source{pool};
  return detail::lazy_value(source, bindings, memo, id);
}

Truth eval_f64_condition(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                         F64Memo& memo) {
  PoolSource source{pool};
  return detail::lazy_condition(source, bindings, memo, id);
}

}  // namespace corvenna::jit
