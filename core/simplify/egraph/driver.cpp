// The e-graph simplification driver: guard, program, engine run, extraction under a cost model,
// read-back, finishing passes.

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/free_aside.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rulesets.hpp"
#include "pelloq/engine/egraph.hpp"

namespace corvenna::simplify::egraph {

namespace {

namespace pq = pelloq;

// Primitive values (the integers of Num, the strings of Var) are written by their sorts, which
// ask an extractor only for the elements of containers; the term language has none.
class NoContainers final : public pq::sort::Extractor {
 public:
  std::optional<pq::sort::CostTerm> find_best(pq::ast::Value, pq::sort::TermDag&,
                                              const pq::core::SortRef&) override {
    return std::nullopt;
  }
};

// A lower cost wins; a NaN cost loses to any number.
bool cheaper(double cost, double than) {
  return cost < than || (std::isnan(than) && !std::isnan(cost));
}

// The least-cost term of the class of `root` under `model`, as program text. The best entry of
// every class is found by passes over the live, not subsumed rows of the extractable
// constructors until a pass changes nothing; an entry changes only on a strictly lower cost, so
// ties go to the node met first. Arguments of a primitive sort are the node's payload, not
// children, so Num and Var are the leaves the models see. Every model here costs a node more
// than each of its children, which settles every class within as many passes as there are
// classes; the row count bounds the passes for any other model.
std::optional<std::string> extract_least(pq::engine::EGraph& engine, pq::ast::Value root,
                                         const cost::TermCost& model) {
  struct Best {
    double cost;
    pq::termdag::TermId term;
  };
  absl::flat_hash_map<std::uint64_t, Best> best;
  pq::termdag::TermDag dag;
  NoContainers no_containers;
  std::vector<double> child_costs;
  std::vector<pq::termdag::TermId> child_terms;
  const std::size_t max_passes = engine.database_size() + 1;
  for (std::size_t pass = 0; pass < max_passes; ++pass) {
    bool changed = false;
    for (const auto& [name, f] : engine.functions) {
      if (f.decl.unextractable || !f.output_is_eq()) continue;
      for (const pq::function::Row& row : f.nodes.rows()) {
        cancel::tick();
        if (!row.input.live() || row.output.subsumed) continue;
        child_costs.clear();
        child_terms.clear();
        bool usable = true;
        for (std::size_t c = 0; c < f.arity() && c < row.input.data.size(); ++c) {
          const pq::core::SortRef& sort = f.schema.input[c];
          const pq::ast::Value v = row.input.data[c];
          if (sort->is_eq_sort()) {
            auto it = best.find(engine.unionfind.find(v.bits));
            if (it == best.end()) {
              usable = false;
              break;
            }
            child_costs.push_back(it->second.cost);
            child_terms.push_back(it->second.term);
          } else if (auto leaf = sort->extract_term(engine, v, no_containers, dag)) {
            child_terms.push_back(leaf->term);
          } else {
            usable = false;
            break;
          }
        }
        if (!usable) continue;
        const double c = model.cost(name.str(), child_costs);
        const std::uint64_t cls = engine.unionfind.find(row.output.value.bits);
        auto [it, fresh] = best.try_emplace(cls, Best{c, 0});
        if (!fresh && !cheaper(c, it->second.cost)) continue;
        it->second = Best{c, dag.app(name, std::span<const pq::termdag::TermId>(child_terms))};
        changed = true;
      }
    }
    if (!changed) break;
  }
  auto it = best.find(engine.unionfind.find(root.bits));
  if (it == best.end()) return std::nullopt;
  return dag.to_string(it->second.term);
}

// The term extracted for `term` under `model`, read back; nothing when the run, the extraction
// or the read-back fails.
std::optional<ExprId> run_engine(const EgraphTerm& term, ExprPool& pool, const EgraphConfig& config,
                                 const cost::TermCost& model) {
  std::optional<std::string> extracted =
      egraph_extract_text(egraph_saturation_text(term.text, config), model);
  if (!extracted) return std::nullopt;
  return egraph_parse_term(*extracted, pool, &term.symbols);
}

// Owns the engine of one call and frees it aside (core/base/free_aside.hpp), on return and on a
// stop alike: the tables of a large input take a tenth of a second to free. An engine holds its
// own tables, sorts and symbols' ids, nothing another engine shares.
class EngineHolder {
 public:
  EngineHolder()
      : engine_(std::make_unique<pq::engine::EGraph>(
            // The program's names come from users, so the engine may open no file.
            pq::engine::EngineOptions{.file_access = false})) {}
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;
  ~EngineHolder() { memory::free_aside(std::move(engine_)); }
  pq::engine::EGraph& operator*() const noexcept { return *engine_; }

 private:
  std::unique_ptr<pq::engine::EGraph> engine_;
};

}  // namespace

std::optional<std::string> egraph_extract_text(std::string_view program,
                                               const cost::TermCost& model) {
  EngineHolder held;
  pq::engine::EGraph& engine = *held;
  if (!engine.parse_and_run_program(std::nullopt, program)) return std::nullopt;
  const pq::function::Function* bound =
      engine.functions.find(pq::util::InternedSymbol::intern(kEgraphRootName));
  if (bound == nullptr || bound->arity() != 0) return std::nullopt;
  std::optional<pq::ast::Value> root = bound->get({});
  if (!root || !bound->output_is_eq()) return std::nullopt;
  return extract_least(engine, *root, model);
}

DerivedResult egraph_simplify_with(ExprId expr, ExprPool& pool, const EgraphConfig& config,
                                   const cost::TermCost& model) {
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
    if (std::optional<ExprId> read = run_engine(*term, pool, config, model)) candidate = *read;
  ExprId result = egraph_fold_powers(candidate, pool);
  result = egraph_regroup_pass(result, pool);
  result = egraph_basic_rules_pass(result, pool);
  DerivedResult r{result, {}};
  if (result != expr) r.steps.push_back(kernel::RewriteStep{"egraph_simplify", expr, result, {}});
  return r;
}

DerivedResult egraph_simplify(ExprId expr, ExprPool& pool, const EgraphConfig& config) {
  return egraph_simplify_with(expr, pool, config, cost::TermSizeCost{});
}

DerivedResult egraph_simplify_default(ExprId expr, ExprPool& pool) {
  return egraph_simplify(expr, pool, EgraphConfig{});
}

}  // namespace corvenna::simplify::egraph
