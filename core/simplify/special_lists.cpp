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

// simplify_with under the default configuration over the list of `Build`, built once.
template <RuleList (*Build)()>
DerivedResult run_built_once(ExprId expr, ExprPool& pool) {
  static const RuleList rules = Build();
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
  return run_built_once<trig_rules>(expr, pool);
}

DerivedResult simplify_log_exp(ExprId expr, ExprPool& pool) {
  return run_built_once<log_exp_rules>(expr, pool);
}

DerivedResult simplify_pauli(ExprId expr, ExprPool& pool) {
  return run_built_once<pauli_simplify_rules>(expr, pool);
}

DerivedResult simplify_clifford_orthogonal(ExprId expr, ExprPool& pool) {
  return run_built_once<clifford_simplify_rules>(expr, pool);
}

}  // namespace corvenna::simplify
