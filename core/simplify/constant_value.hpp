// corvenna/simplify: the numeric value of a constant expression, for the decisions that a
// symbolic shape cannot make (is erf(0), sqrt(0) or cos(1)^2 + sin(1)^2 - 1 zero?).
//
//   if (auto b = constant_ball(e, pool)) ...          // absent: e holds a free symbol
//   if (excludes_zero(*b)) ...                       // a value that is certainly not 0
//
// The symbol named "pi" is taken as π; every other symbol makes the expression no constant.
#pragma once

#include <optional>

#include "core/ball/arb_ball.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::simplify {

// The ball of a constant at `prec` bits, or nothing (a free symbol, or no ball value).
[[nodiscard]] std::optional<ball::ArbBall> constant_ball(kernel::ExprId e,
                                                         const kernel::ExprPool& pool,
                                                         std::uint32_t prec = 128);
// Whether the ball certainly holds no 0.
[[nodiscard]] bool excludes_zero(const ball::ArbBall& b);
// Whether b·b⁻¹ = 1 may fail: b is a constant holding a function or a radical (a shape that can
// hide a 0) whose ball does not exclude 0. A free symbol anywhere answers false at once.
[[nodiscard]] bool constant_may_vanish(kernel::ExprId b, const kernel::ExprPool& pool);

}  // namespace corvenna::simplify
