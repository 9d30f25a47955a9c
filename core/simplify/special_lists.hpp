// corvenna/simplify: the special rule lists and the simplify entries that run them.
//
// Besides the default list (core/simplify/rulesets.hpp) the system runs a few lists of its own:
// trigonometric, logarithm/exponential, Pauli and Clifford algebra, and the rewriting inside limit
// computation. Every builder returns a fresh list that its caller owns; the entries run lists
// built once for the process.
// (Lists of user rules are built in core/pattern/rule.hpp.)
//
//   DerivedResult r = simplify_trig(e, pool);      // 3·sin(x)^2 + 3·cos(x)^2 + 2  →  5
//
// The trigonometric and log/exp lists hold no default rule: simplify_trig flattens but folds no
// constant, simplify_log_exp does neither. In the Pauli and Clifford lists the default rules come
// first, so collect_mul_factors turns sx·sx into sx^2 before the algebra rule sees it.
#pragma once

#include "core/simplify/engine.hpp"

namespace corvenna::simplify {

// --- list builders ----------------------------------------------------------------------------

// flatten_mul, flatten_add, sin_neg, cos_neg, tan_expand, sin_sq_plus_cos_sq, sin_double_angle,
// cos_double_angle, sin_angle_sub, cos_angle_sub (10).
[[nodiscard]] RuleList trig_rules();
// log_of_exp, exp_of_log, log_of_product, log_of_pow (4).
[[nodiscard]] RuleList log_exp_rules();
// log_of_exp, exp_of_log, log_of_pow (3).
[[nodiscard]] RuleList log_exp_basic_rules();
// pauli_algebra (1).
[[nodiscard]] RuleList pauli_rules();
// clifford_orthogonal (1).
[[nodiscard]] RuleList clifford_rules();

// The lists as they run: the 12 default rules (no expansion) followed by pauli_rules (13), by
// clifford_rules (13), and by exp_pow then collect_exp for the limit computation (14).
[[nodiscard]] RuleList pauli_simplify_rules();
[[nodiscard]] RuleList clifford_simplify_rules();
[[nodiscard]] RuleList limit_rewrite_rules();

// --- entries ----------------------------------------------------------------------------------

// simplify_with over the list named, under the default configuration (budget 100, no expansion,
// no assumptions). Never fail.
[[nodiscard]] DerivedResult simplify_trig(ExprId expr, ExprPool& pool);
[[nodiscard]] DerivedResult simplify_log_exp(ExprId expr, ExprPool& pool);
[[nodiscard]] DerivedResult simplify_pauli(ExprId expr, ExprPool& pool);
[[nodiscard]] DerivedResult simplify_clifford_orthogonal(ExprId expr, ExprPool& pool);

}  // namespace corvenna::simplify
