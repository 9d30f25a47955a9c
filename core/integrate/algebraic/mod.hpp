// corvenna/integrate/algebraic: the door of the algebraic integrator. The driver hands it
// integrands that hold a square root or a rational power of something in the variable.
#pragma once

#include <expected>

#include "core/integrate/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

// An antiderivative of expr in var (a Symbol) with its steps, or the error that ends the search.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate_algebraic(
    kernel::ExprId expr, kernel::ExprId var, kernel::ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
