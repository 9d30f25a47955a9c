// corvenna/integrate/risch: the tower integration driver and the numeric check of its strategies'
// answers.
#include "core/integrate/risch/tower_integrate.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "core/base/cancel.hpp"
#include "core/base/stoppable_sort.hpp"
#include "core/calculus/diff.hpp"
#include "core/integrate/risch/exp_algebraic.hpp"
#include "core/integrate/risch/exp_case.hpp"
#include "core/integrate/risch/log_case.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/integrate/risch/radical_tower.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::RewriteStep;

namespace {

using TowerResult = std::expected<DerivedResult, IntegrationError>;

// The points of the check: the three of the strategies first, then six more, so that an answer
// whose derivative is undefined (NaN) at the first three is still compared somewhere.
constexpr double kCheckPoints[] = {0.55, 1.3, 2.1, 0.3719, 0.9137, 1.4231, 2.1719, 2.8123, 3.6411};
constexpr int kMinComparedPoints = 2;

std::string generators_message(const std::vector<TowerGenerator>& gens, const ExprPool& pool) {
  std::string list = "[";
  for (std::size_t i = 0; i < gens.size(); ++i) {
    if (i > 0) list += ", ";
    list += '"';
    for (char c : kernel::to_plain(gens[i].node, pool)) {
      if (c == '"' || c == '\\') list += '\\';
      list += c;
    }
    list += '"';
  }
  list += "]";
  return "Risch: generators " + list +
         " involve interactions not yet supported (see Bronstein, Symbolic Integration I, 2nd ed. "
         "(2005), sections 5.8–5.9 and chapter 8)";
}

TowerResult finished(ExprId value, std::vector<RewriteStep> steps, ExprPool& pool) {
  DerivedResult s = simplify::simplify(value, pool);
  steps.insert(steps.end(), std::make_move_iterator(s.steps.begin()),
               std::make_move_iterator(s.steps.end()));
  return DerivedResult{s.value, std::move(steps)};
}

// The sum integrated term by term: the rule table for terms outside the tower, the tower driver
// for the rest. Absent when f is no sum or a term fails.
std::optional<TowerResult> by_terms(ExprId f, ExprId x, ExprPool& pool,
                                    std::vector<RewriteStep>& steps, const Driver& driver) {
  const kernel::Add* s = pool.node(f).as<kernel::Add>();
  if (s == nullptr) return std::nullopt;
  const kernel::IdVec terms = s->args;  // the pool grows below
  kernel::IdVec values;
  for (ExprId term : terms) {
    if (!driver.needs_tower_integration(term, x, pool)) {
      std::vector<RewriteStep> own;
      auto r = driver.by_rules(term, x, pool, own);
      if (!r) return std::nullopt;
      steps.insert(steps.end(), own.begin(), own.end());
      values.push_back(*r);
    } else {
      auto r = tower_integrate(term, x, pool, driver);
      if (!r) return std::nullopt;
      steps.insert(steps.end(), r->steps.begin(), r->steps.end());
      values.push_back(r->value);
    }
  }
  ExprId sum;
  if (values.empty())
    sum = pool.integer_i64(0);
  else if (values.size() == 1)
    sum = values[0];
  else {
    cancel::sort(values.begin(), values.end());
    sum = pool.add(std::move(values));
  }
  return finished(sum, std::move(steps), pool);
}

// Every node the arguments of the generators reach through sums, products, powers and function
// applications: a generator whose node is among them lies inside another one's argument. One
// walk for all of them, so that a tower of many generators costs its size, not its square.
absl::flat_hash_set<ExprId> below_arguments(const std::vector<const TowerGenerator*>& gens,
                                            const ExprPool& pool) {
  absl::flat_hash_set<ExprId> seen;
  std::vector<ExprId> todo;
  for (const TowerGenerator* g : gens) todo.push_back(g->arg);
  while (!todo.empty()) {
    cancel::tick();
    const ExprId id = todo.back();
    todo.pop_back();
    if (!seen.insert(id).second) continue;
    const kernel::ExprNode& n = pool.node(id);
    if (!kernel::is_arith_kind(n.kind())) continue;
    for (std::size_t i = 0; i < kernel::child_count(n); ++i) todo.push_back(kernel::child_at(n, i));
  }
  return seen;
}

}  // namespace

TowerResult tower_integrate(ExprId f, ExprId x, ExprPool& pool, const Driver& driver) {
  for (auto strategy : {risch_radical_over_transcendental, try_exp_times_radical_over_tower,
                        risch_exp_of_algebraic, risch_radical_over_exp_subst}) {
    StrategyOutcome r = strategy(f, x, pool, driver);
    if (const DerivedResult* d = r.result()) return *d;
    if (const IntegrationError* e = r.error()) return std::unexpected(*e);
  }

  const std::vector<TowerGenerator> gens = tower_generators(f, x, pool);
  std::vector<const TowerGenerator*> exps, logs;
  for (const TowerGenerator& g : gens) (g.kind == GeneratorKind::Exp ? exps : logs).push_back(&g);
  std::vector<RewriteStep> steps;

  if (!exps.empty()) {
    const absl::flat_hash_set<ExprId> inner = below_arguments(exps, pool);
    const auto outer = std::find_if(exps.begin(), exps.end(), [&](const TowerGenerator* g) {
      return !inner.contains(g->node);
    });
    const TowerGenerator* top = outer != exps.end() ? *outer : exps.front();
    ExpTermResult r = integrate_exp_tower(f, *top, x, pool, steps, driver);
    if (r) return finished(*r, std::move(steps), pool);
    if (logs.empty() || r.error().kind != IntegrationError::Kind::NotImplemented)
      return std::unexpected(std::move(r.error()));
    if (std::optional<TowerResult> split = by_terms(f, x, pool, steps, driver))
      return std::move(*split);
  } else if (!logs.empty()) {
    auto r = integrate_log_tower(f, *logs.front(), x, pool, steps, driver);
    if (r) return finished(*r, std::move(steps), pool);
    return std::unexpected(std::move(r.error()));
  }
  return std::unexpected(IntegrationError::not_implemented(generators_message(gens, pool)));
}

bool tower_check_antiderivative(ExprId F, ExprId f, ExprId x, ExprPool& pool) {
  auto d = calculus::diff(pool, F, x);
  if (!d) return false;
  const ExprId dF = simplify::simplify(d->value, pool).value;
  int compared = 0;
  for (double p : kCheckPoints) {
    const std::optional<double> got = tower_eval_f64_at(dF, x, p, pool);
    const std::optional<double> want = tower_eval_f64_at(f, x, p, pool);
    if (!got || !want) return false;
    // NaN and infinities decide nothing: under √(eˣ − 10) every early point is NaN.
    if (!std::isfinite(*got) || !std::isfinite(*want)) continue;
    if (std::abs(*got - *want) > (std::abs(*want) + 1) * 1e-6) return false;
    ++compared;
  }
  return compared >= kMinComparedPoints;
}

std::optional<double> tower_eval_f64_at(ExprId e, ExprId x, double p, const ExprPool& pool) {
  return eval_f64_at(e, x, p, pool);
}

}  // namespace corvenna::integrate::risch
