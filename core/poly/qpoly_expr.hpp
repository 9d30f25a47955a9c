// corvenna/poly: expressions to and from QPoly, and the structural tests the integrator shares.
//
// qpoly_from_expr reads an expanded polynomial (it folds constant subexpressions like 2^3 but never
// expands a product of two factors that both hold the variable); ratfn_from_expr multiplies out
// sums, products and integer powers of any depth but folds nothing, so every leaf must be the
// variable, an Integer or a Rational. fraction_from_expr is the same reading before it is
// reduced. Absent means "not this shape" and is no error. The variable is any node, compared by
// id. Integer leaves take part only within the signed 64-bit range, and results that would pass
// the dense limits of core/base/limits.hpp (measured on the unreduced fraction) are absent.
//
//   auto p = qpoly_from_expr(e, x, pool);       // 3x^2 + x/2 - 1  ->  [-1, 1/2, 3]
//   auto f = ratfn_from_expr(e, x, pool);       // x/(2x^2 - 2)    ->  ([0, 1/2], [-1, 0, 1])
//   auto nd = fraction_from_expr(e, x, pool);   // x/(2x^2 - 2)    ->  ([0, 1], [-2, 0, 2])
//   ExprId back = qpoly_to_expr(*p, x, pool);
#pragma once

#include <optional>
#include <utility>

#include <gmpxx.h>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"
#include "core/field/ratfn.hpp"

namespace corvenna::poly {

using kernel::ExprId;
using kernel::ExprPool;

// True when no node of e (looking inside Add, Mul, Pow and Func only) is the variable.
[[nodiscard]] bool expr_is_free_of(ExprId e, ExprId var, const ExprPool& pool);
// True when target occurs in e (looking inside Add, Mul, Pow and Func only).
[[nodiscard]] bool expr_contains(ExprId e, ExprId target, const ExprPool& pool);

// A constant product/power of Integer and Rational leaves folded to a rational; absent otherwise
// (sums are not folded) and absent past kMaxFoldedBits.
[[nodiscard]] std::optional<mpq_class> fold_rational(ExprId e, const ExprPool& pool);

[[nodiscard]] std::optional<field::QPoly> qpoly_from_expr(ExprId e, ExprId var,
                                                          const ExprPool& pool);
[[nodiscard]] std::optional<field::RatFn> ratfn_from_expr(ExprId e, ExprId var,
                                                          const ExprPool& pool);
// (numerator, denominator) as multiplied out, neither reduced nor normalised; the denominator is
// never zero. A sum is put over the lcm of its terms' denominators, so every zero of a term's
// denominator is one of the result's. For callers whose results depend on the representatives,
// not only on the function.
[[nodiscard]] std::optional<std::pair<field::QPoly, field::QPoly>> fraction_from_expr(
    ExprId e, ExprId var, const ExprPool& pool);

[[nodiscard]] ExprId qpoly_to_expr(const field::QPoly& p, ExprId var, ExprPool& pool);
// An Integer node when the denominator is 1, else a Rational node.
[[nodiscard]] ExprId rational_to_expr(const mpq_class& q, ExprPool& pool);
// num when den is empty or 1, else Mul(num, Pow(den, -1)).
[[nodiscard]] ExprId ratfn_to_expr(const field::QPoly& num, const field::QPoly& den, ExprId var,
                                   ExprPool& pool);

// (factor free of var, factor depending on it); the Integer 1 stands for an empty side.
[[nodiscard]] std::pair<ExprId, ExprId> split_free_factor(ExprId e, ExprId var, ExprPool& pool);
// e itself when coeff is the Integer 1, else Mul(coeff, e).
[[nodiscard]] ExprId mul_by_coeff(ExprId coeff, ExprId e, ExprPool& pool);

}  // namespace corvenna::poly
