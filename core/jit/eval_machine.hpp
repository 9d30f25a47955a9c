// corvenna/jit: the demand-driven evaluator of expressions, over any number type: the double
// evaluators (eval_f64, compiled functions the instruction tape cannot take) and the ball
// evaluator (core/ball_eval) are this one machine with different domains.
//
// It evaluates exactly in this order: arguments left to right, a sum or product stops at its
// first absent argument, a power evaluates its base then (unless the domain settles it from the
// exponent node) its exponent, a Piecewise decides its conditions one by one and evaluates only
// the value it selects, a relation evaluates its second operand only when the first is present,
// And/Or stop at their first argument that settles them. The machine keeps an explicit stack of
// frames, so depth never reaches the C stack. It checks for a stop (cancel::check) every
// cancel::kTicksPerCheck nodes it enters.
//
// It does not use kernel::walk_post_order: a node is evaluated in one of two modes set by its
// position in its parent (a Piecewise's conditions give truths, its values numbers; a Predicate
// used as a value is entered again as a condition), while the driver hands all children of a
// node one context and keeps results of one type; and memoising is the domain's (a caller's memo
// of present values only, or shared nodes only), not one entry per finished node.
//
// A Domain supplies the numbers and the nodes:
//   using Number = ...;
//   static constexpr bool kCompiled    true: a Predicate used as a value is absent, and the
//                                      operands of a relation are evaluated without the Piecewise
//                                      case (an operand holding one is absent)
//   const ExprNode* find(ExprId)       the node, or nullptr when it is not available
//   Truth const_step(ExprId)           the constant pre-decision of a condition (or Unknown)
//   recall(id) -> std::optional<std::optional<Number>>, remember(id, const std::optional<Number>&)
//   recall_truth(id) -> std::optional<Truth>, remember_truth(id, Truth)     the memos
//   symbol(id), number(node) -> std::optional<Number>
//   identity(bool add) -> Number       the start of a sum (true) or a product
//   combine(bool add, Number& acc, const Number& v)
//   power_from_node(base, ExprId exp) -> std::optional<std::optional<Number>>: the power settled
//                                      without evaluating the exponent, or nothing to evaluate it
//   power(base, exp) -> std::optional<Number>
//   knows(const Func&) -> bool         false: absent before any argument is evaluated
//   apply(const Func&, std::span<const Number>) -> std::optional<Number>
//   compared(const Number&) -> double  what a relation compares (IEEE: NaN is false but for Ne)
//   truth_number(bool) -> Number       a Predicate's value
#pragma once

#include <absl/container/inlined_vector.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::jit {

using kernel::ExprId;

inline kernel::Truth truth_of(bool b) noexcept {
  return b ? kernel::Truth::True : kernel::Truth::False;
}

// IEEE comparison of a relation's two values: every comparison with NaN is false except Ne.
inline kernel::Truth compare_relation(kernel::PredicateKind kind, double a, double b) noexcept {
  using kernel::PredicateKind;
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
  return kernel::Truth::Unknown;
}

template <typename Domain>
class EvalMachine {
 public:
  using Number = typename Domain::Number;

  explicit EvalMachine(Domain& domain) : domain_(domain) { stack_.reserve(16); }

  std::optional<Number> value(ExprId id) {
    run<false>(id, Mode::Value, 0);
    return std::move(value_);
  }

  // value(id) if the walk ends before it has entered `nodes` nodes; nothing otherwise. The walk is
  // dropped then, but what the domain memoised stays: asking again with the same memo redoes at
  // most the frames that were open.
  std::optional<std::optional<Number>> value_within(ExprId id, std::size_t nodes) {
    if (!run<true>(id, Mode::Value, nodes)) {
      stack_.clear();
      args_.clear();
      return std::nullopt;
    }
    return std::optional<std::optional<Number>>(std::move(value_));
  }

  kernel::Truth condition(ExprId id) {
    run<false>(id, Mode::Cond, 0);
    return truth_;
  }

 private:
  using ExprNode = kernel::ExprNode;
  using NodeKind = kernel::NodeKind;
  using PredicateKind = kernel::PredicateKind;
  using Truth = kernel::Truth;

  // Value: a node's value. Operand: the same without the Piecewise case (compiled relations).
  // Cond: a condition's truth.
  enum class Mode : std::uint8_t { Value, Operand, Cond };

  // A double accumulator needs no optional around it; a ball has no empty state to start from.
  static constexpr bool kPlainAcc = std::is_trivially_copyable_v<Number>;
  using Acc = std::conditional_t<kPlainAcc, Number, std::optional<Number>>;

  struct Frame {
    ExprId id;
    Mode mode = Mode::Value;
    const ExprNode* node = nullptr;  // set once the frame has started
    std::uint32_t next = 0;          // the child being evaluated
    std::uint32_t arg_base = 0;      // Func: where its argument values start in args_
    Acc acc{};                       // a running sum/product or a power's base
    double first = 0.0;              // a relation's first compared value
  };

  // Inlined: the machine's cost is mostly these per-node steps. Every frame is pushed here, and
  // a frame is resumed at most once per child it pushed, so counting here bounds the whole walk.
  [[gnu::always_inline]] void push(ExprId id, Mode mode) {
    if (--countdown_ == 0) [[unlikely]]
      counted_out();
    Frame& f = stack_.emplace_back();
    f.id = id;
    f.mode = mode;
  }

  static Number& acc(Frame& f) {
    if constexpr (kPlainAcc)
      return f.acc;
    else
      return *f.acc;
  }
  static std::optional<Number> take_acc(Frame& f) {
    if constexpr (kPlainAcc)
      return f.acc;
    else
      return std::move(f.acc);
  }

  // The mode of a value child: operands stay operands.
  static Mode value_child(Mode m) noexcept {
    return m == Mode::Operand ? Mode::Operand : Mode::Value;
  }

  [[gnu::always_inline]] void finish_value(std::optional<Number> v) {
    domain_.remember(stack_.back().id, v);
    value_ = std::move(v);
    stack_.pop_back();
    returned_ = true;
  }

  [[gnu::always_inline]] void finish_truth(Truth t) {
    domain_.remember_truth(stack_.back().id, t);
    truth_ = t;
    stack_.pop_back();
    returned_ = true;
  }

  // A stretch of kTicksPerCheck nodes was entered: a check for a stop, and in a bounded run the
  // next stretch of its allowance, or its end.
  [[gnu::noinline]] void counted_out() {
    cancel::check();
    countdown_ = cancel::kTicksPerCheck;
    if (!bounded_) return;
    if (allowance_ == 0) {
      exhausted_ = true;
      return;
    }
    countdown_ = static_cast<std::uint32_t>(std::min<std::size_t>(allowance_, countdown_));
    allowance_ -= countdown_;
  }

  // Whether the walk ended (always, unless Bounded and it entered `nodes` nodes first).
  template <bool Bounded>
  bool run(ExprId root, Mode mode, std::size_t nodes) {
    stack_.clear();
    bounded_ = Bounded;
    exhausted_ = false;
    countdown_ = cancel::kTicksPerCheck;
    if constexpr (Bounded) {
      countdown_ = static_cast<std::uint32_t>(std::clamp<std::size_t>(nodes, 1, countdown_));
      allowance_ = nodes - std::min<std::size_t>(nodes, countdown_);
    }
    push(root, mode);
    returned_ = false;
    while (!stack_.empty()) {
      if constexpr (Bounded) {
        if (exhausted_) return false;
      }
      const std::size_t top = stack_.size() - 1;
      const bool cond = stack_[top].mode == Mode::Cond;
      if (returned_) {
        returned_ = false;
        if (cond)
          resume_condition(top);
        else
          resume_value(top);
      } else if (cond) {
        start_condition(top);
      } else {
        start_value(top);
      }
    }
    return true;
  }

  void start_value(std::size_t fi) {
    Frame& f = stack_[fi];
    if (std::optional<std::optional<Number>> known = domain_.recall(f.id)) {
      finish_value(std::move(*known));
      return;
    }
    const ExprNode* n = domain_.find(f.id);
    if (n == nullptr) {
      finish_value(std::nullopt);
      return;
    }
    f.node = n;
    const Mode child = value_child(f.mode);
    switch (n->kind()) {
      case NodeKind::Symbol: finish_value(domain_.symbol(f.id)); return;
      case NodeKind::Integer: case NodeKind::Rational:
      case NodeKind::Float: finish_value(domain_.number(*n)); return;
      case NodeKind::Add: case NodeKind::Mul: {
        const bool add = n->kind() == NodeKind::Add;
        const kernel::IdVec& args = add ? n->as<kernel::Add>()->args : n->as<kernel::Mul>()->args;
        f.acc = domain_.identity(add);
        if (args.empty()) {
          finish_value(take_acc(f));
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
        if (!domain_.knows(*fn)) {
          finish_value(std::nullopt);
          return;
        }
        f.arg_base = static_cast<std::uint32_t>(args_.size());
        if (fn->args.empty()) {
          finish_value(domain_.apply(*fn, std::span<const Number>()));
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
        if constexpr (Domain::kCompiled) {
          finish_value(std::nullopt);
        } else {
          const ExprId self = f.id;
          push(self, Mode::Cond);
        }
        return;
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;  // the other structure kinds have no value
    }
    finish_value(std::nullopt);
  }

  // The top frame gets the result of the child it asked for (value_ or truth_).
  void resume_value(std::size_t fi) {
    Frame& f = stack_[fi];
    const ExprNode* n = f.node;
    const Mode child = value_child(f.mode);
    switch (n->kind()) {
      case NodeKind::Add: case NodeKind::Mul: {
        const bool add = n->kind() == NodeKind::Add;
        const kernel::IdVec& args = add ? n->as<kernel::Add>()->args : n->as<kernel::Mul>()->args;
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        domain_.combine(add, acc(f), *value_);
        if (++f.next == args.size()) {
          finish_value(take_acc(f));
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
          const ExprId e = n->as<kernel::Pow>()->exp;
          if (std::optional<std::optional<Number>> r = domain_.power_from_node(*value_, e)) {
            finish_value(std::move(*r));
            return;
          }
          f.acc = std::move(*value_);
          f.next = 1;
          push(e, child);
          return;
        }
        finish_value(domain_.power(acc(f), *value_));
        return;
      }
      case NodeKind::Func: {
        const kernel::Func* fn = n->as<kernel::Func>();
        if (!value_) {
          args_.erase(args_.begin() + f.arg_base, args_.end());
          finish_value(std::nullopt);
          return;
        }
        args_.push_back(std::move(*value_));
        if (++f.next == fn->args.size()) {
          std::optional<Number> r = domain_.apply(
              *fn, std::span<const Number>(args_.data() + f.arg_base, fn->args.size()));
          args_.erase(args_.begin() + f.arg_base, args_.end());
          finish_value(std::move(r));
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
          std::optional<Number> v = std::move(value_);
          finish_value(std::move(v));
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
      case NodeKind::Predicate:  // a condition's truth used as a value
        finish_value(truth_ == Truth::True    ? std::optional<Number>(domain_.truth_number(true))
                     : truth_ == Truth::False ? std::optional<Number>(domain_.truth_number(false))
                                              : std::nullopt);
        return;
      case NodeKind::Symbol: case NodeKind::Integer: case NodeKind::Rational: case NodeKind::Float:
      case NodeKind::Forall: case NodeKind::Exists: case NodeKind::BigO: case NodeKind::RootSum:
        break;  // they finish when they start
    }
    finish_value(std::nullopt);
  }

  void start_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    if (std::optional<Truth> known = domain_.recall_truth(f.id)) {
      finish_truth(*known);
      return;
    }
    if constexpr (!Domain::kCompiled) {
      const Truth t = domain_.const_step(f.id);
      if (t != Truth::Unknown) {
        finish_truth(t);
        return;
      }
    }
    const ExprNode* n = domain_.find(f.id);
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
        push(a0, Domain::kCompiled ? Mode::Operand : Mode::Value);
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

  void resume_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    const kernel::ExprNode* n = f.node;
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
          f.first = Domain::compared(*value_);
          f.next = 1;
          const ExprId a1 = p->args[1];
          push(a1, Domain::kCompiled ? Mode::Operand : Mode::Value);
          return;
        }
        finish_truth(compare_relation(p->kind, f.first, Domain::compared(*value_)));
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

  Domain& domain_;
  std::vector<Frame> stack_;
  absl::InlinedVector<Number, 16> args_;  // the argument values of the Func frames on the stack
  std::optional<Number> value_;
  Truth truth_ = Truth::Unknown;
  bool returned_ = false;
  std::uint32_t countdown_ = cancel::kTicksPerCheck;  // nodes to enter until counted_out()
  std::size_t allowance_ = 0;                          // a bounded run's nodes past the countdown
  bool bounded_ = false;
  bool exhausted_ = false;
};

}  // namespace corvenna::jit
