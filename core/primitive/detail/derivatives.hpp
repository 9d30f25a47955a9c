// The derivative rules of the built-in primitives (builtins.cpp puts them into the records).
//
// Forward rules differentiate, in argument order, the arguments they use (calculus::diff_value)
// and answer nothing as soon as one fails; then they build the chain rule with the pool's
// constructors, unsimplified. Reverse rules differentiate nothing: one contribution per covered
// argument, the seed times the partial derivative. Both answer nothing for an argument count
// their rule cannot read.
#pragma once

#include <optional>
#include <span>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::primitive::detail {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

#define CORVENNA_DERIVATIVE_RULES(fn)                                                     \
  std::optional<ExprId> fn##_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool); \
  std::optional<IdVec> fn##_reverse(std::span<const ExprId> args, ExprId seed, ExprPool& pool);

CORVENNA_DERIVATIVE_RULES(sin)
CORVENNA_DERIVATIVE_RULES(cos)
CORVENNA_DERIVATIVE_RULES(exp)
CORVENNA_DERIVATIVE_RULES(log)
CORVENNA_DERIVATIVE_RULES(sqrt)
CORVENNA_DERIVATIVE_RULES(tan)
CORVENNA_DERIVATIVE_RULES(sinh)
CORVENNA_DERIVATIVE_RULES(cosh)
CORVENNA_DERIVATIVE_RULES(tanh)
CORVENNA_DERIVATIVE_RULES(asin)
CORVENNA_DERIVATIVE_RULES(acos)
CORVENNA_DERIVATIVE_RULES(atan)
CORVENNA_DERIVATIVE_RULES(erf)
CORVENNA_DERIVATIVE_RULES(erfc)
CORVENNA_DERIVATIVE_RULES(heaviside)
CORVENNA_DERIVATIVE_RULES(elliptic_k)
CORVENNA_DERIVATIVE_RULES(elliptic_e)
CORVENNA_DERIVATIVE_RULES(elliptic_f)

#undef CORVENNA_DERIVATIVE_RULES

// Forward only: EllipticPi (only where neither n nor m depends on the variable) and atan2.
std::optional<ExprId> elliptic_pi_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool);
std::optional<ExprId> atan2_forward(std::span<const ExprId> args, ExprId var, ExprPool& pool);

// Δ = sqrt(1 − m·sin(φ)²), built as sqrt(Add(1, Mul[−1, Mul[m, Pow(sin(φ), 2)]])).
ExprId elliptic_delta(ExprId phi, ExprId m, ExprPool& pool);

}  // namespace corvenna::primitive::detail
