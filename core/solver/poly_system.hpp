// corvenna/solver: expressions as polynomial systems over Q.
//
//   auto p = expr_to_gb_poly(pool.parse("x*y + 1"), {x, y}, pool);  // {(1,1): 1, (0,0): 1}
//
// An expression e stands for e = 0. Unknowns are recognised by id before the node kind is
// looked at, so any sub-expression may be an unknown; every other symbol is an error, as are
// functions, non-integer or negative exponents, infinite or NaN floats and the non-arithmetic
// nodes. Finite floats convert to their exact binary value. The walk is iterative and converts
// each distinct node once. A product or power whose exponent would pass 2^32 - 1 is refused,
// never wrapped.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "core/kernel/pool.hpp"
#include "core/poly/groebner/gbpoly.hpp"
#include "core/solver/error.hpp"

namespace corvenna::solver {

[[nodiscard]] std::expected<poly::groebner::GbPoly, SolverError> expr_to_gb_poly(
    kernel::ExprId expr, std::span<const kernel::ExprId> unknowns, const kernel::ExprPool& pool);
// Each expression in order; the first failure ends the conversion.
[[nodiscard]] std::expected<std::vector<poly::groebner::GbPoly>, SolverError> exprs_to_poly_system(
    std::span<const kernel::ExprId> exprs, std::span<const kernel::ExprId> unknowns,
    const kernel::ExprPool& pool);

}  // namespace corvenna::solver
