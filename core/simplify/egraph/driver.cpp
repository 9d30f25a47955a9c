// The e-graph simplification driver: guard, program, engine run, extraction under a cost model,
// read-back, finishing passes.

#include <absl/container/flat_hash_map.h>

#include <cmath>
#include <expected>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/base/free_aside.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rulesets.hpp"
#include "pelloq/engine/egraph.hpp"
#include "pelloq/sort/i64.hpp"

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

// The constructor `name` of the bridge's datatype when the program declares it with `arity`
// arguments, the first of sort `first` (nullptr: any sort).
const pq::function::Function* constructor(const pq::engine::EGraph& engine, std::string_view name,
                                          std::size_t arity, const pq::util::InternedSymbol* first) {
  const pq::function::Function* f = engine.functions.find(pq::util::InternedSymbol::intern(name));
  if (f == nullptr || f->arity() != arity || !f->output_is_eq()) return nullptr;
  if (first != nullptr && f->schema.input[0]->name() != *first) return nullptr;
  return f;
}

// Whether the classes of the run refute any extraction from it. The rewrites are identities of
// finite values, and two of them are not identities everywhere: x * x^-1 -> 1 is false at 0, and
// 0 * x -> 0 where x is undefined. So a class holding two different integers (the run has proved
// a false equation, and by congruence any term equal to any other), and a class holding 0 under a
// negative integer power or a log (the input is undefined there, and x * x^-1 -> 1 may have
// answered for it), make the run worthless.
std::optional<EgraphRunFailure> refutation(pq::engine::EGraph& engine) {
  const pq::util::InternedSymbol i64 = pq::sort::I64Sort::sort_name();
  const pq::function::Function* num = constructor(engine, "Num", 1, &i64);
  if (num == nullptr) return std::nullopt;
  absl::flat_hash_map<std::uint64_t, std::int64_t> value_of;  // class -> the integer it holds
  for (const pq::function::Row& row : num->nodes.rows()) {
    cancel::tick();
    if (!row.input.live() || row.input.data.empty()) continue;
    const std::int64_t v = pq::sort::i64_of(row.input.data[0]);
    auto [it, fresh] = value_of.try_emplace(engine.unionfind.find(row.output.value.bits), v);
    if (!fresh && it->second != v) return EgraphRunFailure::contradiction;
  }
  const auto holds = [&](pq::ast::Value cls, auto&& test) {
    auto it = value_of.find(engine.unionfind.find(cls.bits));
    return it != value_of.end() && test(it->second);
  };
  const auto zero = [](std::int64_t v) { return v == 0; };
  const auto negative = [](std::int64_t v) { return v < 0; };
  if (const pq::function::Function* pow = constructor(engine, "Pow", 2, nullptr))
    for (const pq::function::Row& row : pow->nodes.rows()) {
      cancel::tick();
      if (row.input.live() && row.input.data.size() == 2 && holds(row.input.data[0], zero) &&
          holds(row.input.data[1], negative))
        return EgraphRunFailure::undefined;
    }
  if (const pq::function::Function* log = constructor(engine, "Log", 1, nullptr))
    for (const pq::function::Row& row : log->nodes.rows()) {
      cancel::tick();
      if (row.input.live() && !row.input.data.empty() && holds(row.input.data[0], zero))
        return EgraphRunFailure::undefined;
    }
  return std::nullopt;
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

std::expected<std::string, EgraphRunFailure> egraph_extract_text(std::string_view program,
                                                                 const cost::TermCost& model) {
  EngineHolder held;
  pq::engine::EGraph& engine = *held;
  const auto failed = std::unexpected(EgraphRunFailure::failed);
  if (!engine.parse_and_run_program(std::nullopt, program)) {
    // The program stops itself on a contradiction; its tables tell that from any other failure.
    if (refutation(engine) == EgraphRunFailure::contradiction)
      return std::unexpected(EgraphRunFailure::contradiction);
    return failed;
  }
  const pq::function::Function* bound =
      engine.functions.find(pq::util::InternedSymbol::intern(kEgraphRootName));
  if (bound == nullptr || bound->arity() != 0) return failed;
  std::optional<pq::ast::Value> root = bound->get({});
  if (!root || !bound->output_is_eq()) return failed;
  if (std::optional<EgraphRunFailure> why = refutation(engine)) return std::unexpected(*why);
  if (std::optional<std::string> text = extract_least(engine, *root, model)) return *text;
  return failed;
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
  if (std::optional<EgraphTerm> term = egraph_term(expr, pool)) {
    std::expected<std::string, EgraphRunFailure> extracted =
        egraph_extract_text(egraph_saturation_text(term->text, config, term->real_facts), model);
    // A refuted run proves nothing about the input, which comes back as it is.
    if (!extracted && extracted.error() != EgraphRunFailure::failed) return DerivedResult{expr, {}};
    if (extracted)
      if (std::optional<ExprId> read = egraph_parse_term(*extracted, pool, &term->symbols))
        candidate = *read;
  }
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
