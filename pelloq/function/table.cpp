#include "pelloq/function/table.hpp"

#include <algorithm>

#include "pelloq/util/fatal.hpp"

namespace pelloq::function {

void Table::advance_max_ts(Timestamp ts) {
  if (ts < max_ts_) util::fatal("assertion failed: ts >= self.max_ts");
  max_ts_ = ts;
}

std::optional<Value> Table::insert(std::span<const Value> inputs, Value value, Timestamp ts) {
  advance_max_ts(ts);
  const std::uint64_t h = hash_inputs(inputs);
  const std::uint32_t r = probe(inputs, h);
  if (r != detail::RowIndex::kNone) {
    const TupleOutput old = vals_[r].output;
    if (old.value != value || old.subsumed) replace(r, value, ts, old.subsumed);
    return old.value;
  }
  append_new(InputVec(inputs.begin(), inputs.end()), value, ts, false);
  return std::nullopt;
}

void Table::append_new(InputVec inputs, Value value, Timestamp ts, bool subsumed) {
  const std::uint64_t h = hash_inputs(inputs);
  const auto row = static_cast<std::uint32_t>(vals_.size());
  vals_.push_back(Row{Input{std::move(inputs), kLive}, TupleOutput{value, ts, subsumed}});
  index_.insert(h, row);
}

void Table::replace(std::size_t r, Value value, Timestamp ts, bool subsumed) {
  const std::uint64_t h = hash_inputs(vals_[r].input.data);
  index_.erase(h, static_cast<std::uint32_t>(r));
  // The retired row hands its inputs over; it keeps an empty list.
  InputVec data = std::move(vals_[r].input.data);
  vals_[r].input.data.clear();
  vals_[r].input.stale_at = ts;
  ++n_stale_;
  const auto row = static_cast<std::uint32_t>(vals_.size());
  vals_.push_back(Row{Input{std::move(data), kLive}, TupleOutput{value, ts, subsumed}});
  index_.insert(h, row);
}

std::optional<std::size_t> Table::find_live(std::span<const Value> inputs) const {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs));
  if (r == detail::RowIndex::kNone) return std::nullopt;
  return r;
}

const TupleOutput* Table::get(std::span<const Value> inputs) const {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs));
  return r == detail::RowIndex::kNone ? nullptr : &vals_[r].output;
}

TupleOutput* Table::get_mut(std::span<const Value> inputs) {
  const std::uint32_t r = probe(inputs, hash_inputs(inputs));
  return r == detail::RowIndex::kNone ? nullptr : &vals_[r].output;
}

bool Table::remove(std::span<const Value> inputs, Timestamp ts) {
  const std::uint64_t h = hash_inputs(inputs);
  const std::uint32_t r = probe(inputs, h);
  if (r == detail::RowIndex::kNone) return false;
  index_.erase(h, r);
  vals_[r].input.stale_at = ts;
  ++n_stale_;
  return true;
}

const Row* Table::get_index(std::size_t row, bool include_subsumed) const {
  if (row >= vals_.size()) return nullptr;
  const Row& r = vals_[row];
  if (!r.input.live() || (r.output.subsumed && !include_subsumed)) return nullptr;
  return &r;
}

void Table::rehash() {
  index_.clear();
  std::size_t out = 0;
  for (std::size_t i = 0; i < vals_.size(); ++i) {
    if (!vals_[i].input.live()) continue;
    if (out != i) vals_[out] = std::move(vals_[i]);
    index_.insert(hash_inputs(vals_[out].input.data), static_cast<std::uint32_t>(out));
    ++out;
  }
  vals_.resize(out);
  n_stale_ = 0;
}

void Table::clear() {
  vals_.clear();
  index_.clear();
  n_stale_ = 0;
  max_ts_ = 0;
}

std::optional<std::size_t> Table::timestamp_lower_bound(Timestamp t) const {
  if (vals_.empty() || max_ts_ < t) return std::nullopt;
  auto it = std::partition_point(vals_.begin(), vals_.end(),
                                 [t](const Row& r) { return r.output.timestamp < t; });
  return static_cast<std::size_t>(it - vals_.begin());
}

std::pair<std::size_t, std::size_t> Table::window_rows(Timestamp lo, Timestamp hi) const {
  auto start = timestamp_lower_bound(lo);
  if (!start) return {0, 0};
  auto end = timestamp_lower_bound(hi);
  std::size_t e = end ? *end : vals_.size();
  return {*start, std::max(*start, e)};
}

}  // namespace pelloq::function
