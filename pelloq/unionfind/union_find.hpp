// pelloq/unionfind: the e-class ids of one engine and their union.
//
// Every value of an equality sort is an id made here. The structure keeps one parent link per
// id, the number of unions that joined two classes, and per sort the ids that stopped being
// roots, double-buffered so that each rebuild pass sees exactly the ids retired by the pass
// before it.
//
//   UnionFind uf;
//   auto a = uf.fresh_id(), b = uf.fresh_id();
//   uf.union_ids(a, b, expr_sort);   // a stays the root; b is listed as pending for expr_sort
//   uf.promote_stale_ids();          // b becomes visible in stale_ids_of(expr_sort)
//
// There is no union by rank: the class of the first argument keeps its root, so callers decide
// which id represents the merged class. find() shortens the paths it walks (each visited id is
// pointed at its grandparent's parent), so even a lookup mutates the structure.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pelloq/sort/engine.hpp"
#include "pelloq/util/ordered_map.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::unionfind {

using util::InternedSymbol;
using Id = std::uint64_t;

class UnionFind final : public sort::UnionFind {
 public:
  using StaleMap = util::InsertionOrderedMap<InternedSymbol, std::vector<Id>>;

  // A new singleton class; ids are 0, 1, 2, ... in order of creation.
  Id fresh_id() {
    Id id = parent_.size();
    parent_.push_back(id);
    return id;
  }

  // The root of `id`'s class. An id this structure never made stops the operation.
  [[nodiscard]] Id find(Id id) override;

  // Joins the classes of `a` and `b` and returns the root, which is a's root. When the classes
  // differed, the union count grows by one and b's former root is appended to the pending stale
  // list of `sort`. (Named so because `union` is a reserved word.)
  Id union_ids(Id a, Id b, InternedSymbol sort);

  [[nodiscard]] std::uint64_t union_count() const noexcept { return union_count_; }
  [[nodiscard]] std::size_t size() const noexcept { return parent_.size(); }
  // Starts loading the parent link of `id`, which a coming find() reads first.
  void prefetch(Id id) const noexcept {
    if (id < parent_.size()) __builtin_prefetch(parent_.data() + id);
  }
  // The root of `id` (< size()) without shortening paths, for look-ahead that must not write.
  [[nodiscard]] Id root_of(Id id) const noexcept {
    Id c = id;
    while (parent_[c] != c) c = parent_[c];
    return c;
  }
  // The parent link of `id` (< size()), for inspection.
  [[nodiscard]] Id parent(Id id) const { return parent_[id]; }

  // The pending lists become the visible ones; the old visible lists are emptied and reused for
  // pending ids (keys stay in both maps).
  void promote_stale_ids();

  // The visible stale list of `sort`; empty when the sort has none.
  [[nodiscard]] std::span<const Id> stale_ids_of(InternedSymbol sort) const;

  // Sum of the visible list lengths of the given sorts.
  template <class Sorts>
  [[nodiscard]] std::uint64_t count_stale_ids(const Sorts& sorts) const {
    std::uint64_t n = 0;
    for (InternedSymbol s : sorts) n += stale_ids_of(s).size();
    return n;
  }

  // Whether any visible stale list is non-empty.
  [[nodiscard]] bool has_stale_ids() const noexcept {
    for (const auto& entry : stale_ids_)
      if (!entry.second.empty()) return true;
    return false;
  }

  [[nodiscard]] const StaleMap& stale_ids() const noexcept { return stale_ids_; }
  [[nodiscard]] const StaleMap& pending_stale_ids() const noexcept { return pending_stale_ids_; }

 private:
  std::vector<Id> parent_;
  StaleMap stale_ids_;
  StaleMap pending_stale_ids_;
  std::uint64_t union_count_ = 0;
};

}  // namespace pelloq::unionfind
