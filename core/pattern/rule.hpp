// corvenna/pattern: user rewrite rules built from patterns.
//
// A PatternRule rewrites a node that its left-hand side matches, at the node itself, into its
// right-hand side with the wildcards replaced by what they bound. Symbols whose names begin with
// a lowercase letter (core/pattern/wildcard.hpp) are wildcards on both sides. It is a
// SimplifyRule, so user rules run in the engine like any other rule:
//
//   PatternRule r = make_rule(f(a), g(a));              // a is a wildcard
//   RuleList rules = user_rules(std::span(&r, 1));
//   DerivedResult out = simplify_with(f(x) + f(y), pool, rules, SimplifyConfig{});   // g(x) + g(y)
//
// Unlike match_pattern (core/pattern/match.hpp), a rule's left-hand side matches sums and products
// operand by operand in stored order, with no rearrangement: a*b + a*c → a*(b + c) fires only when
// the subject's operands line up with the pattern's. The right-hand side is instantiated without
// any flattening or folding; the engine's other rules tidy it. A rule whose right-hand side comes
// out as the subject itself does not fire.
//
// Rules that undo each other at one node are cut off by the engine's per-node firing cap
// (kMaxFiringsPerNode) and then by the pass budget.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/pattern/match.hpp"
#include "core/simplify/engine.hpp"

namespace corvenna::pattern {

class PatternRule final : public simplify::SimplifyRule {
 public:
  // The name of every rule the system makes.
  static constexpr std::string_view kName = "pattern_rule";

  // `name` is logged in the rule's steps, which keep a view of it: it must live as long as the
  // steps (a string literal).
  PatternRule(std::string_view name, ExprId lhs_id, ExprId rhs_id) noexcept
      : lhs(lhs_id), rhs(rhs_id), name_(name) {}

  [[nodiscard]] std::string_view name() const noexcept override { return name_; }
  // Matches lhs at `expr` (match_rule_lhs) and instantiates rhs; fires when the result differs
  // from `expr`, with one step (name, expr, result, no side conditions).
  [[nodiscard]] std::optional<simplify::RuleRewrite> apply(ExprId expr,
                                                           ExprPool& pool) const override;

  ExprId lhs;
  ExprId rhs;

 private:
  std::string_view name_;
};

// The rule {"pattern_rule", lhs, rhs}. Any two expressions of one pool make a rule; its ids mean
// something only in that pool.
[[nodiscard]] PatternRule make_rule(ExprId lhs, ExprId rhs) noexcept;

// A rule list of one copy of every rule, in the given order (no default rule is added).
[[nodiscard]] simplify::RuleList user_rules(std::span<const PatternRule> rules);

// `lhs` matched at `subject` as a rule's left-hand side: wildcards always on, sums, products and
// function arguments in stored order (equal lengths, operand by operand), no depth limit.
[[nodiscard]] std::optional<Bindings> match_rule_lhs(ExprId lhs, ExprId subject, Bindings bindings,
                                                     const ExprPool& pool);
// Operand lists matched as match_rule_lhs matches the operands of sums and products.
[[nodiscard]] std::optional<Bindings> match_rule_args(std::span<const ExprId> patterns,
                                                      std::span<const ExprId> subjects,
                                                      Bindings bindings, const ExprPool& pool);

// The template with every wildcard replaced by its binding (an unbound wildcard stays the symbol
// itself); sums rebuilt with ids ascending, products through ExprPool::mul, powers and functions
// over their instantiated parts; every other node is kept as it is.
[[nodiscard]] ExprId instantiate_pattern(ExprId tmpl, const Bindings& bindings, ExprPool& pool);
// The same, arguments in another order.
[[nodiscard]] ExprId instantiate_pattern_with(const Bindings& bindings, ExprId tmpl,
                                              ExprPool& pool);

}  // namespace corvenna::pattern
