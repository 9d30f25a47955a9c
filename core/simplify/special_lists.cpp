#include "core/simplify/special_lists.hpp"

#include <memory>

#include "core/simplify/log_exp.hpp"
#include "core/simplify/noncomm.hpp"
#include "core/simplify/rules.hpp"
#include "core/simplify/rulesets.hpp"
#include "core/simplify/trig.hpp"

namespace corvenna::simplify {

namespace {

template <typename... Rules>
void append(RuleList& list) {
  (list.push_back(std::make_unique<Rules>()), ...);
}

DerivedResult run(ExprId expr, ExprPool& pool, const RuleList& rules) {
  return simplify_with(expr, pool, rules, SimplifyConfig{});
}

}  // namespace

RuleList trig_rules() {
  RuleList rules;
  rules.reserve(10);
  append<FlattenMul, FlattenAdd, SinNeg, CosNeg, TanExpand, SinSqPlusCosSq, SinDoubleAngle,
         CosDoubleAngle, SinAngleSub, CosAngleSub>(rules);
  return rules;
}

RuleList log_exp_rules() {
  RuleList rules;
  append<LogOfExp, ExpOfLog, LogOfProduct, LogOfPow>(rules);
  return rules;
}

RuleList log_exp_basic_rules() {
  RuleList rules;
  append<LogOfExp, ExpOfLog, LogOfPow>(rules);
  return rules;
}

RuleList pauli_rules() {
  RuleList rules;
  append<PauliAlgebra>(rules);
  return rules;
}

RuleList clifford_rules() {
  RuleList rules;
  append<CliffordOrthogonal>(rules);
  return rules;
}

RuleList pauli_simplify_rules() {
  RuleList rules = default_rules(SimplifyConfig{});
  append<PauliAlgebra>(rules);
  return rules;
}

RuleList clifford_simplify_rules() {
  RuleList rules = default_rules(SimplifyConfig{});
  append<CliffordOrthogonal>(rules);
  return rules;
}

RuleList limit_rewrite_rules() {
  RuleList rules = default_rules(SimplifyConfig{});
  append<ExpPow, CollectExp>(rules);
  return rules;
}

DerivedResult simplify_trig(ExprId expr, ExprPool& pool) {
  static const RuleList rules = trig_rules();
  return run(expr, pool, rules);
}

DerivedResult simplify_log_exp(ExprId expr, ExprPool& pool) {
  static const RuleList rules = log_exp_rules();
  return run(expr, pool, rules);
}

DerivedResult simplify_pauli(ExprId expr, ExprPool& pool) {
  static const RuleList rules = pauli_simplify_rules();
  return run(expr, pool, rules);
}

DerivedResult simplify_clifford_orthogonal(ExprId expr, ExprPool& pool) {
  static const RuleList rules = clifford_simplify_rules();
  return run(expr, pool, rules);
}

}  // namespace corvenna::simplify
