// corvenna/ode: the ODE record, its text form and lowering to first order.
#include "core/ode/system.hpp"

#include <fmt/format.h>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::ode {

ExprId ode_derivative_symbol(ExprId state, ExprPool& pool) {
  return pool.symbol_owned(kernel::derivative_var_name(state, pool), kernel::Domain::Real);
}

std::expected<ODE, OdeError> ODE::create(std::vector<ExprId> state_vars, std::vector<ExprId> rhs,
                                         ExprId time_var, ExprPool& pool) {
  if (state_vars.size() != rhs.size()) return std::unexpected(OdeError::count_mismatch());
  std::vector<ExprId> derivs;
  derivs.reserve(state_vars.size());
  for (ExprId s : state_vars) derivs.push_back(ode_derivative_symbol(s, pool));
  return ODE{std::move(state_vars), std::move(derivs), std::move(rhs), {}, time_var};
}

ODE ODE::with_ic(ODE ode, ExprId var, ExprId value) {
  ode.initial_conditions.emplace_back(var, value);
  return ode;
}

std::expected<ODE, OdeError> ODE::lower_to_first_order(ExprId var, ExprId rhs,
                                                       std::uint64_t order, ExprId time_var,
                                                       ExprPool& pool) {
  if (order == 0) return std::unexpected(OdeError::not_first_order());
  if (order > kMaxLoweringOrder)
    return std::unexpected(OdeError::order_too_large(order, kMaxLoweringOrder));
  if (order == 1) return create({var}, {rhs}, time_var, pool);
  const std::string name = pool.symbol_name_or_x(var);
  const auto n = static_cast<std::size_t>(order);
  std::vector<ExprId> states;
  states.reserve(n);
  states.push_back(pool.symbol(name, kernel::Domain::Real));
  for (std::size_t i = 1; i < n; ++i)
    states.push_back(pool.symbol_owned(fmt::format("{}_{}", name, i), kernel::Domain::Real));
  std::vector<ExprId> rhs_list(states.begin() + 1, states.end());
  rhs_list.push_back(rhs);
  return create(std::move(states), std::move(rhs_list), time_var, pool);
}

bool ODE::is_autonomous(const ExprPool& pool) const {
  for (ExprId f : rhs)
    if (f == time_var || pool.contains_symbol(f, time_var)) return false;
  return true;
}

std::string ODE::display(const ExprPool& pool) const {
  std::string out;
  auto line = [&out](std::string_view text) {
    if (!out.empty()) out += '\n';
    out += "  ";
    out += text;
  };
  const std::size_t n = std::min(derivatives.size(), rhs.size());
  for (std::size_t i = 0; i < n; ++i)
    line(fmt::format("{} = {}", kernel::to_plain(derivatives[i], pool),
                     kernel::to_plain(rhs[i], pool)));
  for (const auto& [var, value] : initial_conditions)
    line(fmt::format("{}(0) = {}", kernel::to_plain(var, pool), kernel::to_plain(value, pool)));
  return out;
}

ODE ODE::simplify_rhs(ExprPool& pool) const {
  ODE out{state_vars, derivatives, {}, initial_conditions, time_var};
  out.rhs.reserve(rhs.size());
  for (ExprId f : rhs) out.rhs.push_back(simplify::simplify(f, pool).value);
  return out;
}

}  // namespace corvenna::ode
