/*
 * Keeps disjoint classes as parent links, where a root points at itself. Joining retires one root
 * into a pending list, and promotion makes that list visible.
 */
#include "pelloq/unionfind/union_find.hpp"

#include <utility>

#include <fmt/format.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::unionfind {

Id UnionFind::find(Id id) {
  if (id >= parent_.size()) {
    util::fatal(fmt::format("e-class id {} out of range ({} ids)", id, parent_.size()));
  }
  // Every link points at an ancestor, so only the entry id needs a range check.
  Id* p = parent_.data();
  Id c = id;
  // With links 4 to 3 to 2 to 1 to 0, find(4) points 4 at 1, then 2 at 0, and returns 0.
  for (;;) {
    Id a = p[c];
    Id g = p[a];
    if (g == a) return a;
    p[c] = p[g];
    c = g;
  }
}

Id UnionFind::union_ids(Id a, Id b, InternedSymbol sort) {
  Id r1 = find(a);
  Id r2 = find(b);
  if (r1 == r2) return r1;
  parent_[r2] = r1;
  ++union_count_;
  pending_stale_ids_[sort].push_back(r2);
  return r1;
}

void UnionFind::promote_stale_ids() {
  std::swap(stale_ids_, pending_stale_ids_);
  for (auto& entry : pending_stale_ids_) entry.second.clear();
}

std::span<const Id> UnionFind::stale_ids_of(InternedSymbol sort) const {
  if (const std::vector<Id>* ids = stale_ids_.find(sort)) return *ids;
  return {};
}

}  // namespace pelloq::unionfind
