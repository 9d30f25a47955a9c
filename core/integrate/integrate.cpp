// corvenna/integrate: the integration driver.
#include "core/integrate/integrate.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "core/integrate/risch/rational_integrate.hpp"
#include "core/integrate/rules.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate {

std::expected<kernel::DerivedResult, IntegrationError> integrate(kernel::ExprId integrand,
                                                                 kernel::ExprId var,
                                                                 kernel::ExprPool& pool) {
  std::vector<kernel::RewriteStep> steps;
  std::expected<kernel::ExprId, IntegrationError> by_rules =
      integrate_by_rules(integrand, var, pool, steps);
  if (by_rules)
    return kernel::DerivedResult{simplify::simplify(*by_rules, pool).value, std::move(steps)};
  if (std::optional<kernel::ExprId> f = risch::rational_integrate(integrand, var, pool)) {
    const kernel::ExprId value = simplify::simplify(*f, pool).value;
    return kernel::DerivedResult{value, kernel::one_step("rational_integrate", integrand, value)};
  }
  return std::unexpected(std::move(by_rules.error()));
}

}  // namespace corvenna::integrate
