// corvenna/ode: forward sensitivity and adjoint systems.
#include "core/ode/sensitivity.hpp"

#include <algorithm>
#include <optional>

#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "core/base/cancel.hpp"
#include "core/base/fatal.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/walk.hpp"
#include "core/matrix/matrix.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::ode {

namespace {

using matrix::Matrix;

// Entry (k, i) of the result is the derivative of f[k] by x[i]: one row per right-hand side, one
// column per variable. Both builders below index by this layout. A failed derivative is passed on
// with its message as OdeError::diff.
std::expected<Matrix, OdeError> jacobian_of(const std::vector<ExprId>& f,
                                            const std::vector<ExprId>& x, ExprPool& pool) {
  auto j = Matrix::jacobian(f, x, pool);
  if (!j) return std::unexpected(OdeError::diff(j.error().message()));
  return std::move(*j);
}

// The n×1 matrix of `ids`.
Matrix column_of(const std::vector<ExprId>& ids, const char* what) {
  std::vector<std::vector<ExprId>> rows;
  rows.reserve(ids.size());
  for (ExprId id : ids) rows.push_back({id});
  auto m = Matrix::from_rows(std::move(rows));
  // Every row built above has exactly one entry, so a failure here is a programming error and not
  // a consequence of the input.
  if (!m) fatal(what);
  // An empty list gives 0×0; the products below need n×1.
  if (ids.empty()) return Matrix({}, 0, 1);
  return std::move(*m);
}

// The builders multiply a Jacobian, or its transpose, by an n×1 column. The shapes fit as long as
// the ODE has one right-hand side per state; a mismatch is fatal and does not come back as an
// OdeError.
Matrix times(const Matrix& a, const Matrix& b, ExprPool& pool) {
  auto m = a.mul(b, pool);
  if (!m) fatal("compatible shapes");
  return std::move(*m);
}

// The Jacobians differentiate by symbols: by any other node (a product a·b, which the right-hand
// side a·b·x does not hold as a node, or a state x·y) the derivative comes out 0, which is right
// only when no right-hand side involves a symbol of that node. Otherwise refused, naming it.
std::optional<OdeError> non_symbol(std::span<const ExprId> ids, const std::vector<ExprId>& rhs,
                                   const ExprPool& pool) {
  // Filled at the first non-symbol only, so a call where all ids are symbols never walks the
  // right-hand sides.
  std::optional<absl::flat_hash_set<ExprId>> involved;
  for (const ExprId id : ids) {
    if (pool.kind(id) == kernel::NodeKind::Symbol) continue;
    if (!involved) {
      involved.emplace();
      for (const ExprId f : rhs) kernel::collect_free_symbols(pool, f, *involved);
    }
    absl::flat_hash_set<ExprId> own;
    kernel::collect_free_symbols(pool, id, own);
    // One shared symbol is enough to refuse: a·b against the right-hand side a·x shares a. Against
    // c·x it shares nothing, so the zero derivative is right and a·b passes.
    if (std::any_of(own.begin(), own.end(), [&](ExprId s) { return involved->contains(s); }))
      return OdeError::diff(fmt::format(
          "cannot differentiate with respect to {}, which is not a symbol", kernel::to_plain(id, pool)));
  }
  return std::nullopt;
}

}  // namespace

std::expected<SensitivitySystem, OdeError> sensitivity_system_build(
    const ODE& ode, std::span<const ExprId> params, ExprPool& pool) {
  if (auto e = non_symbol(ode.state_vars, ode.rhs, pool)) return std::unexpected(std::move(*e));
  if (auto e = non_symbol(params, ode.rhs, pool)) return std::unexpected(std::move(*e));
  const std::vector<ExprId> p(params.begin(), params.end());
  auto jx = jacobian_of(ode.rhs, ode.state_vars, pool);
  if (!jx) return std::unexpected(std::move(jx.error()));
  auto jp = jacobian_of(ode.rhs, p, pool);
  if (!jp) return std::unexpected(std::move(jp.error()));

  const std::size_t n = ode.state_vars.size();
  // The extended system starts as a copy of the input, which keeps its states, equations and time
  // variable in front. The loops below only append.
  SensitivitySystem out{ode, p, {}, n, p.size()};
  ODE& ext = out.extended_ode;
  // n given states plus n sensitivities per parameter: 2 states and 3 parameters make 8.
  ext.state_vars.reserve(n * (p.size() + 1));
  ext.derivatives.reserve(n * (p.size() + 1));
  ext.rhs.reserve(n * (p.size() + 1));
  std::vector<std::string> state_names;
  state_names.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    state_names.push_back(pool.symbol_name_or_y_indexed(ode.state_vars[k], k));

  out.sensitivity_vars.reserve(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::string pname = pool.symbol_name_or_p_indexed(p[i], i);
    std::vector<ExprId> s;
    s.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
      s.push_back(pool.symbol_owned(fmt::format("dS_{}_{}", state_names[k], pname),
                                    kernel::Domain::Real));
    // Column i of S enters only its own equations, so the blocks of different parameters do not
    // couple and the same J_x serves them all.
    const Matrix m = times(*jx, column_of(s, "single-column matrix"), pool);
    // The three lists grow in step, which puts the sensitivity of state k to parameter i at index
    // n·(i + 1) + k in each.
    for (std::size_t k = 0; k < n; ++k) {
      cancel::check();
      ext.state_vars.push_back(s[k]);
      ext.derivatives.push_back(ode_derivative_symbol(s[k], pool));
      // For x' = -a·x the Jacobians are J_x = -a and J_p = -x, so the new equation is dS_x_a' =
      // -a·dS_x_a - x.
      ext.rhs.push_back(simplify::simplify(pool.add({m.at(k, 0), jp->at(k, i)}), pool).value);
    }
    out.sensitivity_vars.push_back(std::move(s));
  }
  return out;
}

std::expected<AdjointSystem, OdeError> adjoint_system_build(
    const ODE& ode, std::span<const ExprId> objective_grad, ExprPool& pool) {
  if (auto e = non_symbol(ode.state_vars, ode.rhs, pool)) return std::unexpected(std::move(*e));
  auto j = jacobian_of(ode.rhs, ode.state_vars, pool);
  if (!j) return std::unexpected(std::move(j.error()));

  const std::size_t n = ode.state_vars.size();
  AdjointSystem out;
  out.adjoint_vars.reserve(n);
  for (std::size_t k = 0; k < n; ++k)
    out.adjoint_vars.push_back(pool.symbol_owned(
        fmt::format("lambda_{}", pool.symbol_name_or_y_indexed(ode.state_vars[k], k)),
        kernel::Domain::Real));
  // Entry k is the sum over j of (df_j/dx_k)·lambda_j. For x' = y, y' = -x the product is
  // (-lambda_y, lambda_x), and the sign applied below gives lambda_x' = lambda_y and lambda_y' =
  // -lambda_x.
  const Matrix prod = times(j->transpose(), column_of(out.adjoint_vars, "column matrix"), pool);
  const ExprId minus_one = pool.integer_i32(-1);
  ODE& a = out.ode;
  a.state_vars = out.adjoint_vars;
  a.time_var = ode.time_var;
  a.derivatives.reserve(n);
  a.rhs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    cancel::check();
    a.derivatives.push_back(ode_derivative_symbol(out.adjoint_vars[k], pool));
    a.rhs.push_back(simplify::simplify(pool.mul({minus_one, prod.at(k, 0)}), pool).value);
  }
  const std::size_t nc = std::min(n, objective_grad.size());
  for (std::size_t k = 0; k < nc; ++k) out.conditions.emplace_back(out.adjoint_vars[k], objective_grad[k]);
  // A copy, so that the pairs can be read both from the system itself and from out.conditions.
  a.initial_conditions = out.conditions;
  return out;
}

}  // namespace corvenna::ode
