#include "core/ball_eval/ball_eval.hpp"

#include <absl/container/flat_hash_set.h>
#include <mpfr.h>

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/pool.hpp"

namespace corvenna::balleval {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;
using kernel::PredicateKind;

Truth truth_of(bool b) noexcept { return b ? Truth::True : Truth::False; }

// The functions a ball evaluation knows, by name, for exactly one argument.
enum class Fn : std::uint8_t { None, Sin, Cos, Exp, Log, Sqrt };

Fn function_of(const kernel::Func& f) {
  if (f.args.size() != 1) return Fn::None;
  const std::string_view n = f.name;
  if (n == "sin") return Fn::Sin;
  if (n == "cos") return Fn::Cos;
  if (n == "exp") return Fn::Exp;
  if (n == "log") return Fn::Log;
  if (n == "sqrt") return Fn::Sqrt;
  return Fn::None;
}

std::optional<ArbBall> apply(Fn fn, const ArbBall& x) {
  switch (fn) {
    case Fn::Sin: return x.sin();
    case Fn::Cos: return x.cos();
    case Fn::Exp: return x.exp();
    case Fn::Log: return x.log();
    case Fn::Sqrt: return x.sqrt();
    case Fn::None: break;
  }
  return std::nullopt;
}

// A Float node's value as the ball of its nearest double. Where the double does not hold the
// value, the radius covers the difference (rounded up), so the ball still encloses the node's
// value; a finite value beyond the double range gives the whole line.
ArbBall float_ball(const kernel::Float& f, std::uint32_t prec) {
  const double d = f.value.to_double();
  if (!std::isfinite(d))
    return f.value.is_inf() || f.value.is_nan() ? ArbBall::exact(d, prec)
                                                : ArbBall::whole_line(prec);
  mpfr_t diff;
  mpfr_init2(diff, 64);
  mpfr_sub_d(diff, f.value.get(), d, MPFR_RNDA);  // |diff| >= |value - d|
  mpfr_abs(diff, diff, MPFR_RNDN);                // exact
  const double err = mpfr_get_d(diff, MPFR_RNDU);
  mpfr_clear(diff);
  return err == 0.0 ? ArbBall::exact(d, prec) : ArbBall(d, err, prec);
}

// Ids reached more than once from the root: their results are kept for the rest of the walk.
absl::flat_hash_set<ExprId> shared_nodes(ExprId root, const ExprPool& pool) {
  absl::flat_hash_set<ExprId> seen, shared;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) {
      shared.insert(id);
      continue;
    }
    const ExprNode& n = pool.node(id);
    switch (n.kind()) {
      case NodeKind::Add:
        for (ExprId a : n.as<kernel::Add>()->args) stack.push_back(a);
        break;
      case NodeKind::Mul:
        for (ExprId a : n.as<kernel::Mul>()->args) stack.push_back(a);
        break;
      case NodeKind::Func:
        for (ExprId a : n.as<kernel::Func>()->args) stack.push_back(a);
        break;
      case NodeKind::Predicate:
        for (ExprId a : n.as<kernel::Predicate>()->args) stack.push_back(a);
        break;
      case NodeKind::Pow:
        stack.push_back(n.as<kernel::Pow>()->base);
        stack.push_back(n.as<kernel::Pow>()->exp);
        break;
      case NodeKind::Piecewise:
        for (const kernel::Branch& b : n.as<kernel::Piecewise>()->branches) {
          stack.push_back(b.first);
          stack.push_back(b.second);
        }
        stack.push_back(n.as<kernel::Piecewise>()->default_);
        break;
      case NodeKind::Symbol:
      case NodeKind::Integer:
      case NodeKind::Rational:
      case NodeKind::Float:
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: break;
    }
  }
  return shared;
}

// The evaluator: an explicit stack of frames, each asking for one child at a time and resuming
// with its result (a ball or a truth value).
class Machine {
 public:
  Machine(const BallEnv& env, const ExprPool& pool, ExprId root)
      : env_(env), pool_(pool), shared_(shared_nodes(root, pool)) {}

  std::optional<ArbBall> value(ExprId id) {
    run(id, false);
    return std::move(value_);
  }

  Truth condition(ExprId id) {
    run(id, true);
    return truth_;
  }

 private:
  struct Frame {
    ExprId id;
    bool cond = false;
    const ExprNode* node = nullptr;
    std::uint32_t next = 0;
    std::optional<ArbBall> acc;  // a running sum/product or a power's base
    double m1 = 0.0;             // a relation's first midpoint
    Fn fn = Fn::None;
  };

  void push(ExprId id, bool cond) {
    Frame& f = stack_.emplace_back();
    f.id = id;
    f.cond = cond;
  }

  void finish_value(std::optional<ArbBall> v) {
    const ExprId id = stack_.back().id;
    if (shared_.contains(id)) memo_.insert_or_assign(id, v);
    value_ = std::move(v);
    stack_.pop_back();
    returned_ = true;
  }

  void finish_truth(Truth t) {
    const ExprId id = stack_.back().id;
    if (shared_.contains(id)) truth_memo_.insert_or_assign(id, t);
    truth_ = t;
    stack_.pop_back();
    returned_ = true;
  }

  void run(ExprId root, bool cond) {
    push(root, cond);
    returned_ = false;
    while (!stack_.empty()) {
      const std::size_t top = stack_.size() - 1;
      if (returned_) {
        returned_ = false;
        if (stack_[top].cond)
          resume_condition(top);
        else
          resume_value(top);
      } else if (stack_[top].cond) {
        start_condition(top);
      } else {
        start_value(top);
      }
    }
  }

  void start_value(std::size_t fi) {
    Frame& f = stack_[fi];
    if (auto it = memo_.find(f.id); it != memo_.end()) {
      std::optional<ArbBall> v = it->second;
      finish_value(std::move(v));
      return;
    }
    const ExprNode& n = pool_.node(f.id);
    f.node = &n;
    const std::uint32_t prec = env_.prec();
    switch (n.kind()) {
      case NodeKind::Symbol: {
        auto it = env_.vars().find(f.id);
        finish_value(it == env_.vars().end() ? std::nullopt : std::optional<ArbBall>(it->second));
        return;
      }
      case NodeKind::Integer:
        finish_value(ArbBall::from_integer(n.as<kernel::Integer>()->value, prec));
        return;
      case NodeKind::Rational:
        finish_value(ArbBall::from_rational(n.as<kernel::Rational>()->value, prec));
        return;
      case NodeKind::Float: finish_value(float_ball(*n.as<kernel::Float>(), prec)); return;
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool add = n.kind() == NodeKind::Add;
        const kernel::IdVec& args = add ? n.as<kernel::Add>()->args : n.as<kernel::Mul>()->args;
        f.acc = ArbBall::exact(add ? 0.0 : 1.0, prec);
        if (args.empty()) {
          std::optional<ArbBall> v = std::move(f.acc);
          finish_value(std::move(v));
          return;
        }
        const ExprId a0 = args[0];
        push(a0, false);
        return;
      }
      case NodeKind::Pow: {
        const ExprId base = n.as<kernel::Pow>()->base;
        push(base, false);
        return;
      }
      case NodeKind::Func: {
        const kernel::Func* fn = n.as<kernel::Func>();
        f.fn = function_of(*fn);
        if (f.fn == Fn::None) {
          finish_value(std::nullopt);
          return;
        }
        const ExprId a0 = fn->args[0];
        push(a0, false);
        return;
      }
      case NodeKind::Piecewise: {
        const kernel::Piecewise* pw = n.as<kernel::Piecewise>();
        if (pw->branches.empty()) {
          f.next = 1;
          push(pw->default_, false);
        } else {
          push(pw->branches[0].first, true);
        }
        return;
      }
      case NodeKind::Predicate: {
        const ExprId self = f.id;
        push(self, true);
        return;
      }
      case NodeKind::Forall:
      case NodeKind::Exists:
      case NodeKind::BigO:
      case NodeKind::RootSum: finish_value(std::nullopt); return;
    }
    finish_value(std::nullopt);
  }

  void resume_value(std::size_t fi) {
    Frame& f = stack_[fi];
    const ExprNode& n = *f.node;
    switch (n.kind()) {
      case NodeKind::Add:
      case NodeKind::Mul: {
        const bool add = n.kind() == NodeKind::Add;
        const kernel::IdVec& args = add ? n.as<kernel::Add>()->args : n.as<kernel::Mul>()->args;
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        f.acc = add ? f.acc->add(*value_) : f.acc->mul(*value_);
        if (++f.next == args.size()) {
          std::optional<ArbBall> v = std::move(f.acc);
          finish_value(std::move(v));
          return;
        }
        const ExprId a = args[f.next];
        push(a, false);
        return;
      }
      case NodeKind::Pow: {
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        const ExprId exp = n.as<kernel::Pow>()->exp;
        if (f.next == 0) {
          // An Integer exponent always has a ball and is used by its value alone.
          if (pool_.kind(exp) == NodeKind::Integer) {
            const std::optional<std::int64_t> k = pool_.as_i64(exp);
            finish_value(k ? std::optional<ArbBall>(value_->powi(*k)) : std::nullopt);
            return;
          }
          f.acc = std::move(value_);
          f.next = 1;
          push(exp, false);
          return;
        }
        finish_value(f.acc->pow(*value_));
        return;
      }
      case NodeKind::Func: {
        if (!value_) {
          finish_value(std::nullopt);
          return;
        }
        finish_value(apply(f.fn, *value_));
        return;
      }
      case NodeKind::Piecewise: {
        const kernel::Piecewise* pw = n.as<kernel::Piecewise>();
        if (f.next >= pw->branches.size() + 1 || pw->branches.empty()) {  // a value came back
          std::optional<ArbBall> v = std::move(value_);
          finish_value(std::move(v));
          return;
        }
        switch (truth_) {
          case Truth::True: {
            const ExprId v = pw->branches[f.next].second;
            f.next = static_cast<std::uint32_t>(pw->branches.size()) + 1;
            push(v, false);
            return;
          }
          case Truth::Unknown: finish_value(std::nullopt); return;
          case Truth::False: break;
        }
        if (++f.next == pw->branches.size()) {
          f.next = static_cast<std::uint32_t>(pw->branches.size()) + 1;
          push(pw->default_, false);
          return;
        }
        push(pw->branches[f.next].first, true);
        return;
      }
      case NodeKind::Predicate: {
        const std::uint32_t prec = env_.prec();
        finish_value(truth_ == Truth::True    ? std::optional<ArbBall>(ArbBall::exact(1.0, prec))
                     : truth_ == Truth::False ? std::optional<ArbBall>(ArbBall::exact(0.0, prec))
                                              : std::nullopt);
        return;
      }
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

  void start_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    if (auto it = truth_memo_.find(f.id); it != truth_memo_.end()) {
      finish_truth(it->second);
      return;
    }
    const Truth t = kernel::eval_const_predicate(f.id, pool_);
    if (t != Truth::Unknown) {
      finish_truth(t);
      return;
    }
    const ExprNode& n = pool_.node(f.id);
    const kernel::Predicate* p = n.as<kernel::Predicate>();
    if (p == nullptr) {
      finish_truth(Truth::Unknown);
      return;
    }
    f.node = &n;
    switch (p->kind) {
      case PredicateKind::Lt:
      case PredicateKind::Le:
      case PredicateKind::Gt:
      case PredicateKind::Ge:
      case PredicateKind::Eq:
      case PredicateKind::Ne:
        if (p->args.size() < 2) {
          finish_truth(Truth::Unknown);
          return;
        }
        push(p->args[0], false);
        return;
      case PredicateKind::And:
      case PredicateKind::Or:
      case PredicateKind::Not:
        if (p->args.empty()) {
          finish_truth(p->kind == PredicateKind::And  ? Truth::True
                       : p->kind == PredicateKind::Or ? Truth::False
                                                      : Truth::Unknown);
          return;
        }
        push(p->args[0], true);
        return;
      case PredicateKind::True: finish_truth(Truth::True); return;
      case PredicateKind::False: finish_truth(Truth::False); return;
    }
    finish_truth(Truth::Unknown);
  }

  void resume_condition(std::size_t fi) {
    Frame& f = stack_[fi];
    const kernel::Predicate* p = f.node->as<kernel::Predicate>();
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
          f.m1 = value_->mid();
          f.next = 1;
          push(p->args[1], false);
          return;
        }
        const double a = f.m1, b = value_->mid();
        switch (p->kind) {
          case PredicateKind::Lt: finish_truth(truth_of(a < b)); return;
          case PredicateKind::Le: finish_truth(truth_of(a <= b)); return;
          case PredicateKind::Gt: finish_truth(truth_of(a > b)); return;
          case PredicateKind::Ge: finish_truth(truth_of(a >= b)); return;
          case PredicateKind::Eq: finish_truth(truth_of(a == b)); return;
          default: finish_truth(truth_of(a != b)); return;
        }
      }
      case PredicateKind::And:
      case PredicateKind::Or: {
        const Truth settled = p->kind == PredicateKind::And ? Truth::True : Truth::False;
        if (truth_ != settled || ++f.next == p->args.size()) {
          finish_truth(truth_);
          return;
        }
        push(p->args[f.next], true);
        return;
      }
      case PredicateKind::Not: finish_truth(kernel::truth_not(truth_)); return;
      case PredicateKind::True:
      case PredicateKind::False: break;  // these finish when they start
    }
    finish_truth(Truth::Unknown);
  }

  const BallEnv& env_;
  const ExprPool& pool_;
  absl::flat_hash_set<ExprId> shared_;
  absl::flat_hash_map<ExprId, std::optional<ArbBall>> memo_;
  absl::flat_hash_map<ExprId, Truth> truth_memo_;
  std::vector<Frame> stack_;
  std::optional<ArbBall> value_;
  Truth truth_ = Truth::Unknown;
  bool returned_ = false;
};

}  // namespace

std::optional<ArbBall> BallEnv::eval(ExprId expr, const ExprPool& pool) const {
  return ball_eval_node(*this, expr, pool);
}

std::optional<ArbBall> ball_eval_node(const BallEnv& env, ExprId id, const ExprPool& pool) {
  return Machine(env, pool, id).value(id);
}

Truth ball_eval_condition(const BallEnv& env, ExprId id, const ExprPool& pool) {
  return Machine(env, pool, id).condition(id);
}

std::optional<double> ball_eval_mid_f64(const BallEnv& env, ExprId id, const ExprPool& pool) {
  const std::optional<ArbBall> b = ball_eval_node(env, id, pool);
  if (!b) return std::nullopt;
  return b->mid();
}

}  // namespace corvenna::balleval
