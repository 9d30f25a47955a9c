// pelloq/fnsort: finite multisets of one element sort, from the presort "MultiSet".
//
// (sort Bag (MultiSet i64)) declares a MultiSetSort with its own interning table. A multiset is
// a persistent ordered map from element word to count (no zero counts) with the total count, so
// copying one out of the table shares its map and an insert or remove copies only one path.
// "unstable-multiset-map" exists for a multiset sort only when a function sort from its element
// sort to itself was declared before it.
//
// It lives beside the function sort, whose values its map applies, above the lowering and the
// constraints that application needs.

#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "pelloq/sort/detail/container.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/persistent_ordered_map.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

struct MultiSet {
  PersistentOrderedMap<std::uint64_t, std::uint64_t> counts;  // element word -> count (>= 1)
  std::uint64_t total = 0;                                    // sum of the counts

  // Adds `n` occurrences of `v`.
  void add(Value v, std::uint64_t n = 1);
  // Removes one occurrence of `v`; false when it does not occur.
  bool remove_one(Value v);
  [[nodiscard]] std::uint64_t count(Value v) const;

  friend bool operator==(const MultiSet& a, const MultiSet& b) {
    return a.total == b.total && a.counts == b.counts;
  }
};

struct MultiSetHash {
  std::uint64_t operator()(const MultiSet& m) const noexcept;
};

class MultiSetSort final : public Sort {
 public:
  MultiSetSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  [[nodiscard]] static std::string_view presort_name() { return "MultiSet"; }
  // Eight names; "multiset-pick" is registered by every multiset sort but not reserved.
  [[nodiscard]] static std::span<const std::string_view> presort_names();
  [[nodiscard]] static std::expected<SortRef, typechecking::TypecheckError> make_sort(
      Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
      const Span& span);

  [[nodiscard]] const SortRef& element() const noexcept { return element_; }
  [[nodiscard]] Value intern_multiset(MultiSet m) const {
    return Value{multisets_.intern(std::move(m))};
  }
  [[nodiscard]] MultiSet load_multiset(Value v) const { return multisets_.load(v.bits); }

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_container() const override { return true; }
  [[nodiscard]] bool is_eq_container() const override { return element_->is_eq_sort(); }
  bool canonicalize(Value& value, UnionFind& uf) const override;
  [[nodiscard]] InternedSymbol serialized_name(Value value) const override;
  // Each element as often as its count, ascending.
  [[nodiscard]] std::vector<std::pair<SortRef, Value>> contained_values(Value value) const override;
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // (multiset-of e e f ...) with every occurrence; cost the sum.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
  SortRef element_;
  mutable detail::InternTable<MultiSet, MultiSetHash> multisets_;
};

}  // namespace pelloq::sort
