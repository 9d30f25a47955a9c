// corvenna/simplify: rule lists and the simplify entries that almost every algorithm calls.
//
// Every list is built fresh on each call; its caller owns it, lends it to the engine
// (simplify_with, core/simplify/engine.hpp) and drops it afterwards.
//
//   DerivedResult r = simplify(e, pool);             // the 12 default rules, 100 passes
//   DerivedResult x = simplify_expanded(e, pool);    // the same with expand_mul appended
//   std::vector<DerivedResult> rs = simplify_batch(ids, pool);
#pragma once

#include <span>
#include <vector>

#include "core/simplify/engine.hpp"

namespace corvenna::simplify {

// --- list builders --------------------------------------------------------------------------------

// The default list: flatten_mul, flatten_add, mul_zero, add_zero, mul_one, pow_zero, pow_one,
// const_fold, sqrt_integer, collect_add_terms, collect_mul_factors, canonical_order (12), then
// expand_mul when config.expand is set (13). No other field is read.
[[nodiscard]] RuleList default_rules(const SimplifyConfig& config);

// default_rules of the default configuration (12 rules).
[[nodiscard]] RuleList plain_default_rules();

// --- entries --------------------------------------------------------------------------------------

// simplify_with over the default list under the default configuration (budget 100, no
// expansion, no assumptions). Never fails.
[[nodiscard]] DerivedResult simplify(ExprId expr, ExprPool& pool);

// The same with expand set: the 13-rule expanded list.
[[nodiscard]] DerivedResult simplify_expanded(ExprId expr, ExprPool& pool);

// Simplifies every input with the default list, together: at most 100 passes, one memo per pass
// shared by all inputs (a sub-expression common to two inputs is rewritten once per pass and its
// steps go to the first input that reached it); an input is left alone once a pass returns it
// unchanged, and the batch stops after a pass that changes nothing. One result per input, in
// input order.
[[nodiscard]] std::vector<DerivedResult> simplify_batch(std::span<const ExprId> exprs, ExprPool& pool);

}  // namespace corvenna::simplify
