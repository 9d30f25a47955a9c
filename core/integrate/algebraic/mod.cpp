#include "core/integrate/algebraic/mod.hpp"

namespace corvenna::integrate::algebraic {

std::expected<kernel::DerivedResult, IntegrationError> integrate_algebraic(kernel::ExprId,
                                                                           kernel::ExprId,
                                                                           kernel::ExprPool&) {
  return std::unexpected(IntegrationError::not_implemented("algebraic integrator not built yet"));
}

}  // namespace corvenna::integrate::algebraic
