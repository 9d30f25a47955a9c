// corvenna/simplify: rule lists and the simplify entries that almost every algorithm calls.
//
// The builders return a fresh list that the caller owns; the entries run lists built once for the
// process (rules are stateless, so one list serves every pool and thread).
//
//   DerivedResult r = simplify(e, pool);             // the 12 default rules, 100 passes
//   DerivedResult x = simplify_expanded(e, pool);    // the same with expand_mul appended
//   std::vector<DerivedResult> rs = simplify_batch(ids, pool);
#pragma once

#include <span>
#include <vector>

#include "core/simplify/engine.hpp"

namespace corvenna::simplify {

// --- list builders
// --------------------------------------------------------------------------------

// The default list: flatten_mul, flatten_add, mul_zero, add_zero, mul_one, pow_zero, pow_one,
// const_fold, sqrt_integer, collect_add_terms, collect_mul_factors, canonical_order (12), then
// expand_mul when config.expand is set (13). No other field is read.
[[nodiscard]] RuleList default_rules(const SimplifyConfig& config);

// default_rules of the default configuration (12 rules).
[[nodiscard]] RuleList plain_default_rules();

// The default list and the expanded one, built once: what simplify and simplify_expanded run.
[[nodiscard]] const RuleList& default_rule_list();
[[nodiscard]] const RuleList& expanded_rule_list();

// Whether `id` is an atom of a kind at which no rule of the default list fires: simplify returns
// it unchanged, without steps.
[[nodiscard]] bool settled_atom(const ExprPool& pool, ExprId id);

// --- entries
// --------------------------------------------------------------------------------------

// simplify_with over the default list under the default configuration (budget 100, no
// expansion, no assumptions). Never fails.
[[nodiscard]] DerivedResult simplify(ExprId expr, ExprPool& pool);

// simplify over a memo of default_rule_list() in `pool`, kept by the caller across calls: the
// same value and steps, without walking again what an earlier call over the memo found settled;
// the steps logged after `earlier` (see simplify_with).
[[nodiscard]] DerivedResult simplify(ExprId expr, ExprPool& pool, FixpointMemo& memo,
                                     std::vector<RewriteStep> earlier = {});

// The same with expand set: the 13-rule expanded list.
[[nodiscard]] DerivedResult simplify_expanded(ExprId expr, ExprPool& pool);

// Simplifies every input with the default list, together: at most 100 passes, one memo per pass
// shared by all inputs (a sub-expression common to two inputs is rewritten once per pass and its
// steps go to the first input that reached it); an input is left alone once a pass returns it
// unchanged, and the batch stops after a pass that changes nothing. One result per input, in
// input order.
[[nodiscard]] std::vector<DerivedResult> simplify_batch(std::span<const ExprId> exprs,
                                                        ExprPool& pool);

}  // namespace corvenna::simplify
