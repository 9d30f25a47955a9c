// corvenna/kernel: state derivative symbols for differential-algebraic systems.
//
// Flattening a component model lists its state variables with symbols standing for their time
// derivatives ("dx/dt"). record_state_derivative records each (state, derivative) pair once, in
// call order, in two parallel caller-owned lists.
//
//   std::vector<ExprId> states, derivs;
//   record_state_derivative(x, pool, states, derivs);     // states [x], derivs [dx/dt]
#pragma once

#include <vector>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

class ExprPool;

// If `state` is not yet in `states` (a linear scan), interns the Real commutative Symbol named by
// derivative_var_name(state) ("d{name}/dt", or "d?/dt" for a non-symbol; an equal symbol already in
// the pool is reused) and appends the pair. Otherwise nothing changes. An id the pool never issued
// stops the operation with "ExprPool: ExprId out of range".
void record_state_derivative(ExprId state, ExprPool& pool, std::vector<ExprId>& states,
                             std::vector<ExprId>& derivatives);

// The same operation in the argument order the component-model code uses.
inline void derivative_symbol_for(ExprId var, std::vector<ExprId>& vars,
                                  std::vector<ExprId>& derivatives, ExprPool& pool) {
  record_state_derivative(var, pool, vars, derivatives);
}

}  // namespace corvenna::kernel
