// The numeric value of constant expressions (see constant_value.hpp).
#include "core/simplify/constant_value.hpp"

#include <absl/container/flat_hash_set.h>

#include <cmath>
#include <vector>

#include "core/ball_eval/ball_eval.hpp"

namespace corvenna::simplify {

namespace {

bool is_pi(const kernel::ExprNode& n) {
  const auto* s = n.as<kernel::Symbol>();
  return s != nullptr && s->name == "pi";
}

// Whether e is free of symbols other than pi (collected into `pis`), and whether it holds a
// function or a power with an exponent other than an Integer.
struct Shape {
  bool constant = true;
  bool hides_zero = false;
};

Shape constant_shape(kernel::ExprId e, const kernel::ExprPool& pool,
                     std::vector<kernel::ExprId>* pis) {
  Shape shape;
  std::vector<kernel::ExprId> stack{e};
  // Each distinct node once: a shared constant is a DAG with far more paths than nodes.
  absl::flat_hash_set<kernel::ExprId> seen;
  while (!stack.empty()) {
    const kernel::ExprId id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    const kernel::ExprNode& n = pool.node(id);
    switch (n.kind()) {
      case kernel::NodeKind::Integer: case kernel::NodeKind::Rational:
      case kernel::NodeKind::Float: break;
      case kernel::NodeKind::Symbol:
        if (!is_pi(n)) return Shape{false, false};
        if (pis) pis->push_back(id);
        break;
      case kernel::NodeKind::Add:
        for (kernel::ExprId a : n.as<kernel::Add>()->args) stack.push_back(a);
        break;
      case kernel::NodeKind::Mul:
        for (kernel::ExprId a : n.as<kernel::Mul>()->args) stack.push_back(a);
        break;
      case kernel::NodeKind::Pow: {
        const auto* p = n.as<kernel::Pow>();
        if (!pool.node(p->exp).is<kernel::Integer>()) shape.hides_zero = true;
        stack.push_back(p->base);
        stack.push_back(p->exp);
        break;
      }
      case kernel::NodeKind::Func:
        shape.hides_zero = true;
        for (kernel::ExprId a : n.as<kernel::Func>()->args) stack.push_back(a);
        break;
      case kernel::NodeKind::Piecewise: case kernel::NodeKind::Predicate:
      case kernel::NodeKind::Forall: case kernel::NodeKind::Exists: case kernel::NodeKind::BigO:
      case kernel::NodeKind::RootSum: return Shape{false, false};
    }
  }
  return shape;
}

}  // namespace

bool excludes_zero(const ball::ArbBall& b) {
  const double m = b.mid(), r = b.rad();
  return std::isfinite(m) && std::isfinite(r) && std::abs(m) > 2 * r;
}

std::optional<ball::ArbBall> constant_ball(kernel::ExprId e, const kernel::ExprPool& pool,
                                           std::uint32_t prec) {
  std::vector<kernel::ExprId> pis;
  if (!constant_shape(e, pool, &pis).constant) return std::nullopt;
  balleval::BallEnv env(prec);
  if (!pis.empty()) {
    const ball::ArbBall pi =
        ball::ArbBall::from_integer(mpz_class(1), prec).atan().mul(
            ball::ArbBall::from_integer(mpz_class(4), prec));
    env.insert(pis.front(), pi);
    for (kernel::ExprId s : pis) env.insert(s, pi);
  }
  return env.eval(e, pool);
}

bool constant_may_vanish(kernel::ExprId b, const kernel::ExprPool& pool) {
  const Shape shape = constant_shape(b, pool, nullptr);
  if (!shape.constant || !shape.hides_zero) return false;
  const auto ball = constant_ball(b, pool);
  return !ball || !excludes_zero(*ball);
}

}  // namespace corvenna::simplify
