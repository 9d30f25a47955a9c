// corvenna/integrate/risch: the tower integration driver, for integrands in a differential tower
// over Q(x): exponentials and logarithms of expressions in x and radicals over them.
#pragma once

#include <expected>

#include "core/integrate/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

// An antiderivative of f in x (a Symbol) with its steps, or the error that ends the search.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> tower_integrate(
    kernel::ExprId f, kernel::ExprId x, kernel::ExprPool& pool);

}  // namespace corvenna::integrate::risch
