/*
 * Stores and re-canonicalises the rows of one function table and lets its column indexes catch up
 * with them. Single writes change only `nodes`; `index_updated_through` marks how far the indexes
 * reach, and enter_rows continues from there. rebuild either visits all rows or finds the affected
 * ones through the indexes, and passes each to rebuild_row, which moves a row onto its canonical
 * inputs or merges it with the row already there. Compaction empties the indexes and refills them
 * from row 0, so row numbers must not be kept across a call that may compact.
 */
#include "pelloq/function/function.hpp"

#include <algorithm>

#include "pelloq/sort/sort.hpp"
#include "pelloq/util/fatal.hpp"
#include "core/base/stoppable_sort.hpp"

namespace pelloq::function {
namespace {

// How many rows ahead of the one being rebuilt the loops start its random reads (SumAC/11 and
// SumAC/12 of bench/pelloq_engine_bench.cpp): the union-find links and the row's own index slot
// first, the index slot of its canonical inputs half as far ahead.
constexpr std::size_t kRebuildPrefetchAhead = 16;
// In a full visit, row 24 has its links requested while row 8 is rebuilt and its canonical slot
// while row 16 is, so the second stage follows links that had eight rows' time to load.
constexpr std::size_t kCanonicalPrefetchAhead = 8;
// Rows wider than this get no look-ahead for their canonical inputs.
constexpr std::size_t kCanonicalPrefetchWidth = 4;
// The same for entering rows into a column index.
constexpr std::size_t kIndexPrefetchAhead = 8;

}  // namespace

Function::Function(core::ResolvedFunctionDecl d, ResolvedSchema s, MergeFn m)
    : decl(std::move(d)), merge_fn(std::move(m)), schema(std::move(s)) {
  const std::size_t n = num_columns();
  indexes.reserve(n);
  rebuild_indexes.reserve(n);
  column_is_eq_.reserve(n);
  column_is_eq_container_.reserve(n);
  for (std::size_t c = 0; c < n; ++c) {
    const SortRef& sort = column_sort(c);
    indexes.push_back(std::make_shared<ColumnIndex>(sort->name()));
    // The vectors filled here are parallel: position c means the same column in each, with the
    // output last.
    const bool container = sort->is_eq_container();
    rebuild_indexes.push_back(
        container ? std::optional<CompositeColumnIndex>(CompositeColumnIndex{}) : std::nullopt);
    column_is_eq_.push_back(sort->is_eq_sort() ? 1 : 0);
    column_is_eq_container_.push_back(container ? 1 : 0);
    has_eq_columns_ = has_eq_columns_ || sort->is_eq_sort() || container;
    sort_names.insert(sort->name());
  }
  output_is_eq_ = schema.output->is_eq_sort();
}

std::pair<bool, std::optional<Value>> Function::insert_row(std::span<const Value> inputs,
                                                           Value value, Timestamp ts, bool rehash) {
  std::optional<Value> old = nodes.insert(inputs, value, ts);
  note_write();
  if (rehash) maybe_rehash();
  return {old.has_value(), old};
}

bool Function::remove(std::span<const Value> inputs, Timestamp ts) {
  bool removed = nodes.remove(inputs, ts);
  if (removed) note_write();
  maybe_rehash();
  return removed;
}

// Neither inputs nor output change, so the row's index entries stay right.
bool Function::subsume(std::span<const Value> inputs) {
  TupleOutput* o = nodes.get_mut(inputs);
  if (o == nullptr) return false;
  o->subsumed = true;
  note_write();
  return true;
}

// Copy on write: a join or a copied Function holding the old handle keeps the contents it had,
// because the clone replaces only this Function's handle. Changes to a shared index must go
// through here.
ColumnIndex& Function::unshared_index(std::size_t c) {
  std::shared_ptr<ColumnIndex>& p = indexes[c];
  if (p.use_count() > 1) p = std::make_shared<ColumnIndex>(*p);
  return *p;
}

void Function::update_indexes(std::size_t len) { enter_rows(len, {}); }

// Covers the rows from the mark up to `len`, column by column. With the mark at 10, `len` 13 and
// only row 11 stale, rows 10 and 12 are entered, and row 11 as well if `retired` lists it.
// `retired` must ascend, because the cursor k only moves forward.
void Function::enter_rows(std::size_t len, std::span<const std::uint32_t> retired) {
  const std::size_t a = index_updated_through;
  std::span<const Row> rows = nodes.rows();
  const std::size_t cols = std::min(indexes.size(), rebuild_indexes.size());
  // Row r is entered when it is live or listed in `retired` (ascending).
  auto entered = [&](std::size_t r, std::size_t& k) {
    if (rows[r].input.live()) return true;
    while (k < retired.size() && retired[k] < r) ++k;
    return k < retired.size() && retired[k] == r;
  };
  if (a < len) {
    for (std::size_t c = 0; c < cols; ++c) {
      ColumnIndex& idx = unshared_index(c);
      std::size_t k = 0;
      for (std::size_t r = a; r < len; ++r) {
        if (r + kIndexPrefetchAhead < len) idx.prefetch(rows[r + kIndexPrefetchAhead].column(c));
        if (!entered(r, k)) continue;
        idx.add(rows[r].column(c), static_cast<std::uint32_t>(r));
      }
      if (rebuild_indexes[c]) {
        CompositeColumnIndex& comp = *rebuild_indexes[c];
        const SortRef& sort = column_sort(c);
        // The second pass starts at `a` again, so the cursor must too, or it would miss retired
        // rows it has already passed.
        k = 0;
        for (std::size_t r = a; r < len; ++r) {
          if (!entered(r, k)) continue;
          const auto row = static_cast<std::uint32_t>(r);
          sort->for_each_tracked_value(
              rows[r].column(c), [&](const SortRef& s, Value v) { comp.add(s->name(), v, row); });
        }
      }
    }
  }
  // A `len` below the mark must not pull it back, or indexed rows would be entered twice.
  index_updated_through = std::max(a, len);
}

// The index returned may also list rows outside the window, so the caller still has to filter. A
// window of 80 rows tolerates 10 rows outside it; one of fewer than 8 tolerates none, since the
// division rounds down.
std::shared_ptr<const ColumnIndex> Function::index_for_range(std::size_t column, Timestamp lo,
                                                             Timestamp hi) const {
  auto [start, end] = nodes.window_rows(lo, hi);
  if (end > index_updated_through) return nullptr;
  const std::size_t size = end > start ? end - start : 0;
  const std::size_t outside = nodes.num_rows() - size;
  if (outside > size / 8) return nullptr;
  return indexes[column];
}

bool Function::compact_if_due() {
  // Of 10 rows, 5 stale ones are tolerated and 6 trigger the compaction; an empty table is left
  // alone.
  if (nodes.n_stale() <= nodes.num_rows() / 2) return false;
  for (std::size_t c = 0; c < indexes.size(); ++c) unshared_index(c).clear();
  for (auto& comp : rebuild_indexes)
    if (comp) comp->clear();
  nodes.rehash();
  // Without this reset, update_indexes would start at the old mark and leave the rows below it out
  // of the emptied indexes.
  index_updated_through = 0;
  if (nodes.num_rows() > 0) update_indexes(nodes.num_rows());
  return true;
}

void Function::clear() {
  note_write();
  nodes.clear();
  for (std::size_t c = 0; c < indexes.size(); ++c) unshared_index(c).clear();
  for (auto& comp : rebuild_indexes)
    if (comp) comp->clear();
  index_updated_through = 0;
}

bool Function::canonicalize(std::size_t c, Value& v, unionfind::UnionFind& uf) const {
  if (column_is_eq_[c]) {
    // The equality sort's canonical form, without the virtual round trip.
    Value root{uf.find(v.bits)};
    bool changed = root != v;
    v = root;
    return changed;
  }
  return column_sort(c)->canonicalize(v, uf);
}

void Function::prefetch_row(std::size_t r, const unionfind::UnionFind& uf) const noexcept {
  std::span<const Row> rows = nodes.rows();
  // The full visit passes r + 16 without a bound, so positions past the end must be caught here.
  if (r >= rows.size() || !rows[r].input.live()) return;
  const Row& row = rows[r];
  nodes.prefetch(row.input.data);
  for (std::size_t c = 0; c < column_is_eq_.size(); ++c)
    if (column_is_eq_[c]) uf.prefetch(row.column(c).bits);
}

// The inputs computed here are a guess: a union made before the row's turn can change them. That
// only wastes a load, as rebuild_row works out its own.
void Function::prefetch_canonical(std::size_t r, const unionfind::UnionFind& uf) const noexcept {
  std::span<const Row> rows = nodes.rows();
  if (r >= rows.size() || !rows[r].input.live()) return;
  const InputVec& data = rows[r].input.data;
  const std::size_t n = data.size();
  if (n > kCanonicalPrefetchWidth || n > arity()) return;
  Value canon[kCanonicalPrefetchWidth];
  for (std::size_t c = 0; c < n; ++c) {
    // Containers canonicalise through their sort, which may allocate: no look-ahead for them.
    if (column_is_eq_container_[c]) return;
    canon[c] =
        column_is_eq_[c] && data[c].bits < uf.size() ? Value{uf.root_of(data[c].bits)} : data[c];
  }
  nodes.prefetch(std::span<const Value>(canon, n));
}

// A row with a stale id ends in one of three ways. If no live row has its canonical inputs, a new
// row is appended and row i retired. If another row has them, the two merge there and row i is
// retired. If only the output changed, the lookup finds row i itself and its output is replaced.
std::expected<void, MergeConflict> Function::rebuild_row(std::size_t i, Timestamp ts,
                                                         unionfind::UnionFind& uf, InputVec& inputs,
                                                         std::vector<DeferredMerge>& deferred,
                                                         RetireLog* retired) {
  if (i >= nodes.num_rows() || !nodes.rows()[i].input.live()) return {};
  const std::size_t out_col = arity();
  {
    const Row& row = nodes.rows()[i];
    inputs.assign(row.input.data.begin(), row.input.data.end());
  }
  Value out = nodes.rows()[i].output.value;
  bool changed = false;
  const std::size_t n = std::min(arity(), inputs.size());
  // `|=` runs canonicalize for every column; a short-circuiting `||` would leave the inputs after
  // the first change stale.
  for (std::size_t c = 0; c < n; ++c) changed |= canonicalize(c, inputs[c], uf);
  changed |= canonicalize(out_col, out, uf);
  if (!changed) return {};

  nodes.advance_max_ts(ts);
  const bool subsumed = nodes.rows()[i].output.subsumed;
  if (auto m = nodes.find_live(inputs)) {
    const std::size_t mi = *m;
    Value old_value = nodes.rows()[mi].output.value;
    // Outputs are compared in canonical form, so ids already united are no conflict: if the root
    // of 7 is 5, a stored 7 and an incoming 5 agree and skip the switch.
    canonicalize(out_col, old_value, uf);
    const Value new_value = out;
    Value merged = old_value;
    if (old_value != new_value) {
      switch (merge_fn.kind) {
        case MergeKind::AssertEq:
          return std::unexpected(MergeConflict{decl.name, old_value, new_value});
        case MergeKind::Union:
          merged = Value{uf.union_ids(old_value.bits, new_value.bits, schema.output->name())};
          break;
        case MergeKind::Program:
          // `merged` keeps the old output for now. Row i is retired below, so its own output
          // survives only in this entry.
          deferred.push_back(DeferredMerge{inputs, old_value, new_value});
          break;
      }
    }
    const TupleOutput& mo = nodes.rows()[mi].output;
    // The comparison is with the output as stored, so a stored 7 whose root is 5 is rewritten even
    // when both outputs agree.
    if (mo.subsumed != subsumed || merged != mo.value) {
      if (retired) retired->note(mi);
      nodes.replace(mi, merged, ts, subsumed || mo.subsumed);
    }
  } else {
    nodes.append_new(inputs, out, ts, subsumed);
  }
  const Row& row = nodes.rows()[i];
  if (row.input.live() &&
      !std::equal(row.input.data.begin(), row.input.data.end(), inputs.begin(), inputs.end())) {
    if (retired) retired->note(i);
    nodes.retire(i, ts);
  }
  return {};
}

std::uint64_t Function::stale_id_count(const unionfind::UnionFind& uf) const {
  std::uint64_t n = uf.count_stale_ids(sort_names);
  // The ids inside container values belong to the element sorts, which are not column sorts:
  // without them a table whose ids all sit in containers would never be re-canonicalised.
  absl::InlinedVector<InternedSymbol, 4> seen;
  for (const auto& comp : rebuild_indexes) {
    if (!comp) continue;
    for (const ColumnIndex& member : comp->members) {
      // An element sort can be shared by several container columns or be a column sort too; it
      // must count once.
      if (sort_names.contains(member.sort) || std::ranges::find(seen, member.sort) != seen.end())
        continue;
      seen.push_back(member.sort);
      n += uf.stale_ids_of(member.sort).size();
    }
  }
  return n;
}

std::expected<RebuildResult, MergeConflict> Function::rebuild(unionfind::UnionFind& uf,
                                                              Timestamp ts) {
  // A table whose ids all sit in plain columns learns from the union-find alone whether every
  // row is to be visited; then the rows written since the last rebuild are entered into the
  // column indexes only after the visit, and not at all when the visit ends in a compaction,
  // which enters every live row anew. The indexes come out as if entered first.
  const bool plain =
      std::ranges::none_of(rebuild_indexes, [](const auto& c) { return c.has_value(); });
  // Container columns are indexed first because stale_id_count learns their element sorts from the
  // composite members, which exist only once a row holding such an id has been entered.
  if (!has_eq_columns_ || !plain) update_indexes(nodes.num_rows());
  RebuildResult result;
  if (!has_eq_columns_) {
    result.updates = updates;
    updates = 0;
    return result;
  }
  const std::uint64_t unions_before = uf.union_count();
  const std::uint64_t stale = stale_id_count(uf);
  InputVec inputs;
  if (stale > nodes.num_rows() / 2) {
    const std::size_t rows = nodes.num_rows();
    // Rows below the mark are already indexed, so only retirements from the mark up to the current
    // end need noting.
    RetireLog log{index_updated_through, rows, std::move(retired_scratch_)};
    log.rows.clear();
    // Enters the rows that were unindexed when the visit began.
    auto finish = [&] {
      corvenna::cancel::sort(log.rows.begin(), log.rows.end());
      enter_rows(log.end, log.rows);
      retired_scratch_ = std::move(log.rows);
    };
    for (std::size_t r = 0; r < rows; ++r) {
      prefetch_row(r + kRebuildPrefetchAhead, uf);
      prefetch_canonical(r + kCanonicalPrefetchAhead, uf);
      if (auto ok = rebuild_row(r, ts, uf, inputs, result.deferred, &log); !ok) {
        finish();
        return std::unexpected(ok.error());
      }
    }
    if (compact_if_due())
      retired_scratch_ = std::move(log.rows);  // the compaction entered every live row
    else
      finish();
  } else {
    // The lookups below would miss unindexed rows. Container tables were brought up to date above,
    // so for them this enters nothing.
    update_indexes(nodes.num_rows());
    if (stale > 0) {
      // A row that mentions several stale ids enters the set once and is rebuilt once.
      util::InsertionOrderedSet<std::uint32_t> set = std::move(scratch);
      set.clear();
      const std::size_t cols = std::min(indexes.size(), rebuild_indexes.size());
      for (std::size_t c = 0; c < cols; ++c) {
        if (!column_is_eq_[c] && !column_is_eq_container_[c]) continue;
        if (!rebuild_indexes[c]) {
          const ColumnIndex& idx = *indexes[c];
          for (unionfind::Id id : uf.stale_ids_of(idx.sort)) {
            // The index may name rows that are no longer live; rebuild_row returns at once for
            // those.
            if (const RowList* rows = idx.get(Value{id}))
              for (std::uint32_t r : *rows) set.insert(r);
          }
        } else {
          for (const ColumnIndex& member : rebuild_indexes[c]->members) {
            for (unionfind::Id id : uf.stale_ids_of(member.sort)) {
              if (const RowList* rows = member.get(Value{id}))
                for (std::uint32_t r : *rows) set.insert(r);
            }
          }
        }
      }
      for (std::size_t k = 0; k < set.size(); ++k) {
        if (k + kRebuildPrefetchAhead < set.size())
          prefetch_row(set.at_index(k + kRebuildPrefetchAhead), uf);
        if (k + kCanonicalPrefetchAhead < set.size())
          prefetch_canonical(set.at_index(k + kCanonicalPrefetchAhead), uf);
        // No log is needed, as every row present when the lookups began is already indexed.
        if (auto ok = rebuild_row(set.at_index(k), ts, uf, inputs, result.deferred, nullptr); !ok) {
          scratch = std::move(set);
          return std::unexpected(ok.error());
        }
      }
      scratch = std::move(set);
    }
    maybe_rehash();
  }
  // Rows the re-canonicalisation appended are not indexed yet.
  if (index_updated_through < nodes.num_rows()) note_write();
  // The difference counts only unions made by this pass, on top of the pending `updates`.
  result.updates = updates + (uf.union_count() - unions_before);
  updates = 0;
  return result;
}

}  // namespace pelloq::function
