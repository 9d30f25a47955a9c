// corvenna/lean: Lean 4 certificates of expressions and derivations.
//
// Writes Lean 4 source that imports Mathlib and states each derivation step as an `example` with
// a proof tactic chosen by the step's rule name:
//
//   -- Step 1: pow_one
//   example : ((x : ℝ)) ^ (1 : ℕ) = (x : ℝ) :=
//     by simp [pow_one]
//
// Three pieces: the term printer `lean_term` (an expression as a term over ℝ), `lean_certificate`
// (a header, then one example per step, in derivative mode as statements about `deriv`), and
// `lean_limit_certificate` (a Filter.Tendsto statement at +∞ with fixed proofs for a few shapes).
//
// The output is a program for another tool, so nothing in it may say something other than the
// expression: a symbol or function name that is not a Lean identifier is written «quoted» (a name
// that cannot be quoted is an error), an integer or rational beyond the 64-bit literal range is an
// error rather than a 0, and texts written into line comments cannot end the comment. Terms are
// built once per distinct node and written without recursion on the C stack.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/lean/error.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::lean {

// --- headers ----------------------------------------------------------------------------------

// The import blocks, each ending with an "open" line and an empty line: general (215 bytes),
// derivative (284 bytes) and limit (201 bytes).
std::string lean_general_header();
std::string lean_derivative_header();
std::string lean_limit_header();

// --- terms ------------------------------------------------------------------------------------

// The Lean term of an expression over ℝ: (x : ℝ), (2 : ℝ), (1 / 2 : ℝ), ((x : ℝ) + (1 : ℝ)),
// ((x : ℝ)) ^ (2 : ℕ), ((x : ℝ))⁻¹, Real.sin (x : ℝ), f ((x : ℝ), (y : ℝ)); "sorry" for kinds
// without a term (Piecewise, Predicate, quantifiers, BigO, RootSum).
[[nodiscard]] LeanResult<std::string> lean_term(kernel::ExprId id, const kernel::ExprPool& pool);

// `name` as a Lean identifier: unchanged when it is one (letters, digits, _ ' ! ?, Greek and
// letter-like symbols, subscripts; not a keyword), else «name». InvalidName when it cannot be
// quoted.
[[nodiscard]] LeanResult<std::string> lean_identifier(std::string_view name);

// --- statements and certificates --------------------------------------------------------------

// "example : deriv (fun (v : ℝ) => B) v = A" with v the variable's name (symbol_name_or_x).
[[nodiscard]] LeanResult<std::string> lean_deriv_statement(kernel::ExprId before,
                                                           kernel::ExprId after, kernel::ExprId var,
                                                           const kernel::ExprPool& pool);
// The tactic of a rule name in derivative mode or rewrite mode; names match byte for byte and an
// unlisted name gets the mode's fallback ("by sorry", "by ring_nf; simp").
[[nodiscard]] std::string_view lean_tactic(std::string_view rule, bool derivative) noexcept;

// One step: the statement, " :=", a line feed, two blanks and the tactic; then, with side
// conditions, a line feed, two blanks, "-- Side conditions: " and the conditions joined by ", ".
[[nodiscard]] LeanResult<std::string> lean_step_example(const kernel::RewriteStep& step,
                                                        const kernel::ExprPool& pool,
                                                        bool derivative, kernel::ExprId var);
[[nodiscard]] LeanResult<std::string> lean_rewrite_step_example(const kernel::RewriteStep& step,
                                                                const kernel::ExprPool& pool);

// A whole derivation: the derivative or general header, then "-- Step n: rule" and the example
// of each step, each followed by an empty line; without steps the rfl example of value = value.
// `var` matters only in derivative mode.
[[nodiscard]] LeanResult<std::string> lean_certificate(const kernel::DerivedResult& result,
                                                       const kernel::ExprPool& pool,
                                                       bool derivative, kernel::ExprId var);
// lean_certificate in rewrite mode.
[[nodiscard]] LeanResult<std::string> lean_rewrite_certificate(const kernel::DerivedResult& result,
                                                               const kernel::ExprPool& pool);

// --- limits -----------------------------------------------------------------------------------

// The certificate of lim_{x→+∞} f = limit: the limit header, a comment line, and the example
// "Filter.Tendsto (fun (x : ℝ) => f) Filter.atTop target" proved by a fixed lemma for
// exp(x) → ∞, exp(-x) → 0, x^k·exp(-x) → 0 and products of exponentials → 0, else "by sorry".
[[nodiscard]] LeanResult<std::string> lean_limit_certificate(kernel::ExprId f, kernel::ExprId x,
                                                             kernel::ExprId limit,
                                                             const kernel::ExprPool& pool);

// exp(Mul[a, b]) with exactly one argument, whose product has exactly two factors, one of them
// `x` and one the Integer -1.
[[nodiscard]] bool lean_is_exp_neg_var(kernel::ExprId f, kernel::ExprId x,
                                       const kernel::ExprPool& pool);
// A Mul with a factor Pow(x, anything) and a factor for which lean_is_exp_neg_var holds.
[[nodiscard]] bool lean_is_pow_mul_exp_neg(kernel::ExprId f, kernel::ExprId x,
                                           const kernel::ExprPool& pool);
// A Mul with at least two factors that are Func nodes named "exp".
[[nodiscard]] bool lean_is_mul_with_exp(kernel::ExprId f, const kernel::ExprPool& pool);

}  // namespace corvenna::lean
