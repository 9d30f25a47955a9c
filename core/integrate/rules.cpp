// corvenna/integrate: the table-driven elementary integrator.
//
// Sums and constant factors are taken apart on an explicit work list (no recursion, so nesting
// depth is harmless); each remaining term must match one table entry.
#include "core/integrate/rules.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/kernel/display.hpp"
#include "core/poly/qpoly.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace corvenna::integrate {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::NodeKind;

namespace {

struct RuleHit {
  std::string_view rule;
  ExprId integral;
};

// ∫ f for a term f that depends on var and has no constant factor left.
std::optional<RuleHit> table_entry(ExprId f, ExprId var, ExprPool& pool) {
  if (std::optional<poly::QPoly> p = poly::qpoly_from_expr(f, var, pool))
    return RuleHit{"integral_polynomial",
                   poly::qpoly_to_expr(poly::qpoly_antiderivative(*p), var, pool)};
  const kernel::ExprNode& n = pool.node(f);
  if (const kernel::Pow* pw = n.as<kernel::Pow>();
      pw != nullptr && pw->base == var && pool.is_minus_one(pw->exp))
    return RuleHit{"integral_reciprocal", pool.func("log", {var})};
  const kernel::Func* fn = n.as<kernel::Func>();
  if (fn == nullptr || fn->args.size() != 1) return std::nullopt;
  const std::optional<poly::QPoly> arg = poly::qpoly_from_expr(fn->args[0], var, pool);
  if (!arg || poly::qpoly_degree(*arg) != 1) return std::nullopt;
  const mpq_class inv_a = 1 / (*arg)[1];
  const auto scaled = [&](const mpq_class& c, ExprId g) {
    return pool.mul({poly::rational_to_expr(c, pool), g});
  };
  if (fn->name == "exp") return RuleHit{"integral_exp_linear", scaled(inv_a, f)};
  if (fn->name == "sin")
    return RuleHit{"integral_sin_linear", scaled(-inv_a, pool.func("cos", {fn->args[0]}))};
  if (fn->name == "cos")
    return RuleHit{"integral_cos_linear", scaled(inv_a, pool.func("sin", {fn->args[0]}))};
  return std::nullopt;
}

}  // namespace

std::expected<ExprId, IntegrationError> integrate_by_rules(
    ExprId e, ExprId var, ExprPool& pool, std::vector<kernel::RewriteStep>& steps) {
  const ExprId one = pool.integer_i64(1);
  // (term, constant factor collected above it)
  std::vector<std::pair<ExprId, ExprId>> work{{e, one}};
  kernel::IdVec parts;
  while (!work.empty()) {
    auto [term, outer] = work.back();
    work.pop_back();
    // A whole polynomial is one step, not one per monomial.
    if (std::optional<poly::QPoly> p = poly::qpoly_from_expr(term, var, pool)) {
      const ExprId after = poly::mul_by_coeff(
          outer, poly::qpoly_to_expr(poly::qpoly_antiderivative(*p), var, pool), pool);
      steps.push_back(kernel::RewriteStep{
          "integral_polynomial", poly::mul_by_coeff(outer, term, pool), after, {}});
      parts.push_back(after);
      continue;
    }
    if (const kernel::Add* a = pool.node(term).as<kernel::Add>()) {
      for (auto it = a->args.rbegin(); it != a->args.rend(); ++it) work.emplace_back(*it, outer);
      continue;
    }
    auto [c, f] = poly::split_free_factor(term, var, pool);
    const ExprId coeff = pool.is_one(outer) ? c : poly::mul_by_coeff(c, outer, pool);
    if (pool.node(f).kind() == NodeKind::Add) {
      work.emplace_back(f, coeff);
      continue;
    }
    std::optional<RuleHit> hit = pool.is_one(f)
                                     ? std::optional<RuleHit>(RuleHit{"integral_constant", var})
                                     : table_entry(f, var, pool);
    if (!hit)
      return std::unexpected(IntegrationError::not_implemented(
          fmt::format("no integration rule for {}", kernel::to_plain(term, pool))));
    const ExprId before = poly::mul_by_coeff(coeff, f, pool);
    const ExprId after = poly::mul_by_coeff(coeff, hit->integral, pool);
    steps.push_back(kernel::RewriteStep{hit->rule, before, after, {}});
    parts.push_back(after);
  }
  if (parts.empty()) return pool.integer_i64(0);
  if (parts.size() == 1) return parts[0];
  const ExprId sum = pool.add(std::move(parts));
  steps.push_back(kernel::RewriteStep{"integral_sum", e, sum, {}});
  return sum;
}

}  // namespace corvenna::integrate
