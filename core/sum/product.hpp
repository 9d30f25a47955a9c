// corvenna/sum: definite and indefinite products of a rational function of k through gamma.
//
// The term becomes an exact rational function of k; its numerator and denominator are made
// integral and factored over the integers, and each linear factor a·k + b turns into
// a^n·Γ(hi + b/a + 1)/Γ(lo + b/a) over a range of n factors, or a^k·Γ(k + b/a) indefinitely.
// Irreducible factors of degree 2 or more are refused (ProductError::NonLinearFactor).
//
//   auto p = product_definite(k, k, one, n, pool);   // Γ(n + 1), step "product_definite"
//   auto q = product_indefinite(three, k, pool);     // 3^k, step "product_indefinite"
#pragma once

#include <expected>

#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"
#include "core/sum/error.hpp"

namespace corvenna::sum {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;

// Π_{k=lo}^{hi} t(k); one step "product_definite" (or "_zero", "_empty").
[[nodiscard]] std::expected<DerivedResult, ProductError> product_definite(ExprId term, ExprId k,
                                                                          ExprId lo, ExprId hi,
                                                                          ExprPool& pool);
// P with P(k + 1) = t(k)·P(k); one step "product_indefinite".
[[nodiscard]] std::expected<DerivedResult, ProductError> product_indefinite(ExprId term,
                                                                            ExprId k,
                                                                            ExprPool& pool);

}  // namespace corvenna::sum
