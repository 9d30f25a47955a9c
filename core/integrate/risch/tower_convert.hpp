// corvenna/integrate/risch: expressions to and from the tower field Q(x)(t), and the expression
// utilities of the radical strategies' residue criterion.
//
// t is one generator node (an exp or log call of x); an expression belongs to Q(x)(t) when it is
// built from x, t, Integer and Rational leaves by sums, products and integer powers. Anything else
// is an absent answer ("not representable"), never an error.
//
//   auto T = texpr_from_expr(x*exp(x) + 1, x, exp(x), pool);   // num [1, x], den [1]
//   ExprId back = texpr_to_expr(*T, x, exp(x), pool);           // 1 + x·exp(x)^1, unsimplified
//   auto [n, d] = expr_num_den(a/b + c/d, pool);                // (a·d + c·b, b·d), as built
//   auto cs = coefficients_in_symbol(3z² + 2z + 1, z, 2, pool);  // [1, 2, 3]
//
// The readers are domains of the one conversion walk (core/poly/conversion_walk.hpp); the
// builders intern unsimplified nodes.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/integrate/risch/ratfn.hpp"
#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Expressions to the tower field -------------------------------------------------------------

// e as an element of Q(x)(t): x, t, Integer and Rational leaves, Add, Mul and Pow with an Integer
// exponent of 64 bits (through texpr_pow, radical_field.hpp). Absent for anything else (other
// symbols, Float, other calls, other exponents) and for powers past the dense limits.
[[nodiscard]] std::optional<TExpr> texpr_from_expr(ExprId e, ExprId x, ExprId t,
                                                   const ExprPool& pool);

// The leaves of Q(x)(t): x, t, an Integer or a Rational; absent for every other node.
[[nodiscard]] std::optional<TExpr> texpr_from_leaf(ExprId e, ExprId x, ExprId t,
                                                   const ExprPool& pool);

// ---- The tower field to expressions -------------------------------------------------------------

// Σ c_i·t^i: c_0 as ratfn_to_expr, c_i (i ≥ 1) as Mul(c_i, Pow(t, i)), zero coefficients left
// out; the Integer 0 for no term, the term itself for one, else their Add.
[[nodiscard]] ExprId ratfnpoly_to_expr(const RatFnPoly& c, ExprId x, ExprId t, ExprPool& pool);
// The numerator's expression, times Pow(denominator, −1) unless the denominator is exactly 1.
[[nodiscard]] ExprId texpr_to_expr(const TExpr& v, ExprId x, ExprId t, ExprPool& pool);

// ---- Expression utilities -----------------------------------------------------------------------

// (numerator, denominator) of e read through sums, products and Integer powers of 64 bits; every
// other node is (e, 1). Nothing is reduced or simplified.
[[nodiscard]] std::pair<ExprId, ExprId> expr_num_den(ExprId e, ExprPool& pool);
// The coefficients of z^0 … z^n of e as a polynomial in the symbol z, by Taylor's formula at 0
// (c_k = e^(k)(0)/k!, each simplified). A derivative that cannot be taken ends the list early.
[[nodiscard]] std::vector<ExprId> coefficients_in_symbol(ExprId e, ExprId z, std::uint64_t n,
                                                         ExprPool& pool);

}  // namespace corvenna::integrate::risch
