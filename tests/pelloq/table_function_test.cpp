#include "pelloq/function/function.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/vec.hpp"

namespace pelloq::function {
namespace {

InternedSymbol sym(const char* s) { return InternedSymbol::intern(s); }

struct Fixture {
  SortRef expr = std::make_shared<sort::EqSort>(sym("Expr"));
  SortRef i64 = std::make_shared<sort::I64Sort>();
  unionfind::UnionFind uf;

  Function make(const char* name, ast::FunctionKind kind, std::vector<SortRef> in, SortRef out,
                MergeKind merge) {
    core::ResolvedFunctionDecl d;
    d.name = sym(name);
    d.subtype = kind;
    for (const SortRef& s : in) d.schema.input.push_back(s->name());
    d.schema.output = out->name();
    return Function(std::move(d), ResolvedSchema{std::move(in), std::move(out)},
                    MergeFn{merge, nullptr});
  }
};

std::vector<Value> in(std::initializer_list<std::uint64_t> bits) {
  std::vector<Value> v;
  for (auto b : bits) v.push_back(Value{b});
  return v;
}

TEST(Function, ConstructorRowsThatCollideAfterAUnionMerge) {
  Fixture fx;
  Function f =
      fx.make("F", ast::FunctionKind::Constructor, {fx.expr, fx.expr}, fx.expr, MergeKind::Union);
  auto b = fx.uf.fresh_id(), a = fx.uf.fresh_id(), a2 = fx.uf.fresh_id();
  auto o1 = fx.uf.fresh_id(), o2 = fx.uf.fresh_id();
  f.insert(in({b, a}), Value{o1}, 1);
  f.insert(in({b, a2}), Value{o2}, 1);
  fx.uf.union_ids(a, a2, sym("Expr"));
  fx.uf.promote_stale_ids();
  auto r = f.rebuild(fx.uf, 2);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->updates, 1u);  // the union of the two outputs
  EXPECT_EQ(fx.uf.find(o2), o1);
  EXPECT_EQ(f.nodes.live_size(), 1u);
  EXPECT_EQ(f.get(in({b, a})), std::optional<Value>(Value{o1}));
  // The losing output id is pending for the next pass.
  EXPECT_EQ(fx.uf.pending_stale_ids().find(sym("Expr"))->back(), o2);
}

TEST(Function, AssertEqRowsThatCollideWithDifferentOutputsConflict) {
  Fixture fx;
  Function f =
      fx.make("g", ast::FunctionKind::CustomFunction, {fx.expr}, fx.i64, MergeKind::AssertEq);
  auto a = fx.uf.fresh_id(), a2 = fx.uf.fresh_id();
  f.insert(in({a}), Value{3}, 1);
  f.insert(in({a2}), Value{4}, 1);
  fx.uf.union_ids(a, a2, sym("Expr"));
  fx.uf.promote_stale_ids();
  auto r = f.rebuild(fx.uf, 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().function, sym("g"));
  EXPECT_EQ(r.error().first, Value{3});
  EXPECT_EQ(r.error().second, Value{4});
}

TEST(Function, ProgramMergesAreDeferred) {
  Fixture fx;
  Function f =
      fx.make("h", ast::FunctionKind::CustomFunction, {fx.expr}, fx.i64, MergeKind::Program);
  auto a = fx.uf.fresh_id(), a2 = fx.uf.fresh_id();
  f.insert(in({a}), Value{3}, 1);
  f.insert(in({a2}), Value{4}, 1);
  fx.uf.union_ids(a, a2, sym("Expr"));
  fx.uf.promote_stale_ids();
  auto r = f.rebuild(fx.uf, 2);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->deferred.size(), 1u);
  EXPECT_EQ(r->deferred[0].inputs[0], Value{a});
  EXPECT_EQ(r->deferred[0].old_value, Value{3});
  EXPECT_EQ(r->deferred[0].new_value, Value{4});
  EXPECT_EQ(f.get(in({a})), std::optional<Value>(Value{3}));
  EXPECT_EQ(f.nodes.live_size(), 1u);
}

TEST(Function, BaseSortTablesAreNeverRecanonicalised) {
  Fixture fx;
  Function f =
      fx.make("s", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
  f.insert(in({1}), Value{1}, 1);
  f.updates = 2;
  auto r = f.rebuild(fx.uf, 1);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->updates, 2u);
  EXPECT_EQ(f.updates, 0u);
  EXPECT_EQ(f.index_updated_through, 1u);
}

TEST(Function, CompactionWhenMoreThanHalfTheRowsAreStale) {
  Fixture fx;
  Function f =
      fx.make("s", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
  f.insert(in({1}), Value{1}, 1);
  f.insert(in({1}), Value{2}, 2);
  EXPECT_EQ(f.nodes.num_rows(), 2u);  // 1 stale of 2: kept
  f.insert(in({1}), Value{3}, 3);
  EXPECT_EQ(f.nodes.num_rows(), 1u);  // 2 stale of 3: compacted
  EXPECT_EQ(f.index_updated_through, 1u);

  Function g =
      fx.make("t", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
  for (std::uint64_t i = 0; i < 100; ++i) g.insert(in({i}), Value{i}, 1);
  for (std::uint64_t i = 0; i < 50; ++i) g.nodes.remove(in({i}), 2);
  g.maybe_rehash();
  EXPECT_EQ(g.nodes.num_rows(), 100u);
  g.remove(in({50}), 2);
  ASSERT_EQ(g.nodes.num_rows(), 49u);
  EXPECT_EQ(g.nodes.rows()[0].input.data[0], Value{51});
  EXPECT_EQ(g.nodes.rows()[48].input.data[0], Value{99});
  ASSERT_NE(g.indexes[0]->get(Value{51}), nullptr);
  EXPECT_EQ((*g.indexes[0]->get(Value{51}))[0], 0u);
}

TEST(Function, IndexForRangeUsesTheOneEighthRule) {
  Fixture fx;
  struct Case {
    int inside, outside;
    bool used;
  };
  for (Case c : {Case{9, 1, true}, Case{8, 1, true}, Case{8, 2, false}, Case{7, 1, false}}) {
    Function f =
        fx.make("s", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
    std::uint64_t k = 0;
    for (int i = 0; i < c.outside; ++i) f.insert(in({k++}), Value{0}, 1);
    for (int i = 0; i < c.inside; ++i) f.insert(in({k++}), Value{0}, 2);
    f.update_indexes(f.nodes.num_rows());
    EXPECT_EQ(f.index_for_range(0, 2, kOpenEnd) != nullptr, c.used) << c.inside << "/" << c.outside;
  }
  Function empty =
      fx.make("e", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
  EXPECT_NE(empty.index_for_range(0, 0, kOpenEnd), nullptr);
  // A window reaching past the indexed rows is refused.
  Function f =
      fx.make("s", ast::FunctionKind::CustomFunction, {fx.i64}, fx.i64, MergeKind::AssertEq);
  f.insert(in({1}), Value{0}, 1);
  EXPECT_EQ(f.index_for_range(0, 0, kOpenEnd), nullptr);
}

TEST(Function, IndexesAreLazyAndListStaleRowsUntilCompaction) {
  Fixture fx;
  Function f = fx.make("s", ast::FunctionKind::CustomFunction, {fx.i64, fx.i64}, fx.i64,
                       MergeKind::AssertEq);
  for (std::uint64_t i = 0; i < 4; ++i) f.insert(in({i, 7}), Value{i}, 1);
  f.update_indexes(f.nodes.num_rows());
  f.insert(in({0, 7}), Value{9}, 2);  // row 0 goes stale, row 4 replaces it
  EXPECT_EQ(f.indexes[1]->get(Value{7})->size(), 4u);
  f.update_indexes(f.nodes.num_rows());
  const RowList& rows = *f.indexes[1]->get(Value{7});
  EXPECT_EQ(std::vector<std::uint32_t>(rows.begin(), rows.end()),
            (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(f.indexes[2]->get(Value{9})->size(), 1u);
  // A shared index is copied before it is written.
  std::shared_ptr<const ColumnIndex> held = f.index_for_range(1, 0, kOpenEnd);
  f.insert(in({5, 8}), Value{1}, 3);
  f.update_indexes(f.nodes.num_rows());
  EXPECT_EQ(held->get(Value{8}), nullptr);
  EXPECT_NE(f.indexes[1]->get(Value{8}), nullptr);
}

// Every column index of `f` as (value, rows) in key order.
std::vector<std::vector<std::pair<Value, std::vector<std::uint32_t>>>> index_contents(
    const Function& f) {
  std::vector<std::vector<std::pair<Value, std::vector<std::uint32_t>>>> all;
  for (const auto& idx : f.indexes) {
    auto& col = all.emplace_back();
    for (const auto& [v, rows] : idx->ids)
      col.emplace_back(v, std::vector(rows.begin(), rows.end()));
  }
  return all;
}

TEST(Function, AVisitOfEveryRowIndexesNewRowsAsIfEnteredFirst) {
  // More stale ids than half the rows make the rebuild visit every row and enter the unindexed
  // rows into the column indexes afterwards, retired ones included; with no compaction after the
  // visit, and after a conflict ends it, the indexes equal those of a copy entered beforehand.
  for (MergeKind merge : {MergeKind::Union, MergeKind::AssertEq}) {
    Fixture fx;
    const bool cons = merge == MergeKind::Union;
    Function f =
        fx.make("F", cons ? ast::FunctionKind::Constructor : ast::FunctionKind::CustomFunction,
                {fx.expr}, cons ? fx.expr : fx.i64, merge);
    std::vector<std::uint64_t> id;
    for (int i = 0; i < 8; ++i) id.push_back(fx.uf.fresh_id());
    f.insert(in({id[0]}), Value{cons ? id[4] : 1}, 1);
    f.insert(in({id[1]}), Value{cons ? id[5] : 1}, 1);
    f.update_indexes(f.nodes.num_rows());  // the first two rows are indexed already
    f.insert(in({id[2]}), Value{cons ? id[6] : 3}, 1);
    f.insert(in({id[3]}), Value{cons ? id[4] : 4}, 1);
    // id1 and id3 move to id0's class (their rows meet row 0); id7 is in no row.
    for (std::uint64_t stale : {id[1], id[3], id[7]}) fx.uf.union_ids(id[0], stale, sym("Expr"));
    fx.uf.promote_stale_ids();
    Function entered = f;
    entered.update_indexes(entered.nodes.num_rows());
    unionfind::UnionFind uf2 = fx.uf;
    auto r1 = f.rebuild(fx.uf, 2);
    auto r2 = entered.rebuild(uf2, 2);
    ASSERT_EQ(r1.has_value(), r2.has_value());
    EXPECT_EQ(r1.has_value(), cons);  // row 3's 4 against row 0's 1 is a conflict
    EXPECT_LE(f.nodes.n_stale(), f.nodes.num_rows() / 2);  // no compaction came after the visit
    EXPECT_GT(f.nodes.n_stale(), 0u);
    EXPECT_EQ(index_contents(f), index_contents(entered));
    EXPECT_EQ(f.index_updated_through, entered.index_updated_through);
  }
}

TEST(Function, ContainerColumnsGetACompositeIndex) {
  Fixture fx;
  SortRef vec = std::make_shared<sort::VecSort>(sym("Exprs"), fx.expr);
  Function f =
      fx.make("v", ast::FunctionKind::Constructor, {fx.i64, vec}, fx.expr, MergeKind::Union);
  ASSERT_EQ(f.indexes.size(), 3u);
  EXPECT_EQ(f.indexes[0]->sort, sym("i64"));
  EXPECT_EQ(f.indexes[1]->sort, sym("Exprs"));
  EXPECT_EQ(f.indexes[2]->sort, sym("Expr"));
  EXPECT_FALSE(f.rebuild_indexes[0].has_value());
  EXPECT_TRUE(f.rebuild_indexes[1].has_value());
  EXPECT_FALSE(f.rebuild_indexes[2].has_value());
  // A vector holding a retired id moves its row on rebuild.
  auto a = fx.uf.fresh_id(), a2 = fx.uf.fresh_id(), out = fx.uf.fresh_id();
  auto* vs = static_cast<sort::VecSort*>(vec.get());
  f.insert(std::vector<Value>{Value{1}, vs->intern_vec({Value{a2}})}, Value{out}, 1);
  fx.uf.union_ids(a, a2, sym("Expr"));
  fx.uf.promote_stale_ids();
  ASSERT_TRUE(f.rebuild(fx.uf, 2).has_value());
  EXPECT_TRUE(f.get(std::vector<Value>{Value{1}, vs->intern_vec({Value{a}})}).has_value());
}

// Row lists keep their rows inline up to a limit and in one block past it; copies (an index is
// copied before a shared one is written) and moves (index growth relocates its lists) must keep
// every row in order on both sides of the limit and leave the source sound.
TEST(RowList, CopiesMovesAndClearsKeepRowsInOrderAcrossTheInlineLimit) {
  auto rows = [](const RowList& l) { return std::vector<std::uint32_t>(l.begin(), l.end()); };
  for (std::uint32_t n : {0u, 1u, 4u, 5u, 9u, 300u}) {
    SCOPED_TRACE(n);
    RowList a;
    std::vector<std::uint32_t> want;
    for (std::uint32_t i = 0; i < n; ++i) {
      a.push_back(i * 3);
      want.push_back(i * 3);
    }
    ASSERT_EQ(rows(a), want);
    RowList copy(a);
    copy.push_back(7);
    EXPECT_EQ(rows(a), want);
    RowList assigned;
    assigned.push_back(1);
    assigned = copy;
    EXPECT_EQ(rows(assigned), rows(copy));
    RowList moved(std::move(copy));
    EXPECT_EQ(rows(moved), rows(assigned));
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    copy.push_back(2);
    EXPECT_EQ(rows(copy), std::vector<std::uint32_t>{2});
    RowList target = a;
    target = std::move(moved);
    EXPECT_EQ(rows(target), rows(assigned));
    target.clear();
    EXPECT_TRUE(target.empty());
    for (std::uint32_t i = 0; i < 6; ++i) target.push_back(i);
    EXPECT_EQ(rows(target), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  }
  // An index's lists survive the relocation of its entries as it grows.
  ColumnIndex idx(sym("i64"));
  for (std::uint32_t r = 0; r < 4000; ++r) idx.add(Value{r % 500}, r);
  ASSERT_EQ(idx.size(), 500u);
  const RowList& l = *idx.get(Value{7});
  EXPECT_EQ(rows(l), (std::vector<std::uint32_t>{7, 507, 1007, 1507, 2007, 2507, 3007, 3507}));
}

// The column indexes and join tries iterate a ValueMap in first-insertion order, which fixes the
// order of matches: it must survive index growth, re-assignment and clearing, and keys that
// share a home slot (multiples of a large power of two) must stay apart.
TEST(ValueMap, KeepsFirstInsertionOrderThroughGrowth) {
  ValueMap<std::uint32_t> m;
  std::vector<std::uint64_t> keys;
  for (std::uint64_t i = 0; i < 2000; ++i) keys.push_back((i * 7919) % 2000 << 40);
  for (std::size_t i = 0; i < keys.size(); ++i) m[Value{keys[i]}] = static_cast<std::uint32_t>(i);
  m.insert_or_assign(Value{keys[5]}, 99u);
  ASSERT_EQ(m.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(m.at_index(i).first, Value{keys[i]});
    ASSERT_NE(m.find(Value{keys[i]}), nullptr);
    EXPECT_EQ(*m.find(Value{keys[i]}), i == 5 ? 99u : i);
  }
  EXPECT_EQ(m.find(Value{1}), nullptr);
  m.clear();
  EXPECT_EQ(m.find(Value{keys[0]}), nullptr);
  m[Value{3}] = 1;
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(m.at_index(0).first, Value{3});
}

}  // namespace
}  // namespace pelloq::function
