// corvenna/kernel: the derivation log shared by every algorithm.
//
// An algorithm reports how it reached its answer as RewriteSteps (one per applied rule), each with
// the SideConditions under which it holds; a DerivedResult pairs an answer with its steps. The
// texts here are the derivation text users see ("step 1: power_rule applied to x^2 → (2 * x)").
//
//   DerivedResult r{after, {RewriteStep{"power_rule", before, after}}};
//   std::string text = fmt_step_log(r, pool);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

class ExprPool;

// An assumption under which a step is valid.
struct SideCondition {
  enum class Kind : std::uint8_t { NonZero = 0, Positive, InDomain };

  Kind kind = Kind::NonZero;
  ExprId expr;
  Domain domain = Domain::Real;  // meaningful for InDomain only

  static SideCondition non_zero(ExprId e) noexcept { return {Kind::NonZero, e, Domain::Real}; }
  static SideCondition positive(ExprId e) noexcept { return {Kind::Positive, e, Domain::Real}; }
  static SideCondition in_domain(ExprId e, Domain d) noexcept { return {Kind::InDomain, e, d}; }

  friend bool operator==(const SideCondition& a, const SideCondition& b) noexcept {
    return a.kind == b.kind && a.expr == b.expr &&
           (a.kind != Kind::InDomain || a.domain == b.domain);
  }

  // "{} ≠ 0", "{} > 0" or "{} ∈ {}" with the plain text of the expression (and the domain name).
  std::string display(const ExprPool& pool) const;
  // Pool-free: "nonzero(ExprId(3))", "positive(ExprId(3))", "in_domain(ExprId(3), Positive)".
  std::string display_tagged() const;
};

// One applied rule. `rule` is a fixed snake_case text with static storage ("power_rule"); `before`
// and `after` are the rewritten sub-expression, in the pool of the computation.
struct RewriteStep {
  std::string_view rule;
  ExprId before;
  ExprId after;
  std::vector<SideCondition> side_conditions;

  friend bool operator==(const RewriteStep&, const RewriteStep&) = default;
};

// A one-step log of a rule that fired without side conditions.
inline std::vector<RewriteStep> one_step(std::string_view rule, ExprId before, ExprId after) {
  std::vector<RewriteStep> v;
  v.push_back(RewriteStep{rule, before, after, {}});
  return v;
}

// An answer with the steps, in application order, that produced it (empty: no rewriting).
struct DerivedResult {
  ExprId value;
  std::vector<RewriteStep> steps;
};

// The derivation text: "(no steps)" for none; otherwise one line per step,
// "step {n}: {rule} applied to {before} → {after}" followed by "  [{condition}]" per side
// condition; lines joined by "\n" with none after the last.
std::string step_log_text(std::span<const RewriteStep> steps, const ExprPool& pool);
void write_step_log(std::string& out, std::span<const RewriteStep> steps, const ExprPool& pool);
// The derivation text of a result's steps.
inline std::string fmt_step_log(const DerivedResult& r, const ExprPool& pool) {
  return step_log_text(r.steps, pool);
}

// Each condition's display text, in order (for the Python frame).
std::vector<std::string> side_condition_texts(std::span<const SideCondition> conds,
                                              const ExprPool& pool);

// Pool-free compact form: "(no steps)" or lines "step {n}: {rule} (ExprId(a) → ExprId(b))";
// side conditions are not shown.
std::string step_log_compact(std::span<const RewriteStep> steps);

}  // namespace corvenna::kernel
