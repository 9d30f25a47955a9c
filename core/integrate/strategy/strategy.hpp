// corvenna/integrate: what an integration strategy below the driver returns, and the driver's
// services it calls back into.
//
// The Risch cases and the algebraic integrator are libraries below the driver; they reach it only
// through the Driver they are handed (the recursive integrate call, the rule table and the
// driver's tower routing test), so no lower directory includes the driver's headers.
//
//   StrategyOutcome r = simple_radical_risch(f, x, pool, driver);
//   auto F = driver.integrate(smaller, x, pool);   // one indirect call per recursive integral
#pragma once

#include <expected>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

struct NotApplicable {
  friend bool operator==(NotApplicable, NotApplicable) = default;
};

// The answer of one special strategy: Solved or Failed ends the search; NotApplicable lets the
// caller try its next method.
struct StrategyOutcome {
  using Solved = kernel::DerivedResult;
  using Failed = IntegrationError;
  using NotApplicable = integrate::NotApplicable;

  std::variant<NotApplicable, Solved, Failed> value;

  StrategyOutcome() = default;
  StrategyOutcome(Solved r) : value(std::move(r)) {}  // NOLINT: implicit by design
  StrategyOutcome(Failed e) : value(std::move(e)) {}  // NOLINT: implicit by design
  static StrategyOutcome not_applicable() { return {}; }

  [[nodiscard]] bool applies() const { return !std::holds_alternative<NotApplicable>(value); }
  [[nodiscard]] const Solved* result() const { return std::get_if<Solved>(&value); }
  [[nodiscard]] const Failed* error() const { return std::get_if<Failed>(&value); }
  // The driver's result of an outcome that applies (Solved or Failed); NotApplicable here stops
  // the operation.
  [[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> into_result() && {
    if (Solved* r = std::get_if<Solved>(&value)) return std::move(*r);
    if (Failed* e = std::get_if<Failed>(&value)) return std::unexpected(std::move(*e));
    corvenna::fatal("StrategyOutcome: a strategy that does not apply has no result");
  }
};

// The driver as the strategies see it. Plain function pointers: a call is one indirect jump, and
// the struct is passed by reference from the driver's entry points down to the call sites.
struct Driver {
  // integrate::integrate: an antiderivative, simplified, with its steps (nesting bounded there).
  std::expected<kernel::DerivedResult, IntegrationError> (*integrate)(kernel::ExprId integrand,
                                                                      kernel::ExprId var,
                                                                      kernel::ExprPool& pool);
  // integrate::integrate_by_rules: the table of elementary rules, unsimplified.
  std::expected<kernel::ExprId, IntegrationError> (*by_rules)(
      kernel::ExprId e, kernel::ExprId var, kernel::ExprPool& pool,
      std::vector<kernel::RewriteStep>& steps);
  // integrate::needs_tower_integration: whether the driver routes f to the tower integrator.
  bool (*needs_tower_integration)(kernel::ExprId f, kernel::ExprId x,
                                  const kernel::ExprPool& pool);
};

// The driver's own Driver, defined with the driver (core/integrate/integrate.cpp). It is the
// default of the strategies' entry points for callers above the driver (the driver itself, tests,
// other modules); code below the driver passes on the Driver it was given and never names this.
[[nodiscard]] const Driver& default_driver();

}  // namespace corvenna::integrate
