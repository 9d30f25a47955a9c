// The e-graph simplification driver: guard, program, engine run, read-back, finishing passes.
#include <string>

#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rulesets.hpp"
#include "pelloq/engine/egraph.hpp"

namespace corvenna::simplify::egraph {

namespace {

// The term the engine extracts for `term`, read back; nothing when the run or the read-back fails.
std::optional<ExprId> run_engine(const EgraphTerm& term, ExprPool& pool,
                                 const EgraphConfig& config) {
  const std::string program = egraph_program_text(term.text, config);
  std::optional<std::string> extracted;
  {
    // The program's names come from users, so the engine may open no file.
    pelloq::engine::EGraph engine(pelloq::engine::EngineOptions{.file_access = false});
    auto out = engine.parse_and_run_program(std::nullopt, program);
    if (!out || out->empty()) return std::nullopt;
    extracted = std::move(out->back());
  }
  return egraph_parse_term(*extracted, pool, &term.symbols);
}

}  // namespace

DerivedResult egraph_simplify(ExprId expr, ExprPool& pool, const EgraphConfig& config) {
  if (pool.has_noncommutative(expr)) return simplify::simplify(expr, pool);
  if (config.node_limit) {
    absl::flat_hash_set<ExprId> seen;
    egraph_count_nodes(expr, pool, seen);
    if (seen.size() > *config.node_limit)
      return DerivedResult{expr,
                           {kernel::RewriteStep{"egraph_node_limit_exceeded", expr, expr, {}}}};
  }
  ExprId candidate = expr;
  if (std::optional<EgraphTerm> term = egraph_term(expr, pool))
    if (std::optional<ExprId> read = run_engine(*term, pool, config)) candidate = *read;
  ExprId result = egraph_fold_powers(candidate, pool);
  result = egraph_regroup_pass(result, pool);
  result = egraph_basic_rules_pass(result, pool);
  DerivedResult r{result, {}};
  if (result != expr) r.steps.push_back(kernel::RewriteStep{"egraph_simplify", expr, result, {}});
  return r;
}

DerivedResult egraph_simplify_default(ExprId expr, ExprPool& pool) {
  return egraph_simplify(expr, pool, EgraphConfig{});
}

DerivedResult egraph_simplify_with(ExprId expr, ExprPool& pool, const EgraphConfig& config) {
  return egraph_simplify(expr, pool, config);
}

}  // namespace corvenna::simplify::egraph
