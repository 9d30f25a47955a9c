/*
 * Keeps a function's rows in an append-only vector beside a hash index that holds only the live
 * ones. A write probes the index for its inputs, marks the row it supersedes as stale and pushes
 * the new row at the end, so row numbers hold until rehash compacts. insert raises max_ts_ itself,
 * while append_new and replace stamp rows without checking, so their caller must keep the stamps
 * from decreasing. The binary searches at the end depend on that order.
 */
#include "pelloq/function/table.hpp"

#include <algorithm>

#include "pelloq/util/fatal.hpp"

namespace pelloq::function {

void Table::advance_max_ts(Timestamp ts) {
  // Equal stamps pass, so many writes can share one: with max_ts_ at 5, ts 5 is accepted and ts 4
  // is fatal.
  if (ts < max_ts_) util::fatal("assertion failed: ts >= self.max_ts");
  max_ts_ = ts;
}

std::optional<Value> Table::insert(std::span<const Value> inputs, Value value, Timestamp ts) {
  advance_max_ts(ts);
  const std::uint64_t h = hash_inputs(inputs);
  const Hit hit = probe(inputs, h);
  if (hit.row != detail::RowIndex::kNone) {
    // Copied, not referenced: replace pushes onto vals_, which may move the rows.
    const TupleOutput old = vals_[hit.row].output;
    if (old.value != value || old.subsumed) replace(hit.row, value, ts, old.subsumed);
    return old.value;
  }
  const auto row = static_cast<std::uint32_t>(vals_.size());
  vals_.push_back(
      Row{Input{InputVec(inputs.begin(), inputs.end()), kLive}, TupleOutput{value, ts, false}});
  index_row(h, row);
  return std::nullopt;
}

void Table::note_width(std::size_t n) noexcept {
  // The first tuple sets the width and a different one widens it for good: tuples of 2, 2 and 1
  // inputs give 2, 2, 3.
  if (width_ == kUnset)
    width_ = n < kRowCompare ? static_cast<std::uint8_t>(n) : kRowCompare;
  else if (width_ != n)
    width_ = kRowCompare;
}

void Table::enter(std::uint64_t h, std::uint32_t row) {
  const Row& r = vals_[row];
  const std::size_t n = r.input.data.size();
  // Absent inputs are padded with 0, exactly as probe pads its key, so narrow tuples match on the
  // copied words alone.
  index_.insert(h, row, n > 0 ? r.input.data[0].bits : 0, n > 1 ? r.input.data[1].bits : 0,
                r.output.value.bits);
}

void Table::index_row(std::uint64_t h, std::uint32_t row) {
  note_width(vals_[row].input.data.size());
  if (index_.full()) {
    reindex();  // enters `row` too, which is live
    return;
  }
  enter(h, row);
}

void Table::reindex() {
  index_.reset_for(live_size());
  // The slots are written at random: each row starts loading its slot some rows ahead.
  constexpr std::size_t kAhead = 16;
  const std::size_t n = vals_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && vals_[i + kAhead].input.live())
      index_.prefetch(hash_inputs(vals_[i + kAhead].input.data));
    if (vals_[i].input.live())
      enter(hash_inputs(vals_[i].input.data), static_cast<std::uint32_t>(i));
  }
}

void Table::append_new(InputVec inputs, Value value, Timestamp ts, bool subsumed) {
  const std::uint64_t h = hash_inputs(inputs);
  const auto row = static_cast<std::uint32_t>(vals_.size());
  vals_.push_back(Row{Input{std::move(inputs), kLive}, TupleOutput{value, ts, subsumed}});
  index_row(h, row);
}

void Table::replace(std::size_t r, Value value, Timestamp ts, bool subsumed) {
  const std::uint64_t h = hash_inputs(vals_[r].input.data);
  index_.erase(h, static_cast<std::uint32_t>(r));
  // The retired row keeps its inputs, as every retired row does: a rebuild may still enter it
  // into the column indexes it was live for.
  vals_[r].input.stale_at = ts;
  // The mark and the count must precede index_row: a full index is rebuilt there, sized by
  // live_size() and skipping stale rows.
  ++n_stale_;
  InputVec data = vals_[r].input.data;
  const auto row = static_cast<std::uint32_t>(vals_.size());
  vals_.push_back(Row{Input{std::move(data), kLive}, TupleOutput{value, ts, subsumed}});
  index_row(h, row);
}

std::optional<std::size_t> Table::find_live(std::span<const Value> inputs) const {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs)).row;
  if (r == detail::RowIndex::kNone) return std::nullopt;
  return r;
}

const TupleOutput* Table::get(std::span<const Value> inputs) const {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs)).row;
  return r == detail::RowIndex::kNone ? nullptr : &vals_[r].output;
}

TupleOutput* Table::get_mut(std::span<const Value> inputs) {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs)).row;
  return r == detail::RowIndex::kNone ? nullptr : &vals_[r].output;
}

bool Table::remove(std::span<const Value> inputs, Timestamp ts) {
  const std::uint64_t h = hash_inputs(inputs);
  const std::uint32_t r = probe(inputs, h).row;
  if (r == detail::RowIndex::kNone) return false;
  index_.erase(h, r);
  vals_[r].input.stale_at = ts;
  ++n_stale_;
  return true;
}

void Table::retire(std::size_t row, Timestamp ts) {
  // The row must still be live; retiring it twice would count it twice in n_stale_.
  index_.erase(hash_inputs(vals_[row].input.data), static_cast<std::uint32_t>(row));
  vals_[row].input.stale_at = ts;
  ++n_stale_;
}

const Row* Table::get_index(std::size_t row, bool include_subsumed) const {
  if (row >= vals_.size()) return nullptr;
  const Row& r = vals_[row];
  if (!r.input.live() || (r.output.subsumed && !include_subsumed)) return nullptr;
  return &r;
}

void Table::rehash() {
  width_ = kUnset;
  std::size_t out = 0;
  for (std::size_t i = 0; i < vals_.size(); ++i) {
    if (!vals_[i].input.live()) continue;
    // Live rows slide down in order, so timestamps stay sorted: with row 1 of 0..3 stale, rows 2
    // and 3 become 1 and 2.
    if (out != i) vals_[out] = std::move(vals_[i]);
    note_width(vals_[out].input.data.size());
    ++out;
  }
  vals_.resize(out);
  n_stale_ = 0;
  reindex();
}

void Table::clear() {
  vals_.clear();
  index_.clear();
  width_ = kUnset;
  n_stale_ = 0;
  max_ts_ = 0;
}

std::optional<std::size_t> Table::timestamp_lower_bound(Timestamp t) const {
  if (vals_.empty() || max_ts_ < t) return std::nullopt;
  // For stamps 1, 3, 3, 7, t = 3 gives row 1 and t = 4 gives row 3.
  auto it = std::partition_point(vals_.begin(), vals_.end(),
                                 [t](const Row& r) { return r.output.timestamp < t; });
  return static_cast<std::size_t>(it - vals_.begin());
}

std::pair<std::size_t, std::size_t> Table::window_rows(Timestamp lo, Timestamp hi) const {
  auto start = timestamp_lower_bound(lo);
  if (!start) return {0, 0};
  auto end = timestamp_lower_bound(hi);
  std::size_t e = end ? *end : vals_.size();
  // The max keeps end from falling below start when hi < lo, so count_in_range cannot wrap.
  return {*start, std::max(*start, e)};
}

}  // namespace pelloq::function
