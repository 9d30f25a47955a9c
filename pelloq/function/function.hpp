// pelloq/function: one declared function, constructor or relation and its table.
//
// A Function owns the rows (Table), one ColumnIndex per column (inputs, then the output), a
// composite index for each column whose sort is a container of e-class ids, and its merge
// behaviour: what happens when a second output arrives for inputs that already have one.
//
//   Function f(decl, {{expr, expr}, expr}, MergeFn{MergeKind::Union});
//   f.insert(inputs, Value{3}, ts);
//   auto r = f.rebuild(uf, ts);   // re-canonicalise the rows that mention retired ids
//
// Merge behaviour: a function with a :merge expression runs its compiled merge program
// (Program), a constructor unions the two e-class ids (Union), every other function refuses a
// different second output (AssertEq). The per-row rebuild merges Union tables in place, reports
// AssertEq conflicts and defers Program merges to the engine, which runs the programs after all
// tables are rebuilt.
//
// Column indexes are shared handles: a copy of the Function (the engine copies every table on
// push) and a running join share them, and a writer makes its handle unshared first.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pelloq/core/resolved.hpp"
#include "pelloq/function/column_index.hpp"
#include "pelloq/function/table.hpp"
#include "pelloq/unionfind/union_find.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::actions {
class ActionProgram;
}  // namespace pelloq::actions

namespace pelloq::function {

using core::SortRef;

enum class MergeKind : std::uint8_t { AssertEq, Union, Program };

struct MergeFn {
  MergeKind kind = MergeKind::AssertEq;
  std::shared_ptr<const actions::ActionProgram> program;  // Program only
};

struct ResolvedSchema {
  std::vector<SortRef> input;
  SortRef output;
};

// A merge the rebuild leaves to the engine: the canonical inputs, the output stored under them
// and the output of the row that moved onto them.
struct DeferredMerge {
  InputVec inputs;
  Value old_value;
  Value new_value;
};

// Two different outputs met where the function may not merge them.
struct MergeConflict {
  InternedSymbol function;
  Value first;
  Value second;
};

struct RebuildResult {
  std::size_t updates = 0;
  std::vector<DeferredMerge> deferred;
};

// The positions (in the engine's function order) of the tables written since the engine last
// rebuilt them, so that a rebuild with no unions pending touches only those.
struct WriteLog {
  std::vector<std::uint32_t> written;
};

class Function {
 public:
  Function(core::ResolvedFunctionDecl decl, ResolvedSchema schema, MergeFn merge_fn);

  [[nodiscard]] InternedSymbol name() const noexcept { return decl.name; }
  [[nodiscard]] std::size_t arity() const noexcept { return schema.input.size(); }
  [[nodiscard]] std::size_t num_columns() const noexcept { return schema.input.size() + 1; }
  [[nodiscard]] const SortRef& column_sort(std::size_t c) const {
    return c < schema.input.size() ? schema.input[c] : schema.output;
  }
  // Whether the output sort is an equality sort (the function builds e-nodes).
  [[nodiscard]] bool output_is_eq() const noexcept { return output_is_eq_; }

  // Function::insert_row: Table::insert, then compaction when due. Returns whether the inputs
  // had a live row, and its previous output.
  std::pair<bool, std::optional<Value>> insert_row(std::span<const Value> inputs, Value value,
                                                   Timestamp ts, bool maybe_rehash = true);
  void insert(std::span<const Value> inputs, Value value, Timestamp ts) {
    insert_row(inputs, value, ts, true);
  }
  [[nodiscard]] std::optional<Value> get(std::span<const Value> inputs) const {
    return nodes.lookup(inputs);
  }
  // Function::remove: Table::remove, then compaction when due.
  bool remove(std::span<const Value> inputs, Timestamp ts);
  // Function::subsume: marks the live row for `inputs` subsumed in place; false when there is
  // none.
  bool subsume(std::span<const Value> inputs);

  // Function::update_indexes: enters the live rows from index_updated_through up to len.
  void update_indexes(std::size_t len);
  // Function::index_for_range: the column's stored index when it covers the window [lo, hi)
  // and at most an eighth of the rows lie outside it; otherwise none.
  [[nodiscard]] std::shared_ptr<const ColumnIndex> index_for_range(std::size_t column, Timestamp lo,
                                                                   Timestamp hi) const;
  // Function::maybe_rehash: compaction when more than half of the rows are stale.
  void maybe_rehash() { (void)compact_if_due(); }

  // Function::rebuild: re-canonicalises the rows that mention ids retired in the union-find's
  // visible stale lists (all rows when there are many), merging colliding rows. The result adds
  // `updates` and the unions made; `updates` is reset.
  [[nodiscard]] std::expected<RebuildResult, MergeConflict> rebuild(unionfind::UnionFind& uf,
                                                                    Timestamp ts);

  // Function::clear: no rows, empty indexes, index_updated_through 0.
  void clear();

  // Writes from now on are noted in `log` under `position`; the table starts unlisted.
  void attach_write_log(std::shared_ptr<WriteLog> log, std::uint32_t position) noexcept {
    write_log_ = std::move(log);
    log_position_ = position;
    logged_ = false;
  }
  // The engine took this table off its log and is about to rebuild it.
  void unlist() noexcept { logged_ = false; }

  core::ResolvedFunctionDecl decl;
  MergeFn merge_fn;
  ResolvedSchema schema;
  Table nodes;
  util::InsertionOrderedSet<InternedSymbol> sort_names;
  std::vector<std::shared_ptr<ColumnIndex>> indexes;
  std::vector<std::optional<CompositeColumnIndex>> rebuild_indexes;
  std::size_t index_updated_through = 0;
  std::size_t updates = 0;
  util::InsertionOrderedSet<std::uint32_t> scratch;

 private:
  // The rows in [begin, end) that a rebuild retires, in the order it retires them.
  struct RetireLog {
    std::size_t begin;
    std::size_t end;
    std::vector<std::uint32_t> rows;
    void note(std::size_t r) {
      if (r >= begin && r < end) rows.push_back(static_cast<std::uint32_t>(r));
    }
  };
  // Function::rebuild_row; rows it retires go to `retired` when given.
  [[nodiscard]] std::expected<void, MergeConflict> rebuild_row(std::size_t i, Timestamp ts,
                                                               unionfind::UnionFind& uf,
                                                               InputVec& scratch_inputs,
                                                               std::vector<DeferredMerge>& deferred,
                                                               RetireLog* retired);
  // update_indexes that also enters the rows listed in `retired` (ascending), which were live
  // when they were written.
  void enter_rows(std::size_t len, std::span<const std::uint32_t> retired);
  // Starts loading what rebuild_row(r) reads at random: the row's index slot and the
  // union-find links of its ids.
  void prefetch_row(std::size_t r, const unionfind::UnionFind& uf) const noexcept;
  // The second stage, once those links are loaded: starts loading the index slot of the row's
  // canonical inputs, which rebuild_row(r) looks up when they changed.
  void prefetch_canonical(std::size_t r, const unionfind::UnionFind& uf) const noexcept;
  // The canonical form of value `v` of column `c`; answers whether it changed.
  bool canonicalize(std::size_t c, Value& v, unionfind::UnionFind& uf) const;
  ColumnIndex& unshared_index(std::size_t c);
  // maybe_rehash, answering whether it compacted.
  bool compact_if_due();
  void note_write() {
    if (logged_ || !write_log_) return;
    write_log_->written.push_back(log_position_);
    logged_ = true;
  }
  // Stale ids of the column sorts and of the element sorts met inside container columns.
  [[nodiscard]] std::uint64_t stale_id_count(const unionfind::UnionFind& uf) const;

  std::vector<std::uint8_t> column_is_eq_;  // per column: equality sort
  std::vector<std::uint8_t> column_is_eq_container_;
  bool has_eq_columns_ = false;
  bool output_is_eq_ = false;
  std::vector<std::uint32_t> retired_scratch_;
  std::shared_ptr<WriteLog> write_log_;
  std::uint32_t log_position_ = 0;
  bool logged_ = false;
};

using FunctionMap = util::InsertionOrderedMap<InternedSymbol, Function>;

}  // namespace pelloq::function
