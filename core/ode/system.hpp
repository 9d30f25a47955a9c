// corvenna/ode: explicit first-order ODE systems x' = f(x, t), and lowering of a scalar equation
// of order n to such a system.
//
// An ODE is a value over ids of one pool: the states, one derivative symbol per state ("dx/dt",
// "d?/dt" for a non-symbol state), the right-hand sides, the initial conditions in the order they
// were added, and the time variable. Operations consume the record and hand it back, or read it
// and build a new one; expressions are shared through the pool.
//
//   auto ode = ODE::create({x, v}, {v, x}, t, pool);          // dx/dt = v, dv/dt = x
//   ODE with = ODE::with_ic(std::move(*ode), x, one);          // x(0) = 1
//   auto lowered = ODE::lower_to_first_order(y, rhs, 3, t, pool);  // states y, y_1, y_2
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/ode/error.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::ode {

using kernel::ExprId;
using kernel::ExprPool;

// The highest order lower_to_first_order accepts: each order costs one state symbol, and a larger
// request is refused before any node is made.
inline constexpr std::uint64_t kMaxLoweringOrder = 10000;

struct ODE {
  std::vector<ExprId> state_vars;
  std::vector<ExprId> derivatives;  // one per state, same order
  std::vector<ExprId> rhs;          // one per state, same order
  std::vector<std::pair<ExprId, ExprId>> initial_conditions;
  ExprId time_var{};

  // ---- construction ----------------------------------------------------------------------------

  // `ODE::new`. CountMismatch (before any node is made) when the lists differ in length;
  // otherwise interns the derivative symbol of every state and starts without conditions.
  [[nodiscard]] static std::expected<ODE, OdeError> create(std::vector<ExprId> state_vars,
                                                           std::vector<ExprId> rhs,
                                                           ExprId time_var, ExprPool& pool);
  // The record with (var, value) appended to the conditions; nothing is checked.
  [[nodiscard]] static ODE with_ic(ODE ode, ExprId var, ExprId value);

  // The scalar equation var^(order) = rhs as a first-order system. Order 0: NotFirstOrder;
  // order 1: the one state var; order n ≥ 2: states name, name_1 … name_{n-1} (name is var's
  // symbol name, "x" for a non-symbol) with s_i' = s_{i+1} and s_{n-1}' = rhs. An order above
  // kMaxLoweringOrder is OrderTooLarge, before any node is made.
  [[nodiscard]] static std::expected<ODE, OdeError> lower_to_first_order(
      ExprId var, ExprId rhs, std::uint64_t order, ExprId time_var, ExprPool& pool);

  // ---- queries ---------------------------------------------------------------------------------

  // No right-hand side is t or holds t below Add, Mul, Pow or Func.
  [[nodiscard]] bool is_autonomous(const ExprPool& pool) const;
  // "  dx/dt = f" per state pair (the shorter list counts), then "  x(0) = v" per condition,
  // joined by "\n"; empty for an empty system.
  [[nodiscard]] std::string display(const ExprPool& pool) const;

  // ---- operations ------------------------------------------------------------------------------

  // A copy whose right-hand sides went through the default simplifier.
  [[nodiscard]] ODE simplify_rhs(ExprPool& pool) const;

  bool operator==(const ODE&) const = default;
};

// The derivative symbol of one state: the Real commutative symbol "d{name}/dt" ("d?/dt").
[[nodiscard]] ExprId ode_derivative_symbol(ExprId state, ExprPool& pool);

}  // namespace corvenna::ode
