#include "core/simplify/rulesets.hpp"

#include <memory>

#include "core/kernel/walk.hpp"
#include "core/simplify/rules.hpp"

namespace corvenna::simplify {

namespace {

constexpr std::size_t kBatchPasses = 100;

}  // namespace

RuleList default_rules(const SimplifyConfig& config) {
  RuleList rules;
  rules.reserve(13);
  rules.push_back(std::make_unique<FlattenMul>());
  rules.push_back(std::make_unique<FlattenAdd>());
  rules.push_back(std::make_unique<MulZero>());
  rules.push_back(std::make_unique<AddZero>());
  rules.push_back(std::make_unique<MulOne>());
  rules.push_back(std::make_unique<PowZero>());
  rules.push_back(std::make_unique<PowOne>());
  rules.push_back(std::make_unique<ConstFold>());
  rules.push_back(std::make_unique<SqrtInteger>());
  rules.push_back(std::make_unique<SubSelf>());
  rules.push_back(std::make_unique<CollectMulFactors>());
  rules.push_back(std::make_unique<CanonicalOrder>());
  if (config.expand) rules.push_back(std::make_unique<ExpandMul>());
  return rules;
}

RuleList plain_default_rules() { return default_rules(SimplifyConfig{}); }

const RuleList& default_rule_list() {
  static const RuleList rules = default_rules(SimplifyConfig{});
  return rules;
}

const RuleList& expanded_rule_list() {
  static const RuleList rules = [] {
    SimplifyConfig config;
    config.expand = true;
    return default_rules(config);
  }();
  return rules;
}

bool settled_atom(const ExprPool& pool, ExprId id) {
  static const KindMask rule_kinds = [] {
    KindMask m = 0;
    for (const auto& rule : default_rule_list()) m |= rule->kinds();
    return m;
  }();
  const kernel::NodeKind k = pool.kind(id);
  return !kernel::has_operands(k) && (rule_kinds & kind_bit(k)) == 0;
}

DerivedResult simplify(ExprId expr, ExprPool& pool) {
  return simplify_with(expr, pool, default_rule_list(), SimplifyConfig{});
}

DerivedResult simplify(ExprId expr, ExprPool& pool, FixpointMemo& memo,
                       std::vector<RewriteStep> earlier) {
  return simplify_with(expr, pool, default_rule_list(), SimplifyConfig{}, memo, std::move(earlier));
}

DerivedResult simplify_expanded(ExprId expr, ExprPool& pool) {
  return simplify_with(expr, pool, expanded_rule_list(), SimplifyConfig{});
}

std::vector<DerivedResult> simplify_batch(std::span<const ExprId> exprs, ExprPool& pool) {
  const RuleList& rules = default_rule_list();
  std::vector<DerivedResult> out;
  out.reserve(exprs.size());
  for (ExprId e : exprs) out.push_back(DerivedResult{e, {}});
  std::vector<unsigned char> converged(exprs.size(), 0);

  PassWalker walker(pool, rules);
  for (std::size_t pass = 0; pass < kBatchPasses; ++pass) {
    walker.begin_pass();
    bool changed = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (converged[i] != 0) continue;
      const ExprId value = walker.simplify_node(out[i].value, out[i].steps);
      if (value == out[i].value) {
        converged[i] = 1;
      } else {
        out[i].value = value;
        changed = true;
      }
    }
    if (!changed) break;
  }
  return out;
}

}  // namespace corvenna::simplify
