// pelloq/function: per-column indexes of a function table.
//
// A ColumnIndex maps each value of one column to the row numbers that hold it (ascending, as
// appended). A CompositeColumnIndex does the same for the e-class ids held inside the container
// values of a column, one member index per element sort. Both are kept up to date lazily by
// Function::update_indexes and may list rows that went stale after they were indexed; readers
// check liveness.
//
//   ColumnIndex idx(InternedSymbol::intern("Expr"));
//   idx.add(Value{4}, 0);
//   if (const auto* rows = idx.get(Value{4})) ...   // {0}
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "pelloq/ast/resolved.hpp"
#include "pelloq/function/value_map.hpp"
#include "pelloq/util/ordered_map.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::function {

using ast::Value;
using util::InternedSymbol;

// A list of row numbers: up to N inline, then one heap block holding them all. The inline rows
// share their words with the block's pointer, so an index entry of a key with few rows (the
// common case: most e-class ids occur in one or two rows of a column) stays within half a cache
// line.
template <std::uint32_t N>
class SmallRowList {
  static_assert(N >= 2, "the inline rows must cover the block pointer");

 public:
  SmallRowList() noexcept = default;
  SmallRowList(const SmallRowList& o) : size_(o.size_), cap_(N) {
    if (o.size_ > N) {
      store_.heap = allocate(o.size_);
      cap_ = o.size_;
    }
    std::copy(o.begin(), o.end(), data());
  }
  SmallRowList(SmallRowList&& o) noexcept : size_(o.size_), cap_(o.cap_) {
    std::memcpy(&store_, &o.store_, sizeof store_);
    o.size_ = 0;
    o.cap_ = N;
  }
  SmallRowList& operator=(const SmallRowList& o) {
    if (this != &o) *this = SmallRowList(o);
    return *this;
  }
  SmallRowList& operator=(SmallRowList&& o) noexcept {
    if (this == &o) return *this;
    release();
    size_ = o.size_;
    cap_ = o.cap_;
    std::memcpy(&store_, &o.store_, sizeof store_);
    o.size_ = 0;
    o.cap_ = N;
    return *this;
  }
  ~SmallRowList() { release(); }

  void push_back(std::uint32_t row) {
    if (size_ == cap_) grow();
    data()[size_++] = row;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const std::uint32_t* begin() const noexcept { return data(); }
  [[nodiscard]] const std::uint32_t* end() const noexcept { return data() + size_; }
  [[nodiscard]] std::uint32_t operator[](std::size_t i) const noexcept { return data()[i]; }
  // Empties the list and gives back its block.
  void clear() noexcept {
    release();
    size_ = 0;
    cap_ = N;
  }

 private:
  [[nodiscard]] bool on_heap() const noexcept { return cap_ > N; }
  [[nodiscard]] std::uint32_t* data() noexcept {
    return on_heap() ? store_.heap : store_.rows;
  }
  [[nodiscard]] const std::uint32_t* data() const noexcept {
    return on_heap() ? store_.heap : store_.rows;
  }
  static std::uint32_t* allocate(std::size_t n) {
    void* p = std::malloc(n * sizeof(std::uint32_t));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<std::uint32_t*>(p);
  }
  void grow() {
    if (cap_ > std::numeric_limits<std::uint32_t>::max() / 2) throw std::bad_alloc();
    const std::uint32_t cap = cap_ * 2;
    if (on_heap()) {
      void* p = std::realloc(store_.heap, std::size_t{cap} * sizeof(std::uint32_t));
      if (p == nullptr) throw std::bad_alloc();
      store_.heap = static_cast<std::uint32_t*>(p);
    } else {
      std::uint32_t* block = allocate(cap);
      std::copy(store_.rows, store_.rows + size_, block);
      store_.heap = block;
    }
    cap_ = cap;
  }
  void release() noexcept {
    if (on_heap()) std::free(store_.heap);
  }

  std::uint32_t size_ = 0;
  std::uint32_t cap_ = N;  // N: the rows are inline
  union Store {
    std::uint32_t rows[N] = {};
    std::uint32_t* heap;
  } store_;
};
using RowList = SmallRowList<4>;

class ColumnIndex {
 public:
  explicit ColumnIndex(InternedSymbol sort) : sort(sort) {}

  void add(Value v, std::uint32_t row) { ids[v].push_back(row); }
  [[nodiscard]] const RowList* get(Value v) const { return ids.find(v); }
  void prefetch(Value v) const noexcept { ids.prefetch(v); }
  void clear() { ids.clear(); }
  // Number of distinct values.
  [[nodiscard]] std::size_t size() const noexcept { return ids.size(); }

  InternedSymbol sort;
  ValueMap<RowList> ids;
};

class CompositeColumnIndex {
 public:
  // Adds `row` under `v` in the member of sort `sort`, creating the member when new.
  void add(InternedSymbol sort, Value v, std::uint32_t row) {
    for (ColumnIndex& m : members) {
      if (m.sort == sort) {
        m.add(v, row);
        return;
      }
    }
    members.emplace_back(sort);
    members.back().add(v, row);
  }
  void clear() {
    for (ColumnIndex& m : members) m.clear();
  }

  absl::InlinedVector<ColumnIndex, 2> members;
};

}  // namespace pelloq::function
