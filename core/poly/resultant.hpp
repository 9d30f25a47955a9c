// corvenna/poly: resultants and subresultant sequences of polynomial expressions.
//
//   resultant(pool, x^2 + y^2 - 1, y - x, y)   // value 2x^2 - 1, one step "Resultant"
//   subresultant_prs(pool, x^2 + 1, x - 2, x)  // [x^2 + 1, x - 2, 5]
//
// The resultant is FLINT's multivariate resultant over the free symbols of both inputs (in id
// order, the variable included); the subresultant sequence is computed over the integers with
// exact divisions (Brown's subresultant PRS; Cohen, A Course in Computational Algebraic Number
// Theory, 3.3.1). Failures are ResultantError: NotPolynomial with the conversion error, or
// FlintFailure when FLINT gives up.
#pragma once

#include <expected>
#include <vector>

#include "core/kernel/derivation.hpp"
#include "core/poly/multipoly.hpp"

namespace corvenna::poly {

[[nodiscard]] std::expected<kernel::DerivedResult, ResultantError> resultant(ExprPool& pool,
                                                                             ExprId p, ExprId q,
                                                                             ExprId var);

struct SubresultantSequence {
  std::vector<ExprId> sequence;            // [A, B, S2, ..., Sk], the higher degree first
  std::vector<kernel::RewriteStep> steps;  // one "SubresultantPRS" step, first to last
};

// Both inputs must be polynomials in `var` alone with integer coefficients.
[[nodiscard]] std::expected<SubresultantSequence, ResultantError> subresultant_prs(ExprPool& pool,
                                                                                   ExprId p,
                                                                                   ExprId q,
                                                                                   ExprId var);

}  // namespace corvenna::poly
