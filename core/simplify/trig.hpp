// corvenna/simplify: the trigonometric rules and the term and factor operations they share.
//
// The eight rules of `trig_rules` besides the two flattening rules
// (core/simplify/special_lists.hpp). They take a sign out of sine and cosine arguments, write the
// tangent as sine over cosine, and read the Pythagorean, double-angle and angle-difference
// identities from right to left only: sums and products contract into single functions, never the
// other way.
//
//   SinDoubleAngle{}.apply(2·y·sin(x)·cos(x), pool)      // y·sin(2·x), one step "sin_double_angle"
//
// Everything is syntactic. Functions are recognised by their exact name with exactly one argument
// ("sin", "cos", "tan"); a minus sign is only a factor that is the Integer −1 and the exponent of
// a square only the Integer 2 (a Rational or Float of that value does not count). Sub-expressions
// are compared by id, which within one pool is structural equality. No rule records a side
// condition. The rules over sums try pairs of terms, so their work grows with the square of the
// number of terms.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

using kernel::IdVec;

// --- term and factor operations ---------------------------------------------------------------

// The operands of a Mul in stored order; any other node as a one-element list.
[[nodiscard]] IdVec as_factors(ExprId id, const ExprPool& pool);

// `factor` alone when `factors` is empty, else ExprPool::mul of `factors` with `factor` last.
[[nodiscard]] ExprId mul_with_factor(IdVec factors, ExprId factor, ExprPool& pool);

// A factor f(u)^2 found among the factors of a term: the argument u and the other factors.
struct SquaredFunc {
  ExprId arg;
  IdVec others;  // in stored order
};

// When exactly one factor of as_factors(id) is Pow(name(u), Integer 2): u and the other factors
// in order. Nothing when there is no such factor or more than one.
[[nodiscard]] std::optional<SquaredFunc> find_squared_func(std::string_view name, ExprId id,
                                                           const ExprPool& pool);

// Two function factors found among the factors of a term: f(x), g(y) and the other factors.
struct FuncPair {
  ExprId x;
  ExprId y;
  IdVec others;  // in stored order
};

// For different names: the one factor f(x) and the one factor g(y) (a second f or a second g
// gives nothing). For equal names: exactly two such factors, x from the first and y from the
// second (one or three give nothing).
[[nodiscard]] std::optional<FuncPair> find_func_pair(std::string_view f, std::string_view g,
                                                     ExprId id, const ExprPool& pool);

// Whether the two lists hold the same ids with the same multiplicities.
[[nodiscard]] bool same_id_multiset(std::span<const ExprId> a, std::span<const ExprId> b);

// The non-number terms in their order, then the exact sum of every Integer and Rational term
// (an Integer when its denominator is 1); the sum is left out when it is 0 and other terms remain.
// A list without number terms comes back unchanged. Floats are not numbers here.
[[nodiscard]] IdVec fold_numeric_terms(IdVec terms, ExprPool& pool);

// The terms without positions i and j, in order, then `t`: `t` itself when nothing else remains,
// else their sum (ids ascending).
[[nodiscard]] ExprId replace_two_terms(std::span<const ExprId> terms, std::size_t i, std::size_t j,
                                       ExprId t, ExprPool& pool);

// a + (−1)·b, the two operands in ascending id order.
[[nodiscard]] ExprId make_difference(ExprId a, ExprId b, ExprPool& pool);

// For a Mul with an operand that is the Integer −1: the product without the first such operand
// (none left: the Integer 1; one left: that operand; else ExprPool::mul of the rest in order).
// Nothing for any other node.
[[nodiscard]] std::optional<ExprId> strip_minus_one(ExprId id, ExprPool& pool);

// --- rules ------------------------------------------------------------------------------------

// sin(m), m a Mul with an Integer −1 operand: (−1)·sin(m′), m′ = strip_minus_one(m).
CORVENNA_SIMPLIFY_RULE(SinNeg, "sin_neg", Func);
// cos(m), m as for SinNeg: cos(m′).
CORVENNA_SIMPLIFY_RULE(CosNeg, "cos_neg", Func);
// tan(u): sin(u)·cos(u)^(−1).
CORVENNA_SIMPLIFY_RULE(TanExpand, "tan_expand", Func);
// A sum with the terms c·sin(u)^2 and c·cos(u)^2 (the same u, the same other factors c in the same
// order; the first sine square decides): the other terms, c as a term, numbers folded.
CORVENNA_SIMPLIFY_RULE(SinSqPlusCosSq, "sin_sq_plus_cos_sq", Add);
// A product with the factors 2, sin(u) and cos(u): sin(2·u) times the remaining factors.
CORVENNA_SIMPLIFY_RULE(SinDoubleAngle, "sin_double_angle", Mul);
// A sum with the terms cos(u)^2 and (−1)·sin(u)^2 exactly: cos(2·u) plus the remaining terms.
CORVENNA_SIMPLIFY_RULE(CosDoubleAngle, "cos_double_angle", Add);
// A sum with the terms c·sin(x)·cos(y) and (−1)·c·cos(x)·sin(y): c·sin(x + (−1)·y) plus the rest.
CORVENNA_SIMPLIFY_RULE(SinAngleSub, "sin_angle_sub", Add);
// A sum with the terms c·cos(x)·cos(y) and c·sin(x)·sin(y): c·cos(x + (−1)·y) plus the rest, x
// from the cosine factor that stands first.
CORVENNA_SIMPLIFY_RULE(CosAngleSub, "cos_angle_sub", Add);

}  // namespace corvenna::simplify
