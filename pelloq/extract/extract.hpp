// pelloq/extract: least-cost terms of e-classes.
//
// Every live, not subsumed row of an extractable function whose output sort is an equality sort
// is a candidate node for the class of its output. A node costs its function's :cost (1 when none
// was declared) plus the costs of its children: the best cost of a child's class, or for a child
// of another sort what that sort's extract_term says. The Extractor computes the best (cost, term)
// of every class by passes over all candidate rows until a pass changes nothing; an entry only
// changes on a strictly lower cost, so ties go to the node met first (pass, then declaration
// order of the functions, then row order). Costs add saturating.
//
//   termdag::TermDag dag;
//   auto best = extract_best(engine, functions, uf, value, dag, sort);
//   if (best) dag.to_string(best->term);
//
// Extraction changes nothing in the engine except that finding roots shortens union-find paths.
#pragma once

#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "pelloq/function/function.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/termdag/term_dag.hpp"
#include "pelloq/unionfind/union_find.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::extract {

using ast::Value;
using core::SortRef;
using sort::Cost;
using sort::CostTerm;
using termdag::TermId;

class Extractor final : public sort::Extractor {
 public:
  // Extractor::new: runs the cost fixpoint over `functions`, writing the best terms into `dag`.
  // `egraph` is what the sorts' extract_term receive; `uf` is its union-find.
  Extractor(sort::EGraph& egraph, const function::FunctionMap& functions, unionfind::UnionFind& uf,
            termdag::TermDag& dag);

  // The best (cost, term) of `value`: for an equality sort, the entry of its root's class; for any
  // other sort, that sort's extract_term. None when there is no term.
  [[nodiscard]] std::optional<CostTerm> find_best(Value value, sort::TermDag& dag,
                                                  const SortRef& sort) override;

  // The best entry of every class that has one, by root id, in the order the classes got one.
  [[nodiscard]] const util::InsertionOrderedMap<std::uint64_t, CostTerm>& best_by_class()
      const noexcept {
    return best_by_class_;
  }
  // Positions in `functions` of the functions not declared :unextractable, in order.
  [[nodiscard]] const std::vector<std::size_t>& ctors() const noexcept { return ctors_; }

 private:
  // One pass over every candidate row; true when an entry changed.
  bool pass(termdag::TermDag& dag);

  sort::EGraph& egraph_;
  const function::FunctionMap& functions_;
  unionfind::UnionFind& uf_;
  util::InsertionOrderedMap<std::uint64_t, CostTerm> best_by_class_;
  std::vector<std::size_t> ctors_;
  std::vector<TermId> children_;  // scratch of pass()
};

// extract_best: the best (cost, term) of `value` of `sort`, or, after logging the diagnostics,
// the value itself as the error (the engine reports it as an extraction failure).
[[nodiscard]] std::expected<CostTerm, Value> extract_best(sort::EGraph& egraph,
                                                          const function::FunctionMap& functions,
                                                          unionfind::UnionFind& uf, Value value,
                                                          termdag::TermDag& dag,
                                                          const SortRef& sort);

// Whether `value`, of an equality sort, has a class without any live, not subsumed row of an
// extractable function, so that no term can exist for it whatever its children: the cause an
// extraction failure names.
[[nodiscard]] bool class_emptied(const function::FunctionMap& functions, unionfind::UnionFind& uf,
                                 Value value, const SortRef& sort);

// extract_variants: up to `limit` terms of the class of `value`, one per live, not subsumed row
// whose output is that class, in declaration order of the functions and then row order; each row
// written with the best terms of its children. A row with a child that has no term is skipped.
[[nodiscard]] std::vector<TermId> extract_variants(sort::EGraph& egraph,
                                                   const function::FunctionMap& functions,
                                                   unionfind::UnionFind& uf, const SortRef& sort,
                                                   Value value, std::size_t limit,
                                                   termdag::TermDag& dag);

// What the most recent extraction action found.
struct ExtractReport {
  struct Best {
    termdag::TermDag termdag;
    Cost cost = 0;
    TermId term = 0;
  };
  struct Variants {
    termdag::TermDag termdag;
    std::vector<TermId> terms;
  };
  std::variant<Best, Variants> node;
};

}  // namespace pelloq::extract
