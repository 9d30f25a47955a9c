// pelloq/sort: finite sets of one element sort, from the presort "Set".
//
// (sort IntSet (Set i64)) declares a SetSort with its own interning table: a value is the
// position of its element set, kept ascending by word without repeats, so equal sets are equal
// words. Every primitive copies the set out, works on the copy and interns the result; nothing
// changes in place. Every declaration registers its own twelve primitives.
//
// The container shape described here (presort, locked table, value = position, canonicalise,
// contained values, extraction from the elements' terms) is shared by the map, vec, multiset and
// function sorts.

#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pelloq/sort/detail/container.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class SetSort final : public Sort {
 public:
  using Elements = std::vector<Value>;  // ascending by word, no repeats

  SetSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  [[nodiscard]] static std::string_view presort_name() { return "Set"; }
  // "set-of" ... "set-length", the names the presort reserves.
  [[nodiscard]] static std::span<const std::string_view> presort_names();
  // The presort constructor: one bare element sort name, not a container of e-class values.
  [[nodiscard]] static std::expected<SortRef, typechecking::TypecheckError> make_sort(
      Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
      const Span& span);

  [[nodiscard]] const SortRef& element() const noexcept { return element_; }
  [[nodiscard]] Value intern_set(Elements set) const { return Value{sets_.intern(std::move(set))}; }
  [[nodiscard]] Elements load_set(Value v) const { return sets_.load(v.bits); }

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_container() const override { return true; }
  [[nodiscard]] bool is_eq_container() const override { return element_->is_eq_sort(); }
  bool canonicalize(Value& value, UnionFind& uf) const override;
  [[nodiscard]] InternedSymbol serialized_name(Value value) const override;
  [[nodiscard]] std::vector<std::pair<SortRef, Value>> contained_values(Value value) const override;
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // (set-of e1 e2 ...) over the elements' best terms, ascending; cost their sum.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
  SortRef element_;
  mutable detail::InternTable<Elements, detail::ValueVectorHash> sets_;
};

}  // namespace pelloq::sort
