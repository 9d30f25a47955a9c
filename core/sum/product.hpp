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
#include <utility>

#include <gmpxx.h>

#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/unipoly.hpp"
#include "core/sum/error.hpp"
#include "core/sum/shift.hpp"

namespace corvenna::sum {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;

// The term (each sub-term simplified before it is read) as a normalised rational function of k;
// UnsupportedShape with the reason otherwise, also for a power past kMaxDenseDegree.
[[nodiscard]] std::expected<field::RatFn, ProductError> product_term_factors(ExprId term, ExprId k,
                                                                             ExprPool& pool);
// (L·p as an integer polynomial in k, L) with L the lcm of the coefficients' denominators.
[[nodiscard]] std::expected<std::pair<poly::UniPoly, mpz_class>, ProductError>
product_clear_denominators(const field::QPoly& p, ExprId k);
// The product of the factored polynomial with constant c over lo … hi, n = the factor count.
[[nodiscard]] std::expected<ExprId, ProductError> product_definite_gamma(
    ExprPool& pool, const poly::UniPolyFactorization& f, const mpq_class& c, ExprId lo, ExprId hi,
    ExprId n);
// P with P(k + 1) = (c·Π factors)(k)·P(k).
[[nodiscard]] std::expected<ExprId, ProductError> product_indefinite_gamma(
    ExprPool& pool, const poly::UniPolyFactorization& f, const mpq_class& c, ExprId k);
// e without its factors 1 and 1^x (top-level product only).
[[nodiscard]] ExprId product_drop_unit_factors(ExprPool& pool, ExprId e);

// Π_{k=lo}^{hi} t(k); one step "product_definite" (or "_zero", "_empty").
[[nodiscard]] std::expected<DerivedResult, ProductError> product_definite(ExprId term, ExprId k,
                                                                          ExprId lo, ExprId hi,
                                                                          ExprPool& pool);
// P with P(k + 1) = t(k)·P(k); one step "product_indefinite".
[[nodiscard]] std::expected<DerivedResult, ProductError> product_indefinite(ExprId term,
                                                                            ExprId k,
                                                                            ExprPool& pool);

}  // namespace corvenna::sum
