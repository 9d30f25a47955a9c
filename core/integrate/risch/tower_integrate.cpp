#include "core/integrate/risch/tower_integrate.hpp"

namespace corvenna::integrate::risch {

std::expected<kernel::DerivedResult, IntegrationError> tower_integrate(kernel::ExprId,
                                                                       kernel::ExprId,
                                                                       kernel::ExprPool&) {
  return std::unexpected(IntegrationError::not_implemented("tower integrator not built yet"));
}

}  // namespace corvenna::integrate::risch
