#include "core/kernel/state_derivative.hpp"

#include <algorithm>

#include "core/kernel/pool.hpp"

namespace corvenna::kernel {

void record_state_derivative(ExprId state, ExprPool& pool, std::vector<ExprId>& states,
                             std::vector<ExprId>& derivatives) {
  if (std::find(states.begin(), states.end(), state) != states.end()) return;
  // derivative_var_name reads the node, so an id the pool never issued stops here, before any
  // change.
  ExprId d = pool.intern(Symbol{derivative_var_name(state, pool), Domain::Real, true});
  states.push_back(state);
  derivatives.push_back(d);
}

}  // namespace corvenna::kernel
