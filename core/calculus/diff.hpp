// corvenna/calculus: differentiation — symbolic with a rule log, forward mode and the reverse-mode
// gradient.
//
// `diff` is the differentiation entry of the whole system: it differentiates an expression with
// respect to one Symbol, logs one RewriteStep per distinct sub-expression it visits (the node
// before, its derivative as built after) and finishes with the default simplifier. Functions other
// than sqrt, sin, cos, exp and log are differentiated through the primitives' forward derivatives
// (core/primitive/registry.hpp), given `diff_value` as the derivative of each argument.
// `diff_forward` is the smaller dual-number differentiator with a single logged step; `grad`
// computes every partial derivative in one reverse sweep.
//
//   ExprId x = pool.symbol("x", Domain::Real);
//   auto r = diff(pool, pool.func("sin", {x}), x);       // r->value: cos(x)
//   fmt_step_log(*r, pool);      // "step 1: diff_identity applied to x → 1\nstep 2: diff_sin ..."
//   auto g = grad(pool, pool.mul({x, y}), {{x, y}});     // [y, x]
//
// The variable is recognised by id only: a Symbol with the same name but another domain or
// commutativity flag is another symbol, and counts as a constant.
//
// Cost and depth: every entry walks the expression graph with an explicit stack (no recursion on
// the expression depth) and handles each distinct node once, however often it is shared. Within
// one `diff` call the derivative of a sub-expression requested again by a primitive's chain rule
// is looked up, not recomputed, so nested functions (tan(tan(...tan(x)...))) cost their depth, not
// two to the power of it; the values and the nodes created are those of recomputing.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/calculus/error.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;

// ---- symbolic differentiation
// ---------------------------------------------------------------------

// The derivative of `expr` with respect to the Symbol `var`, simplified with simplify::simplify.
// Steps: one per distinct node visited, in post-order of first visits, each with one of the rule
// names "diff_identity", "diff_const", "sum_rule", "product_rule", "power_rule_n0",
// "power_rule_n1", "power_rule", "diff_sqrt", "diff_sin", "diff_cos", "diff_exp", "diff_log",
// "diff_primitive_registry", "diff_piecewise", "diff_root_sum" or "diff_univariate_poly" (a
// non-atomic integer polynomial in `var`, differentiated in one step through FLINT without visiting
// its children, when bounds read off the expression put its expansion within 2^24 in degree and
// 2^27 bits of coefficients; a larger one takes the rules); then the simplifier's steps. Nothing is
// folded before the final simplification.
//
// Errors: NonIntegerExponent for a power whose exponent node is neither an Integer nor a Rational
// (2^x, x^y, x^2.5 — read before the base is visited); UnknownFunction with the name for a
// function that no built-in primitive differentiates (abs, sign, floor, an unregistered name).
// The first error ends the call; nodes already built stay in the pool. An id outside the pool
// stops the operation with "ExprPool: ExprId out of range".
[[nodiscard]] std::expected<DerivedResult, DiffError> diff(ExprPool& pool, ExprId expr, ExprId var);

// The value of diff(pool, expr, var) alone, or nothing when it fails: what a primitive's
// chain rule needs. Inside a running `diff` call of the same pool and variable, the derivative of a
// sub-expression that the call has already differentiated is taken from that call's memo (and its
// simplified form computed once per call), which gives the same id that a fresh call would.
[[nodiscard]] std::optional<ExprId> diff_value(ExprPool& pool, ExprId expr, ExprId var);

// ---- forward mode
// ---------------------------------------------------------------------------------

// The derivative by dual numbers (primal, tangent), with its own rules: Add and Mul as left folds,
// integer and rational powers, the functions sin, cos, exp, log, sqrt and atan of one argument,
// Piecewise branch by branch (conditions kept), RootSum through its summand. The tangent is
// simplified with simplify::simplify; the steps are one "diff_forward" (the input to the simplified
// tangent) followed by the simplifier's steps.
//
// Errors: ForwardNonIntegerExponent for an exponent node that is neither an Integer nor a Rational
// (checked before the base is visited); ForwardUnknownFunction with the name for a function of
// zero or several arguments (at once) and for any other one-argument function (after its argument).
[[nodiscard]] std::expected<DerivedResult, DiffError> diff_forward(ExprPool& pool, ExprId expr,
                                                                   ExprId var);

// ---- reverse mode
// ---------------------------------------------------------------------------------

// All partial derivatives of `expr`, one per requested id in the requested order (repetitions
// allowed; an empty list gives an empty list), by one post-order walk and one backward sweep of
// adjoints, each partial simplified with simplify::simplify. A requested id need not be a Symbol:
// it receives the derivative of `expr` with respect to that sub-expression as a whole.
//
// Adjoints pass through Add, Mul, powers with an Integer or Rational exponent, sin, cos, exp, log,
// tan, sqrt and atan by their own rules, and through the other functions by the built-in
// primitives' reverse rules (sinh, erf, EllipticK, ...). A node that none of these covers (a power
// with a symbolic or float exponent, a function without a reverse rule, Piecewise, RootSum) and
// that depends on a requested Symbol contributes its symbolic derivative `diff` for that Symbol, so
// such a node gives its true partial or the error `diff` gives (x^y: NonIntegerExponent; abs(x):
// UnknownFunction). Independent nodes contribute nothing, which is their true partial, 0.
[[nodiscard]] std::expected<std::vector<ExprId>, DiffError> grad(ExprPool& pool, ExprId expr,
                                                                 std::span<const ExprId> vars);

// ---- helpers
// --------------------------------------------------------------------------------------

// The Integer node of the numerator when the denominator is 1, else the Rational node of the value.
[[nodiscard]] ExprId rational_to_node(ExprPool& pool, const mpq_class& value);

// rational_to_node(q − 1) for the Integer or Rational exponent node `exp` of value q (any other
// node stops the operation). An Integer of a word takes no big rational.
[[nodiscard]] ExprId exponent_less_one(ExprPool& pool, ExprId exp);

}  // namespace corvenna::calculus
