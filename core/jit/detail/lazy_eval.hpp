// corvenna/jit internal: the double domain of the evaluation machine, shared by eval_f64 (over
// the pool) and by compiled functions whose expression the instruction tape cannot take (over
// their node copy).
//
// Present values go into the caller's memo, which every later request consults first; absent
// ones are not kept. Function nodes apply GLOBAL_REGISTRY's numeric_f64.
//
// A Source supplies the nodes and the differences between the two users:
//   const ExprNode* find(ExprId) const    the node, or nullptr when it is not available
//   Truth const_step(ExprId) const        the constant pre-decision of a condition (or Unknown)
//   static constexpr bool kCompiled       as EvalMachine's Domain::kCompiled
#pragma once

#include <cmath>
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

  const Source& source;
  const F64Bindings& bindings;
  F64Memo& memo;

  const kernel::ExprNode* find(ExprId id) const { return source.find(id); }
  Truth const_step(ExprId id) const { return source.const_step(id); }

  std::optional<std::optional<double>> recall(ExprId id) const {
    if (auto it = memo.find(id); it != memo.end()) return std::optional<double>(it->second);
    return std::nullopt;
  }
  void remember(ExprId id, const std::optional<double>& v) {
    if (v) memo.insert_or_assign(id, *v);
  }
  static std::optional<Truth> recall_truth(ExprId) { return std::nullopt; }
  static void remember_truth(ExprId, Truth) {}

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
std::optional<double> lazy_value(const Source& source, const F64Bindings& bindings, F64Memo& memo,
                                 ExprId id) {
  F64Domain<Source> domain{source, bindings, memo};
  return EvalMachine<F64Domain<Source>>(domain).value(id);
}

template <typename Source>
Truth lazy_condition(const Source& source, const F64Bindings& bindings, F64Memo& memo,
                     ExprId id) {
  F64Domain<Source> domain{source, bindings, memo};
  return EvalMachine<F64Domain<Source>>(domain).condition(id);
}

}  // namespace corvenna::jit::detail
