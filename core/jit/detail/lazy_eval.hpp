// corvenna/jit internal: the double domain of the evaluation machine, shared by eval_f64 (over
// the pool) and by compiled functions whose expression the instruction tape cannot take (over
// their node copy).
//
// Present values go into the caller's memo, which every later request consults first; absent
// ones are not kept. The truths of connectives (And, Or, Not) go into the caller's truth memo, so
// a condition shared by several parents is decided once. Function nodes apply GLOBAL_REGISTRY's
// numeric_f64.
//
// A Source supplies the nodes and the differences between the two users:
//   const ExprNode* find(ExprId) const    the node, or nullptr when it is not available
//   Truth const_step(ExprId)              the constant pre-decision of a condition (or Unknown)
//   static constexpr bool kCompiled       as EvalMachine's Domain::kCompiled
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "core/jit/detail/number.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/jit/eval_machine.hpp"
#include "core/kernel/expr.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::jit::detail {

template <typename Source>
struct F64Domain {
  using Number = double;
  static constexpr bool kCompiled = Source::kCompiled;

  Source& source;
  const F64Bindings& bindings;
  F64Memo& memo;
  F64Truths& truths;  // of connectives; empty until one is decided

  const kernel::ExprNode* find(ExprId id) const { return source.find(id); }
  Truth const_step(ExprId id) { return source.const_step(id); }

  std::optional<std::optional<double>> recall(ExprId id) const {
    if (auto it = memo.find(id); it != memo.end()) return std::optional<double>(it->second);
    return std::nullopt;
  }
  void remember(ExprId id, const std::optional<double>& v) {
    if (v) memo.insert_or_assign(id, *v);
  }
  std::optional<Truth> recall_truth(ExprId id) const {
    if (truths.empty()) return std::nullopt;
    if (auto it = truths.find(id); it != truths.end()) return it->second;
    return std::nullopt;
  }
  // Relations are cheap to decide again (their operands' values are in the memo); connectives
  // may hold whole shared subtrees.
  void remember_truth(ExprId id, Truth t) {
    const kernel::ExprNode* n = source.find(id);
    const kernel::Predicate* p = n == nullptr ? nullptr : n->as<kernel::Predicate>();
    if (p != nullptr &&
        (p->kind == kernel::PredicateKind::And || p->kind == kernel::PredicateKind::Or ||
         p->kind == kernel::PredicateKind::Not))
      truths.insert_or_assign(id, t);
  }

  std::optional<double> symbol(ExprId id) const {
    auto it = bindings.find(id);
    return it == bindings.end() ? std::nullopt : std::optional<double>(it->second);
  }
  static std::optional<double> number(const kernel::ExprNode& n) { return number_to_f64(n); }
  static double identity(bool add) { return add ? 0.0 : 1.0; }
  static void combine(bool add, double& acc, double v) {
    if (add)
      acc += v;
    else
      acc *= v;
  }
  static std::optional<std::optional<double>> power_from_node(double, ExprId) {
    return std::nullopt;
  }
  static std::optional<double> power(double base, double exp) { return std::pow(base, exp); }
  static bool knows(const kernel::Func&) { return true; }
  static std::optional<double> apply(const kernel::Func& fn, std::span<const double> args) {
    return primitive::GLOBAL_REGISTRY->numeric_f64(fn.name, args);
  }
  static double compared(double v) { return v; }
  static double truth_number(bool b) { return b ? 1.0 : 0.0; }
};

// The double value or truth of one request.
template <typename Source>
std::optional<double> lazy_value(Source& source, const F64Bindings& bindings, F64Memo& memo,
                                 F64Truths& truths, ExprId id) {
  F64Domain<Source> domain{source, bindings, memo, truths};
  return EvalMachine<F64Domain<Source>>(domain).value(id);
}

// lazy_value if the walk ends before it has entered `nodes` nodes; nothing otherwise (the memos
// keep what was found).
template <typename Source>
std::optional<std::optional<double>> lazy_value_within(Source& source, const F64Bindings& bindings,
                                                       F64Memo& memo, F64Truths& truths, ExprId id,
                                                       std::size_t nodes) {
  F64Domain<Source> domain{source, bindings, memo, truths};
  return EvalMachine<F64Domain<Source>>(domain).value_within(id, nodes);
}

template <typename Source>
Truth lazy_condition(Source& source, const F64Bindings& bindings, F64Memo& memo,
                     F64Truths& truths, ExprId id) {
  F64Domain<Source> domain{source, bindings, memo, truths};
  return EvalMachine<F64Domain<Source>>(domain).condition(id);
}

}  // namespace corvenna::jit::detail
