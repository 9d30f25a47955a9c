// corvenna/jit internal: the demand-driven double evaluator shared by eval_f64 (over the pool) and
// by compiled functions whose expression the instruction tape cannot take (over their node copy).
//
// It evaluates exactly in the documented order: arguments left to right, a sum or product stops
// at its first absent argument, a Piecewise decides its conditions one by one and evaluates only
// the value it selects, a relation evaluates its second operand only when the first is present.
// Present values go into the caller's memo, which every later request consults first. The machine
// keeps an explicit stack of frames, so depth never reaches the C stack.
//
// A Source supplies the nodes and the differences between the two users:
//   const ExprNode* find(ExprId) const    the node, or nullptr when it is not available
//   Truth const_step(ExprId) const        the constant pre-decision of a condition (or Unknown)
//   static constexpr bool kCompiled       true: a Predicate used as a value is absent, and the
//                                         operands of a relation are evaluated without the
//                                         Piecewise case (an operand holding one is absent)
#pragma once

#include <absl/container/inlined_vector.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/jit/detail/number.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/expr.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::jit::detail {

using kernel::ExprNode;
using kernel::NodeKind;
using kernel::PredicateKind;

inline Truth truth_of(bool b) noexcept { return b ? Truth::True : Truth::False; }

// IEEE comparison of a relation's two values: every comparison with NaN is false except Ne.
inline Truth compare_relation(PredicateKind kind, double a, double b) noexcept {
  switch (kind) {
    case PredicateKind::Lt: return truth_of(a < b);
    case PredicateKind::Le: return truth_of(a <= b);
    case PredicateKind::Gt: return truth_of(a > b);
    case PredicateKind::Ge: return truth_of(a >= b);
    case PredicateKind::Eq: return truth_of(a == b);
    case PredicateKind::Ne: return truth_of(a != b);
    case PredicateKind::And:
    case PredicateKind::Or:
    case PredicateKind::Not:
    case PredicateKind::True:
    case PredicateKind::False: break;
  }
  return Truth::Unknown;
}

template <typename Source>
class LazyEvaluator {
 public:
  LazyEvaluator(const Source& source, const F64Bindings& bindings, F64Memo& memo)
      : source_(source), bindings_(bindings), memo_(memo) {
    stack_.reserve(16);
  }

  std::optional<double> value(ExprId id) {
    run(id, Mode::Value);
    return value_;
  }

  Truth condition(ExprId id) {
    run(id, Mode::Cond);
    return truth_;
  }

 private:
  // Value: a node's value. Operand: the same without the Piecewise case (compiled relations).
  // Cond: a condition's truth.
  enum class Mode : std::uint8_t { Value, Operand, Cond };

  struct Frame {
    ExprId id;
    Mode mode = Mode::Value;
    const ExprNode* node = nullptr;  // set once the frame has started
    std::uint32_t next = 0;          // the child being evaluated
    std::uint32_t arg_base = 0;      // Func: where its argument values start in args_
    double acc = 0.0;  // running sum/product, a power's base, a relation's first value
  };

  void push(ExprId id, Mode mode) {
    Frame& f = stack_.emplace_back();
    f.id = id;
    f.mode = mode;
  }

  // The mode of a value child: operands stay operands.
  static Mode value_child(Mode m) noexcept {
    return m == Mode::Operand ? Mode::Operand : Mode::Value;
  }

  void finish_value(std::optional<double> v) {
    const Frame& f = stack_.back();
    if (v) memo_.insert_or_assign(f.id, *v);
    value_ = v;
    stack_.pop_back();
    returned_ = true;
  }

  void finish_truth(Truth t) {
    truth_ = t;
    stack_.pop_back();
    returned_ = true;
  }

  void run(ExprId root, Mode mode) {
    stack_.clear();
    push(root, mode);
    returned_ = false;
    while (!stack_.empty()) {
      if (returned_) {
        returned_ = false;
        resume(stack_.size() - 1);
      } else {
        start(stack_.size() - 1);
      }
    }
  }

  void start(std::size_t fi) {
    Frame& f = stack_[fi];
    if (f.mode == Mode::Cond) {
      start_condition(fi);
      return;
    }
    if (auto it = memo_.find(f.id); it != memo_.end()) {
      finish_value(it->second);
      return;
    }
    const ExprNode* n = source_.find(f.id);
    if (n == nullptr) {
      finish_value(std::nullopt);
      return;
    }
    f.node = n;
    const Mode child = value_child(f.mode);
    switch (n->kind()) {
      case NodeKind::Symbol: {
        auto it = bindings_.find(f.id);
        finish_value(it == bindings_.end() ? std::nullopt : std::optional<double>(it->second));
        return;
      }
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float: finish_value(number_to_f64(*n)); return;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const kernel::IdVec& args =
            n->kind() == NodeKind::Add ? n->as<kernel::Add>()->args : n->as<kernel::Mul>()->args;
        f.acc = n->kind() == NodeKind::Add ? 0.0 : 1.0;
        if (args.empty()) {
          finish_value(f.acc);
          return;
        }
        const ExprId a0 = args[0];
        push(a0, child);
        return;
      }
      case NodeKind::Pow: {
        const ExprId base = n->as<kernel::Pow>()->base;
        push(base, child);
        return;
      }
      case NodeKind::Func: {
        const kernel::Func* fn = n->as<kernel::Func>();
        f.arg_base = static_cast<std::uint32_t>(args_.size());
        if (fn->args.empty()) {
          finish_value(primitive::GLOBAL_REGISTRY->numeric_f64(fn->name, {}));
          return;
        }
        const ExprId a0 = fn->args[0];
        push(a0, child);
        return;
      }
      case NodeKind::Piecewise: {
        if (f.mode == Mode::Operand) {
          finish_value(std::nullopt);
          return;
        }
        const kernel::Piecewise* pw = n->as<kernel::Piecewise>();
        const ExprId first = pw->branches.empty() ? pw->default_ : pw->branches[0].first;
        push(first, pw->branches.empty() ? Mode::Value : Mode::Cond);
        return;
      }
      case NodeKind::Predicate:
        if constexpr (Source::kCompiled) {
          finish_value(std::nullopt);
        } else {
          const ExprId self = f.id;
          push(self, Mode::Cond);
        }
        return;
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: finish_value(std::nullopt); return;
    }
    finish_value(std::nullopt);
  }

  void start_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    if constexpr (!Source::kCompiled) {
      const Truth t = source_.const_step(f.id);
      if (t != Truth::Unknown) {
        finish_truth(t);
        return;
      }
    }
    const ExprNode* n = source_.find(f.id);
    const kernel::Predicate* p = n == nullptr ? nullptr : n->as<kernel::Predicate>();
    if (p == nullptr) {
      finish_truth(Truth::Unknown);
      return;
    }
    f.node = n;
    switch (p->kind) {
      case PredicateKind::Lt:
      case PredicateKind::Le:
      case PredicateKind::Gt:
      case PredicateKind::Ge:
      case PredicateKind::Eq:
      case PredicateKind::Ne: {
        if (p->args.size() < 2) {
          finish_truth(Truth::Unknown);
          return;
        }
        const ExprId a0 = p->args[0];
        push(a0, Source::kCompiled ? Mode::Operand : Mode::Value);
        return;
      }
      case PredicateKind::And:
      case PredicateKind::Or:
      case PredicateKind::Not: {
        if (p->args.empty()) {
          finish_truth(p->kind == PredicateKind::And  ? Truth::True
                       : p->kind == PredicateKind::Or ? Truth::False
                                                      : Truth::Unknown);
          return;
        }
        const ExprId a0 = p->args[0];
        push(a0, Mode::Cond);
        return;
      }
      case PredicateKind::True: finish_truth(Truth::True); return;
      case PredicateKind::False: finish_truth(Truth::False); return;
    }
    finish_truth(Truth::Unknown);
  }

  // The top frame gets the result of the child it asked for (value_ or truth_).
  void resume(std::size_t fi) {
    Frame& f = stack_[fi];
    if (f.mode == Mode::Cond) {
      resume_condition(fi);
      return;
    }
    const ExprNode* n = f.node;
    const Mode child = value_child(f.mode);
    switch (n->kind()) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool is_add = n->kind() == NodeKind::Add;
        const kernel::IdVec& args =
            is_add ? n->as<kernel::Add>()->args : n->as<kernel::Mul>()->args;
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        if (is_add)
          f.acc += *value_;
        else
          f.acc *= *value_;
        if (++f.next == args.size()) {
          finish_value(f.acc);
          return;
        }
        const ExprId a = args[f.next];
        push(a, child);
        return;
      }
      case NodeKind::Pow: {
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        if (f.next == 0) {
          f.acc = *value_;
          f.next = 1;
          const ExprId e = n->as<kernel::Pow>()->exp;
          push(e, child);
          return;
        }
        finish_value(std::pow(f.acc, *value_));
        return;
      }
      case NodeKind::Func: {
        const kernel::Func* fn = n->as<kernel::Func>();
        if (!value_) {
          args_.resize(f.arg_base);
          finish_value(std::nullopt);
          return;
        }
        args_.push_back(*value_);
        if (++f.next == fn->args.size()) {
          const std::optional<double> r = primitive::GLOBAL_REGISTRY->numeric_f64(
              fn->name, std::span<const double>(args_.data() + f.arg_base, fn->args.size()));
          args_.resize(f.arg_base);
          finish_value(r);
          return;
        }
        const ExprId a = fn->args[f.next];
        push(a, child);
        return;
      }
      case NodeKind::Piecewise: {
        const kernel::Piecewise* pw = n->as<kernel::Piecewise>();
        // next < branches: deciding branch `next`; next == branches + 1: a value was evaluated.
        if (f.next > pw->branches.size() || pw->branches.empty()) {
          finish_value(value_);
          return;
        }
        switch (truth_) {
          case Truth::True: {
            const ExprId v = pw->branches[f.next].second;
            f.next = static_cast<std::uint32_t>(pw->branches.size()) + 1;
            push(v, Mode::Value);
            return;
          }
          case Truth::Unknown: finish_value(std::nullopt); return;
          case Truth::False: break;
        }
        if (++f.next == pw->branches.size()) {
          f.next = static_cast<std::uint32_t>(pw->branches.size()) + 1;
          const ExprId d = pw->default_;
          push(d, Mode::Value);
          return;
        }
        const ExprId c = pw->branches[f.next].first;
        push(c, Mode::Cond);
        return;
      }
      case NodeKind::Predicate:  // only the interpreter asks for the truth of a value
        finish_value(truth_ == Truth::True    ? std::optional<double>(1.0)
                     : truth_ == Truth::False ? std::optional<double>(0.0)
                                              : std::nullopt);
        return;
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: break;  // these finish when they start
    }
    finish_value(std::nullopt);
  }

  void resume_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    const ExprNode* n = f.node;
    const kernel::Predicate* p = n->as<kernel::Predicate>();
    switch (p->kind) {
      case PredicateKind::Lt:
      case PredicateKind::Le:
      case PredicateKind::Gt:
      case PredicateKind::Ge:
      case PredicateKind::Eq:
      case PredicateKind::Ne: {
        if (!value_) {
          finish_truth(Truth::Unknown);
          return;
        }
        if (f.next == 0) {
          f.acc = *value_;
          f.next = 1;
          const ExprId a1 = p->args[1];
          push(a1, Source::kCompiled ? Mode::Operand : Mode::Value);
          return;
        }
        finish_truth(compare_relation(p->kind, f.acc, *value_));
        return;
      }
      case PredicateKind::And:
      case PredicateKind::Or: {
        const Truth settled = p->kind == PredicateKind::And ? Truth::True : Truth::False;
        if (truth_ != settled || ++f.next == p->args.size()) {
          finish_truth(truth_);
          return;
        }
        const ExprId a = p->args[f.next];
        push(a, Mode::Cond);
        return;
      }
      case PredicateKind::Not: finish_truth(kernel::truth_not(truth_)); return;
      case PredicateKind::True:
      case PredicateKind::False: break;  // these finish when they start
    }
    finish_truth(Truth::Unknown);
  }

  const Source& source_;
  const F64Bindings& bindings_;
  F64Memo& memo_;
  std::vector<Frame> stack_;
  absl::InlinedVector<double, 16> args_;  // the argument values of the Func frames on the stack
  std::optional<double> value_;
  Truth truth_ = Truth::Unknown;
  bool returned_ = false;
};

}  // namespace corvenna::jit::detail
