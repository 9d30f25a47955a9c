/*
 * Finds least-cost terms by repeated passes over the function tables, and answers queries from the
 * result. Constructing an Extractor does the whole computation, after which find_best is a lookup
 * for equality sorts and a call into the sort for others. The free functions each scan tables
 * themselves or build a new Extractor, so none of them reuses earlier costs. Results are term ids,
 * meaningful only with the dag that was passed in.
 */
#include "pelloq/extract/extract.hpp"

#include <string>

#include <fmt/format.h>

#include "pelloq/sort/value.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::extract {
namespace log = util::log;

// ctors_ has to be filled before the first pass, because pass() visits just those positions. Terms
// go into dag during construction, so later find_best calls must be given the same dag.
Extractor::Extractor(sort::EGraph& egraph, const function::FunctionMap& functions,
                     unionfind::UnionFind& uf, termdag::TermDag& dag)
    : egraph_(egraph), functions_(functions), uf_(uf) {
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    if (!functions_.at_index(i).second.decl.unextractable) ctors_.push_back(i);
  }
  if (log::enabled(log::Level::Debug, log::kTargetExtract)) {
    std::string names = "[";
    for (std::size_t k = 0; k < ctors_.size(); ++k) {
      if (k > 0) names += ", ";
      names += functions_.at_index(ctors_[k]).first.str();
    }
    names += "]";
    log::debug(log::kTargetExtract, "Extracting from ctors: {}", names);
  }
  // Repeats because a row may come before the rows its children need. Say F takes a child of class
  // y, A produces y, both cost 1 and F is declared first: pass one skips F and gives y cost 1,
  // pass two gives F's class cost 2, pass three changes nothing and ends the loop.
  while (pass(dag)) {
  }
}

// The value is reduced to its root first, so one that has since been merged into another class
// still finds its entry. The entry is returned as a copy. Other sorts receive this extractor,
// through which they can ask for the terms of values they contain; during a pass they see the
// costs found so far.
std::optional<CostTerm> Extractor::find_best(Value value, sort::TermDag& dag, const SortRef& sort) {
  if (sort->is_eq_sort()) {
    const CostTerm* best = best_by_class_.find(uf_.find(value.bits));
    return best ? std::optional<CostTerm>(*best) : std::nullopt;
  }
  return sort->extract_term(egraph_, value, *this, dag);
}

bool Extractor::pass(termdag::TermDag& dag) {
  bool changed = false;
  for (std::size_t pos : ctors_) {
    const auto& [name, f] = functions_.at_index(pos);
    // An output that is not of an equality sort has no class, so such rows cannot be nodes of one.
    if (!f.output_is_eq()) continue;
    const Cost base = f.decl.cost.value_or(1);
    const std::size_t n = f.arity();
    for (const function::Row& row : f.nodes.rows()) {
      if (!row.input.live() || row.output.subsumed) continue;
      Cost cost = base;
      children_.clear();
      bool usable = true;
      for (std::size_t c = 0; c < n && c < row.input.data.size(); ++c) {
        std::optional<CostTerm> child = find_best(row.input.data[c], dag, f.schema.input[c]);
        // A child without a term yet rules the row out for this pass only; a later pass tries it
        // again.
        if (!child) {
          usable = false;
          break;
        }
        children_.push_back(child->term);
        // With a base of 1 and children costing 2 and 3 the row costs 6. Saturating matters
        // because a sum that wrapped round would make a huge term look cheapest.
        cost = sort::saturating_add(cost, child->cost);
      }
      if (!usable) continue;
      const std::uint64_t id = uf_.find(row.output.value.bits);
      // The term is added with dag.app only when the row wins, so a row that is no cheaper creates
      // no application node here.
      CostTerm* entry = best_by_class_.find(id);
      if (entry == nullptr) {
        best_by_class_.insert_or_assign(
            id, CostTerm{cost, dag.app(name, std::span<const TermId>(children_))});
        changed = true;
      } else if (entry->cost > cost) {
        *entry = CostTerm{cost, dag.app(name, std::span<const TermId>(children_))};
        changed = true;
      }
    }
  }
  return changed;
}

namespace {

void log_failure(Extractor& ex, const function::FunctionMap& functions, unionfind::UnionFind& uf,
                 Value value, termdag::TermDag& dag) {
  // The scan below visits every row of every function, so it is skipped when nobody would see the
  // output.
  if (!log::enabled(log::Level::Error, log::kTargetExtract)) return;
  log::record(log::Level::Error, log::kTargetExtract, "No cost for {}", sort::value_debug(value));
  for (const auto& [name, f] : functions) {
    for (const function::Row& row : f.nodes.rows()) {
      if (!row.input.live() || row.output.subsumed || row.output.value != value) continue;
      log::record(log::Level::Error, log::kTargetExtract, "Found unextractable function: {}", name);
      std::string inputs = "[";
      std::string bests = "[";
      for (std::size_t c = 0; c < row.input.data.size(); ++c) {
        if (c > 0) {
          inputs += ", ";
          bests += ", ";
        }
        inputs += sort::value_debug(row.input.data[c]);
        const SortRef& s = f.schema.input[c];
        // Only inputs of equality sorts are looked up. For an input of another sort None means
        // that it was not looked up, not that it lacks a term.
        const CostTerm* best =
            s->is_eq_sort() ? ex.best_by_class().find(uf.find(row.input.data[c].bits)) : nullptr;
        bests +=
            best ? fmt::format("Some(({}, {}))", best->cost, dag.to_string(best->term)) : "None";
      }
      log::record(log::Level::Error, log::kTargetExtract, "Inputs: {}", inputs + "]");
      log::record(log::Level::Error, log::kTargetExtract, "{}", bests + "]");
    }
  }
}

}  // namespace

// Runs the full cost computation on each call; a caller with many values does better to keep one
// Extractor and call find_best, as print_function_rows does.
std::expected<CostTerm, Value> extract_best(sort::EGraph& egraph,
                                            const function::FunctionMap& functions,
                                            unionfind::UnionFind& uf, Value value,
                                            termdag::TermDag& dag, const SortRef& sort) {
  Extractor ex(egraph, functions, uf, dag);
  if (std::optional<CostTerm> best = ex.find_best(value, dag, sort)) return *best;
  log_failure(ex, functions, uf, value, dag);
  return std::unexpected(value);
}

// Applies the same row filters as pass() but ignores the children, so true means that pass() had
// no candidate row for the class. A value of any other sort gives false.
bool class_emptied(const function::FunctionMap& functions, unionfind::UnionFind& uf, Value value,
                   const SortRef& sort) {
  if (!sort->is_eq_sort()) return false;
  const std::uint64_t cls = uf.find(value.bits);
  for (const auto& [name, f] : functions) {
    if (f.decl.unextractable || !f.output_is_eq()) continue;
    for (const function::Row& row : f.nodes.rows()) {
      if (row.input.live() && !row.output.subsumed && uf.find(row.output.value.bits) == cls)
        return false;
    }
  }
  return true;
}

std::vector<TermId> extract_variants(sort::EGraph& egraph, const function::FunctionMap& functions,
                                     unionfind::UnionFind& uf, const SortRef& sort, Value value,
                                     std::size_t limit, termdag::TermDag& dag) {
  std::vector<TermId> out;
  const util::InternedSymbol sort_name = sort->name();
  // Rows are matched by comparing their stored output with this canonical value directly, without
  // another root lookup.
  const Value target = egraph.find_value(*sort, value);
  Extractor ex(egraph, functions, uf, dag);
  // A limit of 0 must return here: the size test after each push would never equal 0, and all
  // variants would be returned.
  if (limit == 0) return out;
  std::vector<TermId> children;
  for (std::size_t pos : ex.ctors()) {
    const auto& [name, f] = functions.at_index(pos);
    if (!f.output_is_eq() || f.schema.output->name() != sort_name) continue;
    for (const function::Row& row : f.nodes.rows()) {
      if (!row.input.live() || row.output.subsumed || row.output.value != target) continue;
      children.clear();
      bool usable = true;
      for (std::size_t c = 0; c < f.arity() && c < row.input.data.size(); ++c) {
        std::optional<CostTerm> child = ex.find_best(row.input.data[c], dag, f.schema.input[c]);
        // The row is left out instead of failing the call, so the result may hold fewer terms than
        // limit, or none.
        if (!child) {
          usable = false;
          break;
        }
        children.push_back(child->term);
      }
      if (!usable) continue;
      out.push_back(dag.app(name, std::span<const TermId>(children)));
      if (out.size() == limit) return out;
    }
  }
  return out;
}

}  // namespace pelloq::extract
