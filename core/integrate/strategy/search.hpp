// corvenna/integrate: a short-circuit search over an expression on the kernel's post-order walk,
// for the driver's shape tests and the strategies below it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>

#include <absl/container/flat_hash_map.h>

#include "core/base/cancel.hpp"
#include "core/kernel/walk.hpp"

namespace corvenna::integrate::detail {

// A search for a node that `settle` recognises: settle(id, node) gives a verdict (1 found, 0 not
// here and not below) or nullopt to search the node's children, stopping at the first found. Of a
// power only the base is searched unless `whole_powers`. A search of a large integrand is a long
// loop of its own: it ticks the stop check.
template <typename Settle>
struct SearchWalk {
  using Result = char;
  using Error = std::monostate;

  Settle settle;
  bool whole_powers = false;

  std::optional<Result> enter(kernel::ExprId id, const kernel::ExprNode& n) {
    cancel::tick();
    return settle(id, n);
  }
  std::optional<std::size_t> next_child(kernel::ExprId, const kernel::ExprNode& n, std::size_t i,
                                        const Result& found) const {
    if (found != 0 || (n.kind() == kernel::NodeKind::Pow && !whole_powers) ||
        i + 1 >= kernel::child_count(n))
      return std::nullopt;
    return i + 1;
  }
  Result finish(kernel::ExprId, const kernel::ExprNode&, std::span<const Result> kids) const {
    return std::any_of(kids.begin(), kids.end(), [](char k) { return k != 0; }) ? 1 : 0;
  }
};

// The verdicts by id of one search, for a caller that shares them between searches with the same
// `settle`.
using SearchMemo = absl::flat_hash_map<kernel::ExprId, char>;

template <typename Settle>
bool search(kernel::ExprId e, const kernel::ExprPool& pool, Settle settle,
            bool whole_powers = false) {
  SearchWalk<Settle> walk{std::move(settle), whole_powers};
  return *kernel::walk_post_order(pool, e, walk) != 0;
}

template <typename Settle>
bool search(kernel::ExprId e, const kernel::ExprPool& pool, Settle settle, bool whole_powers,
            SearchMemo& memo) {
  static_assert(std::is_same_v<SearchMemo, kernel::WalkMemo<SearchWalk<Settle>>>);
  SearchWalk<Settle> walk{std::move(settle), whole_powers};
  return *kernel::walk_post_order(pool, e, walk, memo) != 0;
}

}  // namespace corvenna::integrate::detail
