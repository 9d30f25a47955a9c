// corvenna/integrate: the integration driver and the outcome of one integration strategy.
//
//   auto r = integrate::integrate(e, x, pool);   // r->value: the simplified antiderivative
//
// The driver tries the rule table, then rational-function integration, and reports the rule
// table's error when neither applies.
#pragma once

#include <expected>
#include <utility>
#include <variant>

#include "core/integrate/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

struct NotApplicable {
  friend bool operator==(NotApplicable, NotApplicable) = default;
};

// The answer of one special strategy: a result or an error ends the search; not applicable lets
// the caller try its next method.
struct StrategyOutcome {
  std::variant<NotApplicable, kernel::DerivedResult, IntegrationError> value;

  StrategyOutcome() = default;
  StrategyOutcome(kernel::DerivedResult r) : value(std::move(r)) {}  // NOLINT: implicit by design
  StrategyOutcome(IntegrationError e) : value(std::move(e)) {}       // NOLINT: implicit by design
  static StrategyOutcome not_applicable() { return {}; }

  [[nodiscard]] bool applies() const { return !std::holds_alternative<NotApplicable>(value); }
  [[nodiscard]] const kernel::DerivedResult* result() const {
    return std::get_if<kernel::DerivedResult>(&value);
  }
  [[nodiscard]] const IntegrationError* error() const {
    return std::get_if<IntegrationError>(&value);
  }
};

// An antiderivative of `integrand` in var (a Symbol), simplified, with the steps that found it.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate(
    kernel::ExprId integrand, kernel::ExprId var, kernel::ExprPool& pool);

}  // namespace corvenna::integrate
