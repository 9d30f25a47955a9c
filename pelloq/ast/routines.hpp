// pelloq/ast: small routines the sort layer, the type checker, the engine and the command-line
// program use.
//
// Each is a plain function over the shared types; none keeps state. Those that touch a later
// layer's types (the registry, the extractor, the term DAG, table rows) are templates over them,
// with the operations they call named below, so this layer builds and tests on its own:
//   sort lookup   lookup(InternedSymbol) -> pointer-like (a SortRef* or optional<SortRef>) that
//                 is false when the name is not a registered sort;
//   extractor     ex.find_best(Value, TermDag&, const SortRef&) -> optional<pair<uint64_t, Term>>;
//   table row     a pair-like (input, output) with input.stale_at (all ones while live),
//                 output.value (Value) and output.subsumed (bool).
// Every cost sum here saturates at 2^64 - 1 (sum_counts_per_entry alone wraps, as the join's
// debug record always did).
#pragma once

#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/query.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::ast {

[[nodiscard]] constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// ---------------------------------------------------------------------------------------------
// For the value sorts and primitives

// apply of "!=": the unit value (word 0) when the first two words differ, nothing when they are
// equal; later values are ignored. Fewer than two values stops ("index out of range").
[[nodiscard]] inline std::optional<Value> not_equal_apply(std::span<const Value> values) {
  if (values.size() < 2) util::fatal("index out of range");
  if (values[0] != values[1]) return Value{0};
  return std::nullopt;
}

// Why a list of sort names did not resolve.
struct SortNameError {
  enum class Kind : std::uint8_t {
    UndefinedSort,  // `name` is not a registered sort; reported at `span`
    NotASortName,   // "function sort must be called with list of input sorts"
  };
  Kind kind;
  InternedSymbol name;
  Span span;

  // UndefinedSort: "{span}\nUndefined sort {name}" (the type checker's UndefinedSort text);
  // NotASortName: its fixed text.
  [[nodiscard]] std::string message() const {
    if (kind == Kind::NotASortName) return "function sort must be called with list of input sorts";
    return fmt::format("{}\nUndefined sort {}", fmt_span(span), name);
  }
};

// The input sorts of a function-sort declaration "(UnstableFn (A B ...) Out)": the first list
// parses as a call, head A and argument expressions B ...; each is looked up in order and the
// first problem ends the work (an undefined name before a later element that is not a name is
// reported as undefined).
template <class SortRef, class Lookup>
[[nodiscard]] std::expected<std::vector<SortRef>, SortNameError> resolve_fn_input_sorts(
    InternedSymbol head, std::span<const Expr> args, Lookup&& lookup, const Span& span) {
  std::vector<SortRef> out;
  out.reserve(args.size() + 1);
  auto add = [&](InternedSymbol name) -> bool {
    auto found = lookup(name);
    if (!found) return false;
    out.push_back(*found);
    return true;
  };
  if (!add(head))
    return std::unexpected(SortNameError{SortNameError::Kind::UndefinedSort, head, span});
  for (const Expr& a : args) {
    const Expr::Var* v = a.as_var();
    if (v == nullptr)
      return std::unexpected(SortNameError{SortNameError::Kind::NotASortName, {}, span});
    if (!add(v->name))
      return std::unexpected(SortNameError{SortNameError::Kind::UndefinedSort, v->name, span});
  }
  return out;
}

// fresh_typed_vars: for the first `count` sorts, the variables "__arg_{start + i}" of those sorts,
// not global. Sorts beyond the count are released.
template <class R>
[[nodiscard]] std::vector<ResolvedVar<R>> fresh_typed_vars(std::vector<typename R::SortRef> sorts,
                                                           std::size_t count, std::uint64_t start) {
  std::vector<ResolvedVar<R>> out;
  std::size_t n = std::min(count, sorts.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(ResolvedVar<R>{InternedSymbol::intern(fmt::format("__arg_{}", start + i)),
                                 std::move(sorts[i]), false});
  return out;
}

// fn_sort_arg_vars: each variable as a Var expression with a code span of its own naming this
// place, in order.
template <class R>
[[nodiscard]] std::vector<typename Resolved<R>::Expr> fn_sort_arg_vars(
    std::vector<ResolvedVar<R>> vars) {
  using E = typename Resolved<R>::Expr;
  std::vector<E> out;
  out.reserve(vars.size());
  for (ResolvedVar<R>& v : vars) out.push_back(E::var(Span::here(), std::move(v)));
  return out;
}

// The running cost and terms of a function value's term.
template <class Term>
struct TermAccumulator {
  std::uint64_t cost = 0;
  std::vector<Term> terms;
};

// fn_value_arg_terms: appends the best term of each captured argument and adds its cost
// (saturating); none as soon as one argument has no term.
template <class SortRef, class Term, class Extractor, class TermDag>
[[nodiscard]] std::optional<TermAccumulator<Term>> fn_value_arg_terms(
    std::vector<std::pair<SortRef, Value>> captured, TermAccumulator<Term> acc,
    Extractor& extractor, TermDag& dag) {
  for (auto& [sort, value] : captured) {
    auto best = extractor.find_best(value, dag, sort);
    if (!best) return std::nullopt;
    acc.cost = saturating_add(acc.cost, best->first);
    acc.terms.push_back(std::move(best->second));
  }
  return acc;
}

// collect_best_terms: the best term of each value in order, their costs added into `total`
// (saturating). At the first value without a term `failed` is set and the collection stops.
template <class SortRef, class Extractor, class TermDag>
[[nodiscard]] auto collect_best_terms(std::span<const Value> values, Extractor& extractor,
                                      TermDag& dag, const SortRef& sort, std::uint64_t& total,
                                      bool& failed) {
  using Best = decltype(*extractor.find_best(Value{}, dag, sort));
  using Term = std::decay_t<decltype(std::declval<Best>().second)>;
  std::vector<Term> out;
  out.reserve(values.size());
  for (Value v : values) {
    auto best = extractor.find_best(v, dag, sort);
    if (!best) {
      failed = true;
      break;
    }
    total = saturating_add(total, best->first);
    out.push_back(std::move(best->second));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// For the type checker

// resolve_sort_names: each name in order looked up; the first missing one is UndefinedSort with
// a copy of `span`, and no later name is looked up.
template <class SortRef, class Lookup>
[[nodiscard]] std::expected<std::vector<SortRef>, SortNameError> resolve_sort_names(
    std::span<const InternedSymbol> names, Lookup&& lookup, const Span& span) {
  std::vector<SortRef> out;
  out.reserve(names.size());
  for (InternedSymbol n : names) {
    auto found = lookup(n);
    if (!found) return std::unexpected(SortNameError{SortNameError::Kind::UndefinedSort, n, span});
    out.push_back(*found);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// For the engine

inline constexpr std::uint32_t kLiveRow = 0xFFFFFFFFu;

// variant_rows: from `pos` up to `end`, the first row that is live, not subsumed unless
// `include_subsumed`, of a function whose output sort is named `target_sort` (so a function of
// another output sort yields nothing), and whose output value is `target`: its position, or `end`
// when there is none. `pos` moves past the returned row, or to `end`.
template <class It>
[[nodiscard]] It variant_rows(It& pos, It end, InternedSymbol output_sort_name,
                              bool include_subsumed, InternedSymbol target_sort, Value target) {
  if (output_sort_name != target_sort) {
    pos = end;
    return end;
  }
  while (pos != end) {
    It here = pos++;
    auto&& [input, output] = *here;
    if (input.stale_at == kLiveRow && (include_subsumed || !output.subsumed) &&
        output.value == target)
      return here;
  }
  return end;
}

// sum_counts_per_entry: (stage, total) per entry in map order, the total summed modulo 2^64.
template <class Entries>
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> sum_counts_per_entry(
    const Entries& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (const auto& [stage, costs] : entries) {
    std::uint64_t total = 0;
    for (std::uint64_t c : costs) total += c;
    out.emplace_back(stage, total);
  }
  return out;
}

// query_atoms_by_name: the same atoms (span and head kept) with name-based terms: a Var or
// Global term keeps only its variable's name; a Literal term passes through.
template <class Head, class R>
[[nodiscard]] std::vector<GenericAtom<Head, InternedSymbol>> query_atoms_by_name(
    std::vector<GenericAtom<Head, ResolvedVar<R>>> atoms) {
  using From = AtomTerm<ResolvedVar<R>>;
  using To = AtomTerm<InternedSymbol>;
  std::vector<GenericAtom<Head, InternedSymbol>> out;
  out.reserve(atoms.size());
  for (auto& a : atoms) {
    std::vector<To> args;
    args.reserve(a.args.size());
    for (From& t : a.args) {
      if (auto* v = std::get_if<typename From::Var>(&t.node)) {
        args.push_back(To{typename To::Var{std::move(v->span), v->var.name}});
      } else if (auto* g = std::get_if<typename From::Global>(&t.node)) {
        args.push_back(To{typename To::Global{std::move(g->span), g->var.name}});
      } else {
        auto& l = std::get<typename From::Literal>(t.node);
        args.push_back(To{typename To::Literal{std::move(l.span), l.value}});
      }
    }
    out.push_back(
        GenericAtom<Head, InternedSymbol>{std::move(a.span), std::move(a.head), std::move(args)});
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// For the command-line program's graph export

// export_function_rows: a cursor over the engine's functions in table order. next() gives, for
// the next function whose declaration does not set ignore_viz and that has a live row, one
// record per live row (subsumed ones included) in table order, at most `max_calls` of them; none
// when the functions are exhausted. The access object supplies
//   bool ignore_viz(const F&);   rows(const F&) -> range of table rows (see above);
//   Record make_record(const F&, const Row&)  (which computes the class id and the new node id).
template <class It, class Access>
class FunctionRowExporter {
 public:
  FunctionRowExporter(It begin, It end, std::optional<std::size_t> max_calls, Access access)
      : pos_(begin), end_(end), max_(max_calls), access_(std::move(access)) {}

  auto next() {
    using Record = decltype(access_.make_record(*pos_, *std::begin(access_.rows(*pos_))));
    while (pos_ != end_) {
      const auto& f = *pos_++;
      if (access_.ignore_viz(f)) continue;
      std::vector<Record> records;
      for (const auto& row : access_.rows(f)) {
        if (max_ && records.size() >= *max_) break;
        const auto& [input, output] = row;
        (void)output;
        if (input.stale_at != kLiveRow) continue;
        records.push_back(access_.make_record(f, row));
      }
      if (!records.empty()) return std::optional<std::vector<Record>>(std::move(records));
    }
    return std::optional<std::vector<Record>>();
  }

 private:
  It pos_;
  It end_;
  std::optional<std::size_t> max_;
  Access access_;
};

// serialized_value_nodes: for each (sort, value) child in order, its class id (class_id(sort,
// value)) and then its exported node (node(sort, value, class id)); the node ids in order.
template <class SortRef, class ClassId, class Node>
[[nodiscard]] auto serialized_value_nodes(std::vector<std::pair<SortRef, Value>> children,
                                          ClassId&& class_id, Node&& node) {
  using Id = std::decay_t<decltype(node(children.front().first, Value{},
                                        class_id(children.front().first, Value{})))>;
  std::vector<Id> out;
  out.reserve(children.size());
  for (auto& [sort, value] : children) {
    auto id = class_id(sort, value);
    out.push_back(node(sort, value, id));
  }
  return out;
}

}  // namespace pelloq::ast
