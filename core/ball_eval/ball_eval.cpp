#include "core/ball_eval/ball_eval.hpp"

#include <absl/container/flat_hash_set.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/jit/const_truth.hpp"
#include "core/jit/eval_machine.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/primitive/registry.hpp"

namespace corvenna::balleval {

namespace {

using kernel::ExprNode;
using kernel::NodeKind;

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

// From this precision on an addition or multiplication of balls costs microseconds.
constexpr std::uint32_t kCheckedPrecision = 1U << 13;

// Ids reached more than once from the root: their results are kept for the rest of the walk.
absl::flat_hash_set<ExprId> shared_nodes(ExprId root, const ExprPool& pool) {
  absl::flat_hash_set<ExprId> seen, shared;
  std::vector<ExprId> stack{root};
  while (!stack.empty()) {
    cancel::tick();
    const ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) {
      shared.insert(id);
      continue;
    }
    kernel::for_each_child(pool.node(id), [&](ExprId c) { stack.push_back(c); });
  }
  return shared;
}

// The ball domain of the evaluation machine: nodes from the pool, a memo of the shared nodes'
// results (absent ones included) and truths.
class BallDomain {
 public:
  using Number = ArbBall;
  static constexpr bool kCompiled = false;

  BallDomain(const BallEnv& env, const ExprPool& pool, ExprId root)
      : env_(env), pool_(pool), shared_(shared_nodes(root, pool)), consts_(pool) {}

  const ExprNode* find(ExprId id) const { return &pool_.node(id); }
  Truth const_step(ExprId id) { return consts_.of(id); }

  std::optional<std::optional<ArbBall>> recall(ExprId id) const {
    if (auto it = memo_.find(id); it != memo_.end()) return it->second;
    return std::nullopt;
  }
  void remember(ExprId id, const std::optional<ArbBall>& v) {
    if (shared_.contains(id)) memo_.insert_or_assign(id, v);
  }
  std::optional<Truth> recall_truth(ExprId id) const {
    if (auto it = truth_memo_.find(id); it != truth_memo_.end()) return it->second;
    return std::nullopt;
  }
  void remember_truth(ExprId id, Truth t) {
    if (shared_.contains(id)) truth_memo_.insert_or_assign(id, t);
  }

  std::optional<ArbBall> symbol(ExprId id) const {
    auto it = env_.vars().find(id);
    return it == env_.vars().end() ? std::nullopt : std::optional<ArbBall>(it->second);
  }
  std::optional<ArbBall> number(const ExprNode& n) const {
    const std::uint32_t prec = env_.prec();
    switch (n.kind()) {
      case NodeKind::Integer: return ArbBall::from_integer(n.as<kernel::Integer>()->value, prec);
      case NodeKind::Rational: return ArbBall::from_rational(n.as<kernel::Rational>()->value, prec);
      case NodeKind::Float: return float_ball(*n.as<kernel::Float>(), prec);
      default: return std::nullopt;  // every other kind is no number
    }
  }
  ArbBall identity(bool add) const { return ArbBall::exact(add ? 0.0 : 1.0, env_.prec()); }
  // The machine ticks at every node; past a few thousand bits one sum or product step costs more
  // than a check.
  static void combine(bool add, ArbBall& acc, const ArbBall& v) {
    if (std::max(acc.prec(), v.prec()) >= kCheckedPrecision) cancel::check();
    acc = add ? acc.add(v) : acc.mul(v);
  }
  // An Integer exponent always has a ball and is used by its value alone.
  std::optional<std::optional<ArbBall>> power_from_node(const ArbBall& base, ExprId exp) const {
    if (pool_.kind(exp) != NodeKind::Integer) return std::nullopt;
    cancel::check();  // a power of a ball costs far more than a node of the walk
    const std::optional<std::int64_t> k = pool_.as_i64(exp);
    return k ? std::optional<ArbBall>(base.powi(*k)) : std::nullopt;
  }
  static std::optional<ArbBall> power(const ArbBall& base, const ArbBall& exp) {
    cancel::check();
    return base.pow(exp);
  }
  // A function of exactly one argument takes its primitive's ball value from GLOBAL_REGISTRY
  // (the operation the coverage table's numeric_ball column probes); a name without one is
  // absent. The name is looked up once, when the argument's ball is there, not also before.
  static bool knows(const kernel::Func& f) { return f.args.size() == 1; }
  static std::optional<ArbBall> apply(const kernel::Func& f, std::span<const ArbBall> args) {
    cancel::check();
    return primitive::GLOBAL_REGISTRY->numeric_ball(f.name, args);
  }
  static double compared(const ArbBall& b) { return b.mid(); }
  ArbBall truth_number(bool b) const { return ArbBall::exact(b ? 1.0 : 0.0, env_.prec()); }

 private:
  const BallEnv& env_;
  const ExprPool& pool_;
  absl::flat_hash_set<ExprId> shared_;
  jit::ConstTruths consts_;
  absl::flat_hash_map<ExprId, std::optional<ArbBall>> memo_;
  absl::flat_hash_map<ExprId, Truth> truth_memo_;
};

}  // namespace

std::optional<ArbBall> BallEnv::eval(ExprId expr, const ExprPool& pool) const {
  return ball_eval_node(*this, expr, pool);
}

std::optional<ArbBall> ball_eval_node(const BallEnv& env, ExprId id, const ExprPool& pool) {
  BallDomain domain(env, pool, id);
  return jit::EvalMachine<BallDomain>(domain).value(id);
}

Truth ball_eval_condition(const BallEnv& env, ExprId id, const ExprPool& pool) {
  BallDomain domain(env, pool, id);
  return jit::EvalMachine<BallDomain>(domain).condition(id);
}

std::optional<double> ball_eval_mid_f64(const BallEnv& env, ExprId id, const ExprPool& pool) {
  const std::optional<ArbBall> b = ball_eval_node(env, id, pool);
  if (!b) return std::nullopt;
  return b->mid();
}

}  // namespace corvenna::balleval
