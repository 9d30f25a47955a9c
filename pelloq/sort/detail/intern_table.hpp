// A locked, insertion-ordered interning table: every distinct content once, at the position
// where it was first stored; positions are never reused and entries never change. The big-number
// sorts keep one per process, the container sorts one per declared sort. The lock is held for
// one lookup, insertion or copy at a time.

#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "pelloq/util/fatal.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::sort::detail {

template <class T, class Hash, class Eq = std::equal_to<T>>
class InternTable {
 public:
  // The position of `content`, appended when absent.
  std::uint64_t intern(T content) {
    std::lock_guard lock(mu_);
    return entries_.insert(std::move(content)).first;
  }

  // A copy of the content at `pos`. A position never handed out is a broken invariant.
  [[nodiscard]] T load(std::uint64_t pos) const {
    std::lock_guard lock(mu_);
    if (pos >= entries_.size()) util::fatal("value position beyond its interning table");
    return entries_.at_index(static_cast<std::size_t>(pos));
  }

  // Calls f(content) on the stored content at `pos` under the lock; f must not call back into
  // any table.
  template <class F>
  decltype(auto) with(std::uint64_t pos, F&& f) const {
    std::lock_guard lock(mu_);
    if (pos >= entries_.size()) util::fatal("value position beyond its interning table");
    return f(entries_.at_index(static_cast<std::size_t>(pos)));
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard lock(mu_);
    return entries_.size();
  }

 private:
  mutable std::mutex mu_;
  util::InsertionOrderedSet<T, Hash, Eq> entries_;
};

}  // namespace pelloq::sort::detail
