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
  ConstTruths& consts;

  const kernel::ExprNode* find(ExprId id) const { return &pool.node(id); }
  Truth const_step(ExprId id) { return consts.of(id); }
};

// Room a fresh memo starts with: growing it step by step was most of the cost of evaluating a
// 50-node expression (bench/jit_bench.cpp, BM_InterpreterPerPoint).
constexpr std::size_t kFreshMemoCapacity = 64;

}  // namespace

std::optional<double> eval_f64(ExprId expr, const F64Bindings& bindings, const ExprPool& pool) {
  return F64Evaluation(bindings, pool).value(expr);
}

std::optional<double> eval_f64_node(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                                    F64Memo& memo) {
  ConstTruths consts(pool);
  PoolSource source{pool, consts};
  F64Truths truths;
  return detail::lazy_value(source, bindings, memo, truths, id);
}

Truth eval_f64_condition(ExprId id, const F64Bindings& bindings, const ExprPool& pool,
                         F64Memo& memo) {
  ConstTruths consts(pool);
  PoolSource source{pool, consts};
  F64Truths truths;
  return detail::lazy_condition(source, bindings, memo, truths, id);
}

F64Evaluation::F64Evaluation(const F64Bindings& bindings, const ExprPool& pool)
    : bindings_(bindings), pool_(pool), consts_(pool) {
  memo_.reserve(kFreshMemoCapacity);
}

std::optional<std::optional<double>> F64Evaluation::value_within(ExprId id, std::size_t nodes) {
  PoolSource source{pool_, consts_};
  return detail::lazy_value_within(source, bindings_, memo_, truths_, id, nodes);
}

std::optional<double> F64Evaluation::value(ExprId id) {
  PoolSource source{pool_, consts_};
  return detail::lazy_value(source, bindings_, memo_, truths_, id);
}

}  // namespace corvenna::jit
