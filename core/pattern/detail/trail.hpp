// Internal: the bindings of a match in progress, kept as an undo trail, and the ordered matcher
// shared by the commutative matcher and user rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::pattern::detail {

// Bindings as a stack of (name, id) entries: a failed branch is undone by cutting the stack back
// to a mark, so no search branch copies the bindings. Names are views of symbol names owned by
// the pool (or by the caller's Bindings), which outlive the match. Patterns hold few wildcards, so
// a linear lookup is the fast one.
class Trail {
 public:
  [[nodiscard]] const kernel::ExprId* find(std::string_view name) const noexcept {
    for (const auto& [n, id] : entries_) {
      if (n == name) return &id;
    }
    return nullptr;
  }
  // The position of `name` on the trail, when bound.
  [[nodiscard]] std::optional<std::size_t> index_of(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == name) return i;
    }
    return std::nullopt;
  }
  // true when bound now or already bound to `id`.
  bool bind(std::string_view name, kernel::ExprId id) {
    if (const kernel::ExprId* bound = find(name)) return *bound == id;
    entries_.emplace_back(name, id);
    return true;
  }
  [[nodiscard]] std::size_t mark() const noexcept { return entries_.size(); }
  void undo(std::size_t mark) { entries_.resize(mark); }
  [[nodiscard]] const std::vector<std::pair<std::string_view, kernel::ExprId>>& entries()
      const noexcept {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string_view, kernel::ExprId>> entries_;
};

// `p` matched at `s` with every sum, product and function matched in stored order (equal
// lengths, operand by operand), wildcards when `wildcards` is set. On success the trail holds the
// new bindings; on failure it is as before. Iterative.
bool match_tree_ordered(kernel::ExprId p, kernel::ExprId s, const kernel::ExprPool& pool,
                        bool wildcards, Trail& trail);

}  // namespace corvenna::pattern::detail
