// The logarithm and exponential rules.
#include "core/simplify/log_exp.hpp"

namespace corvenna::simplify {

using kernel::IdVec;

std::optional<RuleRewrite> LogOfExp::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> inner = pool.single_arg_of(expr, "log");
  if (!inner) return std::nullopt;
  const std::optional<ExprId> x = pool.single_arg_of(*inner, "exp");
  if (!x) return std::nullopt;
  return rule_fired(kName, expr, *x);
}

std::optional<RuleRewrite> ExpOfLog::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> inner = pool.single_arg_of(expr, "exp");
  if (!inner) return std::nullopt;
  const std::optional<ExprId> x = pool.single_arg_of(*inner, "log");
  if (!x) return std::nullopt;
  return rule_fired(kName, expr, *x);
}

std::optional<RuleRewrite> LogOfProduct::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> inner = pool.single_arg_of(expr, "log");
  if (!inner) return std::nullopt;
  const auto* m = pool.node(*inner).as<kernel::Mul>();
  if (m == nullptr || m->args.size() < 2) return std::nullopt;
  IdVec logs;
  logs.reserve(m->args.size());
  std::vector<SideCondition> conditions;
  conditions.reserve(m->args.size());
  for (ExprId f : m->args) {
    logs.push_back(pool.func("log", {f}));
    conditions.push_back(SideCondition::positive(f));
  }
  const ExprId out = pool.add(std::move(logs));
  if (out == expr) return std::nullopt;
  RuleSteps steps;
  steps.push_back(RewriteStep{kName, expr, out, std::move(conditions)});
  return RuleRewrite{out, std::move(steps)};
}

std::optional<RuleRewrite> LogOfPow::apply(ExprId expr, ExprPool& pool) const {
  const std::optional<ExprId> inner = pool.single_arg_of(expr, "log");
  if (!inner) return std::nullopt;
  const auto* p = pool.node(*inner).as<kernel::Pow>();
  if (p == nullptr) return std::nullopt;
  const ExprId e = p->exp;
  const ExprId log_b = pool.func("log", {p->base});
  return rule_fired(kName, expr, pool.mul({e, log_b}));
}

std::optional<RuleRewrite> ExpPow::apply(ExprId expr, ExprPool& pool) const {
  const auto* p = pool.node(expr).as<kernel::Pow>();
  if (p == nullptr || !pool.node(p->exp).is<kernel::Integer>()) return std::nullopt;
  const std::optional<ExprId> a = pool.single_arg_of(p->base, "exp");
  if (!a) return std::nullopt;
  const ExprId n = p->exp;
  return rule_fired(kName, expr, pool.func("exp", {pool.mul({n, *a})}));
}

std::optional<RuleRewrite> CollectExp::apply(ExprId expr, ExprPool& pool) const {
  const auto* m = pool.node(expr).as<kernel::Mul>();
  if (m == nullptr) return std::nullopt;
  IdVec exponents;
  IdVec others;
  for (ExprId f : m->args) {
    if (const std::optional<ExprId> a = pool.single_arg_of(f, "exp")) {
      exponents.push_back(*a);
    } else {
      others.push_back(f);
    }
  }
  if (exponents.size() < 2) return std::nullopt;
  const ExprId e = pool.func("exp", {pool.add(std::move(exponents))});
  if (others.empty()) return rule_fired(kName, expr, e);
  others.push_back(e);
  return rule_fired(kName, expr, pool.mul(std::move(others)));
}

}  // namespace corvenna::simplify
