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

#include <cstdint>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "pelloq/ast/resolved.hpp"
#include "pelloq/function/value_map.hpp"
#include "pelloq/util/ordered_map.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::function {

using ast::Value;
using util::InternedSymbol;
// A list of row numbers: up to N inline, then one heap block holding them all.
template <std::uint32_t N>
class SmallRowList {
 public:
  void push_back(std::uint32_t row) {
    if (size_ < kInline) {
      inline_[size_++] = row;
      return;
    }
    if (size_ == kInline) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(row);
    ++size_;
  }
  [[nodiscard]] std::size_t size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] const std::uint32_t* begin() const noexcept {
    return size_ <= kInline ? inline_ : heap_.data();
  }
  [[nodiscard]] const std::uint32_t* end() const noexcept { return begin() + size_; }
  [[nodiscard]] std::uint32_t operator[](std::size_t i) const noexcept { return begin()[i]; }
  void clear() noexcept {
    size_ = 0;
    heap_.clear();
  }

 private:
  static constexpr std::uint32_t kInline = N;
  std::uint32_t size_ = 0;
  std::uint32_t inline_[kInline] = {};
  std::vector<std::uint32_t> heap_;
};
using RowList = SmallRowList<8>;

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
