// pelloq/function: the rows of one function table and their timestamp order.
//
// A Table maps input tuples to one output value. It is append-only: a new output for present
// inputs appends a row and marks the old one stale, and a delete only marks. Rows carry the
// engine timestamp of the write that made them; because that timestamp never decreases, the
// rows are sorted by it and the rows written since a moment form a suffix found by binary
// search, which is what semi-naive evaluation reads.
//
//   Table t;
//   t.insert(inputs, Value{7}, /*ts=*/3);        // appends a live row stamped 3
//   auto [start, end] = t.window_rows(3, kOpenEnd);  // the rows stamped 3 or later
//
// Row numbers are positions in rows() and stay valid until the next compaction (rehash). Every
// live row has exactly one entry in the input hash index; the hash of a tuple is the engine's
// word fold of its values from 0 with no length word.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "pelloq/ast/literal.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/function/detail/row_index.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::function {

using ast::Value;
using Timestamp = std::uint32_t;

// The stale mark of a live row, and the open upper end of timestamp windows.
inline constexpr Timestamp kLive = 0xFFFFFFFFu;
inline constexpr Timestamp kOpenEnd = 0xFFFFFFFFu;

using InputVec = absl::InlinedVector<Value, 3>;

struct Input {
  InputVec data;
  Timestamp stale_at = kLive;
  [[nodiscard]] bool live() const noexcept { return stale_at == kLive; }
};

struct TupleOutput {
  Value value;
  Timestamp timestamp = 0;
  bool subsumed = false;
};

struct Row {
  Input input;
  TupleOutput output;
  // Column c of the row: input c, or the output for c == number of inputs.
  [[nodiscard]] Value column(std::size_t c) const noexcept {
    return c < input.data.size() ? input.data[c] : output.value;
  }
};

// The value word of a literal: the integer, the float's bit pattern, the string's symbol id,
// 0 or 1 for a boolean, 0 for unit.
[[nodiscard]] inline Value literal_value(const ast::Literal& lit) noexcept {
  switch (lit.kind()) {
    case ast::LiteralKind::Int: return Value{static_cast<std::uint64_t>(lit.as_int())};
    case ast::LiteralKind::Float: return Value{std::bit_cast<std::uint64_t>(lit.as_float())};
    case ast::LiteralKind::String: return Value{lit.as_string().id()};
    case ast::LiteralKind::Bool: return Value{lit.as_bool() ? 1u : 0u};
    case ast::LiteralKind::Unit: return Value{0};
  }
  return Value{0};
}

// The hash of an input tuple.
[[nodiscard]] inline std::uint64_t hash_inputs(std::span<const Value> inputs) noexcept {
  std::uint64_t h = 0;
  for (Value v : inputs) h = util::fx_add(h, v.bits);
  return h;
}

class Table {
 public:
  // Table::insert: the previous output when the inputs had a live row. A different value, or a
  // subsumed row, retires that row and appends the replacement (which keeps the subsumed flag);
  // an equal value on a row that is not subsumed changes nothing. ts must not be below max_ts().
  std::optional<Value> insert(std::span<const Value> inputs, Value value, Timestamp ts);

  // Table::get: the output of the live row for `inputs` (subsumed rows included).
  [[nodiscard]] const TupleOutput* get(std::span<const Value> inputs) const;
  // The same for changing the subsumed flag, the only field a caller may change in place.
  [[nodiscard]] TupleOutput* get_mut(std::span<const Value> inputs);
  // The output value alone; for narrow tables it comes from the index without reading the row.
  [[nodiscard]] std::optional<Value> lookup(std::span<const Value> inputs) const {
    const Hit hit = probe(inputs, hash_inputs(inputs));
    if (hit.row == detail::RowIndex::kNone) return std::nullopt;
    return hit.out;
  }
  // The same without an optional: whether there is a row, its output in `out`.
  [[nodiscard]] bool find_output(std::span<const Value> inputs, Value& out) const {
    const Hit hit = probe(inputs, hash_inputs(inputs));
    out = hit.out;
    return hit.row != detail::RowIndex::kNone;
  }
  // Starts loading what a coming lookup of `inputs` reads first.
  void prefetch(std::span<const Value> inputs) const noexcept {
    index_.prefetch(hash_inputs(inputs));
  }

  // Table::remove: retires the live row for `inputs` at ts; false when there is none.
  bool remove(std::span<const Value> inputs, Timestamp ts);
  // Retires live row `row` at ts.
  void retire(std::size_t row, Timestamp ts);

  // Table::get_index: row `row` when it is in range, live, and not subsumed unless asked.
  [[nodiscard]] const Row* get_index(std::size_t row, bool include_subsumed) const;

  [[nodiscard]] std::span<const Row> rows() const noexcept { return vals_; }
  [[nodiscard]] std::size_t num_rows() const noexcept { return vals_.size(); }
  [[nodiscard]] std::size_t n_stale() const noexcept { return n_stale_; }
  [[nodiscard]] std::size_t live_size() const noexcept { return vals_.size() - n_stale_; }
  [[nodiscard]] Timestamp max_ts() const noexcept { return max_ts_; }

  // Compaction: drops the stale rows, renumbers the live ones from 0 in their order.
  void rehash();
  // Empties everything: rows, hash index, stale count, max_ts.
  void clear();

  // timestamp_lower_bound: the first row stamped at or after t; absent when the table is empty
  // or max_ts() < t; the row count when every row is older but max_ts() >= t.
  [[nodiscard]] std::optional<std::size_t> timestamp_lower_bound(Timestamp t) const;
  // The row numbers [start, end) of the window [lo, hi), stale rows included.
  [[nodiscard]] std::pair<std::size_t, std::size_t> window_rows(Timestamp lo, Timestamp hi) const;
  // table_count_in_timestamp_range: end - start of window_rows.
  [[nodiscard]] std::size_t count_in_range(Timestamp lo, Timestamp hi) const {
    auto [s, e] = window_rows(lo, hi);
    return e - s;
  }

  // --- Steps of the per-row rebuild (Function::rebuild_row) ----------------------------------

  // The live row holding `inputs`, or none.
  [[nodiscard]] std::optional<std::size_t> find_live(std::span<const Value> inputs) const;
  // Raises max_ts to ts (checking the order).
  void advance_max_ts(Timestamp ts);
  // Appends a live row for inputs not held by any live row, with its hash entry.
  void append_new(InputVec inputs, Value value, Timestamp ts, bool subsumed);
  // Retires live row `row` at ts and appends its replacement {its inputs, value, ts, subsumed},
  // moving the hash entry to it.
  void replace(std::size_t row, Value value, Timestamp ts, bool subsumed);

 private:
  // width_ below kRowCompare: every indexed tuple has width_ inputs, copied into the slots.
  // kRowCompare: some indexed tuple is wider than two or the widths differ; lookups read rows.
  // kUnset: nothing was indexed since the last clear or compaction.
  static constexpr std::uint8_t kUnset = 0xFF;
  static constexpr std::uint8_t kRowCompare = 3;

  struct Hit {
    std::uint32_t row;
    Value out;
  };

  // The live row holding `inputs` (hash `h`) and its output, or row RowIndex::kNone.
  [[nodiscard]] Hit probe(std::span<const Value> inputs, std::uint64_t h) const {
    if (width_ < kRowCompare) {
      if (inputs.size() != width_) return {detail::RowIndex::kNone, {}};
      const auto* s =
          index_.find_copied(h, width_ > 0 ? inputs[0].bits : 0, width_ > 1 ? inputs[1].bits : 0);
      return s ? Hit{s->row_plus1 - 1, Value{s->out}} : Hit{detail::RowIndex::kNone, {}};
    }
    if (width_ == kUnset) return {detail::RowIndex::kNone, {}};
    const std::uint32_t r = index_.find(h, [&](std::uint32_t r) {
      const Row& row = vals_[r];
      return row.input.live() && row.input.data.size() == inputs.size() &&
             std::equal(inputs.begin(), inputs.end(), row.input.data.begin());
    });
    return {r, r == detail::RowIndex::kNone ? Value{} : vals_[r].output.value};
  }
  // Enters live row `row` (hash `h`) into the index; a full index is sized anew and refilled.
  void index_row(std::uint64_t h, std::uint32_t row);
  // Widens width_ for an indexed tuple of n inputs.
  void note_width(std::size_t n) noexcept;
  // Adds live row `row` (hash `h`) to an index with room for it.
  void enter(std::uint64_t h, std::uint32_t row);
  // Sizes the index for the live rows and enters them all.
  void reindex();

  std::vector<Row> vals_;
  detail::RowIndex index_;
  std::uint8_t width_ = kUnset;
  std::size_t n_stale_ = 0;
  Timestamp max_ts_ = 0;
};

}  // namespace pelloq::function
