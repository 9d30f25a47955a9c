// corvenna/ball_eval: evaluation of an expression to a midpoint-radius ball.
//
// A BallEnv binds symbol ids to balls (ball::ArbBall) and fixes the precision of the numbers the
// evaluator makes itself. Evaluation covers numbers, sums, products, powers, the functions of one
// argument whose primitive in primitive::GLOBAL_REGISTRY evaluates balls (sin, cos, tan, exp,
// log, sqrt, abs, floor, ...: the numeric_ball column of its coverage table), piecewise
// expressions and predicates; everything else, and every failure on the way (an unbound symbol, a
// domain failure such as log of a ball reaching 0 or tan across a pole, an integer exponent beyond
// 64 bits, an undecidable condition), is the absent result.
//
//   BallEnv env(128);
//   env.insert(x, ArbBall(0.5, 1e-10, 128));
//   ExprId e = pool.mul({pool.func("sin", {x}), pool.func("exp", {x})});
//   std::optional<ArbBall> v = env.eval(e, pool);
//
// Conditions compare the midpoints of their two sides as doubles; the radii take no part, so
// [1 ± 5] < 0 is false. Results carry the largest precision among the environment's and the
// bound balls that reached them. A sub-expression shared by several parents is evaluated once per
// evaluation (the results are those of evaluating it at each occurrence), and so is the constant
// pre-decision of each condition. The walk keeps its own stack, so depth never reaches the C
// stack.
//
// Thread safety: an environment is used by one thread at a time; evaluation reads the pool
// without locks and never changes the environment.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstdint>
#include <optional>

#include "core/ball/arb_ball.hpp"
#include "core/kernel/eval_const.hpp"
#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::balleval {

using ball::ArbBall;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::Truth;

// --- types ---------------------------------------------------------------------------------------

// The balls of the bound symbols, by the symbol's id in the pool of the expressions evaluated
// (the environment does not know that pool; callers evaluate only its expressions), and the
// precision in bits of every number the evaluator creates: literals, the starting 0 of a sum and
// 1 of a product, a predicate's 0 or 1.
class BallEnv {
 public:
  // `BallEnv::new`: no bindings. Precondition: ArbBall::is_valid_precision(prec), and for
  // expressions holding a Rational also of 2 * prec; the ball constructors stop the operation with
  // "ArbBall: precision out of range" otherwise.
  explicit BallEnv(std::uint32_t prec) : prec_(prec) {}

  // Binds `symbol` to `ball`, replacing (and releasing) a ball bound to it before.
  void insert(ExprId symbol, ArbBall ball) { vars_.insert_or_assign(symbol, std::move(ball)); }

  // ball_eval_node(*this, expr, pool).
  [[nodiscard]] std::optional<ArbBall> eval(ExprId expr, const ExprPool& pool) const;

  [[nodiscard]] std::uint32_t prec() const noexcept { return prec_; }
  [[nodiscard]] const absl::flat_hash_map<ExprId, ArbBall>& vars() const noexcept { return vars_; }

 private:
  absl::flat_hash_map<ExprId, ArbBall> vars_;
  std::uint32_t prec_;
};

// --- evaluation ----------------------------------------------------------------------------------

// The ball of `id`, by its kind:
//   Symbol    a copy of its bound ball (unbound: absent; the name is never looked at)
//   Integer   ArbBall::from_integer at the environment's precision
//   Rational  ArbBall::from_rational at the environment's precision
//   Float     the ball of the value rounded to the nearest double at the environment's precision,
//             its radius covering what the rounding to a double lost (0 for a value a double holds)
//   Add, Mul  folded left to right from the exact 0 / exact 1
//   Pow       base, then exponent; an Integer exponent in the signed 64-bit range goes to powi, one
//             outside it is absent, any other exponent goes to ArbBall::pow
//   Func      exactly one argument: GLOBAL_REGISTRY's numeric_ball of the name and the argument's
//             ball (absent for a name without a ball value); another argument count is absent
//             without evaluating the arguments
//   Piecewise the first branch whose condition is true; an unknown condition is absent at once;
//             no true condition: the default
//   Predicate its condition truth: exact 0 or 1, absent when unknown
//   Forall, Exists, BigO, RootSum: absent
// An id outside the pool stops the operation with "ExprPool: ExprId out of range".
[[nodiscard]] std::optional<ArbBall> ball_eval_node(const BallEnv& env, ExprId id,
                                                    const ExprPool& pool);

// The truth of a condition: kernel::eval_const_predicate when that is definite; else a
// non-Predicate is unknown; a relation compares the midpoint (as a double) of its first
// argument's ball with ball_eval_mid_f64 of its second (either absent: unknown; IEEE comparison,
// so a NaN midpoint makes all but Ne false); And/Or decide by their first argument that is not
// true/false; Not inverts; True and False are themselves. A relation with fewer than two
// arguments and a Not without one are unknown.
[[nodiscard]] Truth ball_eval_condition(const BallEnv& env, ExprId id, const ExprPool& pool);

// The midpoint of the id's ball rounded to the nearest double; absent when the ball is.
[[nodiscard]] std::optional<double> ball_eval_mid_f64(const BallEnv& env, ExprId id,
                                                      const ExprPool& pool);

}  // namespace corvenna::balleval
