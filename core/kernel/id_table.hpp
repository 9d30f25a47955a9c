// IdTable: values of one walk or one run by the id of a node, where a hash map would hash and
// probe at every visit. The ids of a pool are dense, so a lookup is an index into a page list and
// one into a page; pages of consecutive ids are made as ids in them are stored, so a small
// expression in a large pool costs a few pages, not the pool's size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

// `absent` is the value of an id nothing was stored for; a fresh page holds it everywhere.
// Pages hold 2^PageBits ids.
template <typename T, T absent, unsigned PageBits = 10>
class IdTable {
 public:
  IdTable() = default;
  IdTable(const IdTable&) = delete;  // index_ points into starts_
  IdTable& operator=(const IdTable&) = delete;

  // The stored value of `id`, or `absent`.
  T get(ExprId id) const {
    const T* v = find(id);
    return v == nullptr ? absent : *v;
  }

  // The entry of `id` when its page is made (it may still hold `absent`), else nullptr.
  const T* find(ExprId id) const {
    const std::uint32_t no = id.value >> PageBits;
    if (no >= count_) return nullptr;
    const T* page = index_[no];
    return page == nullptr ? nullptr : page + (id.value & kPageMask);
  }

  // The entry of `id`, its page made when it is not.
  T& at(ExprId id) {
    const std::uint32_t no = id.value >> PageBits;
    if (no >= count_ || index_[no] == nullptr) [[unlikely]]
      add_page(no);
    return index_[no][id.value & kPageMask];
  }

  void insert(ExprId id, T value) { at(id) = value; }

  void clear() {
    pages_.clear();
    starts_.clear();
    index_ = nullptr;
    count_ = 0;
  }

 private:
  static constexpr std::uint32_t kPageMask = (1u << PageBits) - 1;

  [[gnu::noinline]] void add_page(std::uint32_t no) {
    if (no >= pages_.size()) {
      pages_.resize(std::size_t{no} + 1);
      starts_.resize(std::size_t{no} + 1, nullptr);
    }
    if (!pages_[no]) {
      pages_[no] = std::make_unique_for_overwrite<T[]>(std::size_t{1} << PageBits);
      std::fill_n(pages_[no].get(), std::size_t{1} << PageBits, absent);
      starts_[no] = pages_[no].get();
    }
    // The list's start and length are kept in place, so that a lookup reads no vector bounds.
    index_ = starts_.data();
    count_ = static_cast<std::uint32_t>(starts_.size());
  }

  std::vector<std::unique_ptr<T[]>> pages_;  // by page number
  std::vector<T*> starts_;                   // the pages' entries, by page number
  T* const* index_ = nullptr;
  std::uint32_t count_ = 0;
};

}  // namespace corvenna::kernel
