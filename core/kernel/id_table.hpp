// IdTable: values of one walk or one run by the id of a node, where a hash map would hash and
// probe at every visit. The ids of a pool are dense, so a lookup is an index into a page list and
// one into a page; pages of consecutive ids are made as ids in them are stored, so a small
// expression in a large pool costs a few pages, not the pool's size.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

// `absent` is the value of an id nothing was stored for; a fresh page holds it everywhere. T
// compares with ==; pages hold 2^PageBits ids.
template <typename T, T absent, unsigned PageBits = 10>
class IdTable {
 public:
  IdTable() = default;
  IdTable(const IdTable&) = delete;  // index_ points into starts_
  IdTable& operator=(const IdTable&) = delete;

  // The entry of `id`: `absent` when nothing was stored for it. Never null: an id without a page
  // of its own reads a shared page of `absent` entries, so a lookup tests no null page.
  const T* find(ExprId id) const {
    const std::uint32_t no = id.value >> PageBits;
    return (no < count_ ? index_[no] : kNone.data()) + (id.value & kPageMask);
  }
  const T& get(ExprId id) const { return *find(id); }

  // The entry of `id`, its page made when it has none.
  T& at(ExprId id) {
    const std::uint32_t no = id.value >> PageBits;
    if (no >= count_ || index_[no] == kNone.data()) [[unlikely]]
      add_page(no);
    // Every page but kNone is a mutable array of the table's own.
    return const_cast<T*>(index_[no])[id.value & kPageMask];
  }

  void insert(ExprId id, T value) { at(id) = value; }

  void clear() {
    pages_.clear();
    starts_.clear();
    index_ = nullptr;
    count_ = 0;
  }

 private:
  static constexpr std::size_t kPageSize = std::size_t{1} << PageBits;
  static constexpr std::uint32_t kPageMask = (1u << PageBits) - 1;

  // The page of every page number without one of its own, shared by all tables and never written.
  static constexpr std::array<T, kPageSize> kNone = [] {
    std::array<T, kPageSize> page{};
    page.fill(absent);
    return page;
  }();

  [[gnu::noinline]] void add_page(std::uint32_t no) {
    if (no >= pages_.size()) {
      pages_.resize(std::size_t{no} + 1);
      starts_.resize(std::size_t{no} + 1, kNone.data());
    }
    if (!pages_[no]) {
      // A zero `absent` comes with the value-initialised page (one clear of memory).
      pages_[no] = std::make_unique<T[]>(kPageSize);
      if constexpr (!(absent == T{})) std::fill_n(pages_[no].get(), kPageSize, absent);
      starts_[no] = pages_[no].get();
    }
    // The list's start and length are kept in place, so that a lookup reads no vector bounds.
    index_ = starts_.data();
    count_ = static_cast<std::uint32_t>(starts_.size());
  }

  std::vector<std::unique_ptr<T[]>> pages_;  // by page number
  std::vector<const T*> starts_;             // the pages' entries (or kNone), by page number
  const T* const* index_ = nullptr;
  std::uint32_t count_ = 0;
};

}  // namespace corvenna::kernel
