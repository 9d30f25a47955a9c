// corvenna/ode: forward sensitivity and adjoint systems of an explicit ODE x' = f(x, p, t).
//
// The sensitivity system extends the state by S_ki = dx_k/dp_i with S' = J_x·S + J_p; the adjoint
// system has the state lambda with lambda' = -J_x^T·lambda and pairs each lambda_k with the
// objective gradient entry g_k. Both Jacobians are symbolic (Matrix::jacobian); a right-hand side
// that cannot be differentiated, or a state or parameter that is not a symbol while a right-hand
// side involves one of its symbols, gives OdeError::Diff before any new symbol is made.
//
//   auto s = sensitivity_system_build(ode, {a}, pool);   // states x, dS_x_a
//   auto adj = adjoint_system_build(ode, {one}, pool);   // state lambda_x, condition (lambda_x, 1)
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "core/ode/system.hpp"

namespace corvenna::ode {

struct SensitivitySystem {
  ODE extended_ode;  // the given states, then S_1i … S_ni for each parameter i in order
  std::vector<ExprId> params;
  std::vector<std::vector<ExprId>> sensitivity_vars;  // per parameter, in state order
  std::uint64_t original_dim = 0;
  std::uint64_t n_params = 0;
};

struct AdjointSystem {
  ODE ode;  // states lambda_k; its initial conditions are the (lambda_k, g_k) pairs
  std::vector<ExprId> adjoint_vars;
  std::vector<std::pair<ExprId, ExprId>> conditions;
};

// Symbols are named from the state ("y{k}" for a non-symbol state) and the parameter ("p{i}"):
// dS_{state}_{param} and lambda_{state}. The initial conditions of `ode` are kept; none is added
// for the sensitivities.
[[nodiscard]] std::expected<SensitivitySystem, OdeError> sensitivity_system_build(
    const ODE& ode, std::span<const ExprId> params, ExprPool& pool);

// Conditions pair lambda_k with g_k for k < min(n, gradient length): extra entries are ignored,
// missing ones leave the last states without a condition.
[[nodiscard]] std::expected<AdjointSystem, OdeError> adjoint_system_build(
    const ODE& ode, std::span<const ExprId> objective_grad, ExprPool& pool);

}  // namespace corvenna::ode
