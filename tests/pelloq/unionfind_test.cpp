/*
 * Checks a union-find in which the caller picks the surviving root and each real merge records the
 * id that lost. Ids must come from fresh_id before they are merged or looked up. union_ids files
 * the displaced id in a pending list under the given symbol, and promote_stale_ids then exposes
 * those lists to stale_ids_of and count_stale_ids. The tests share only the two symbols.
 */
#include "pelloq/unionfind/union_find.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::unionfind {
namespace {

const InternedSymbol kExpr = InternedSymbol::intern("Expr");
const InternedSymbol kOther = InternedSymbol::intern("Other");

TEST(UnionFind, FreshIdsAreDenseSingletons) {
  UnionFind uf;
  for (Id i = 0; i < 5; ++i) EXPECT_EQ(uf.fresh_id(), i);
  for (Id i = 0; i < 5; ++i) EXPECT_EQ(uf.find(i), i);
  EXPECT_EQ(uf.union_count(), 0u);
}

TEST(UnionFind, FirstArgumentKeepsTheRoot) {
  UnionFind a;
  a.fresh_id();
  a.fresh_id();
  EXPECT_EQ(a.union_ids(1, 0, kExpr), 1u);
  EXPECT_EQ(a.find(0), 1u);
  UnionFind b;
  b.fresh_id();
  b.fresh_id();
  EXPECT_EQ(b.union_ids(0, 1, kExpr), 0u);
  EXPECT_EQ(b.find(1), 0u);
  // Fatal on a wrong size, because back() on an empty list would be undefined.
  ASSERT_EQ(b.pending_stale_ids().find(kExpr)->size(), 1u);
  EXPECT_EQ(b.pending_stale_ids().find(kExpr)->back(), 1u);
  EXPECT_EQ(b.union_count(), 1u);
}

TEST(UnionFind, UnionWithinOneClassChangesNothing) {
  UnionFind uf;
  for (int i = 0; i < 3; ++i) uf.fresh_id();
  uf.union_ids(0, 1, kExpr);
  // Both ids already sit under root 0, so the result is 0 although 1 comes first, and no id goes
  // stale.
  EXPECT_EQ(uf.union_ids(1, 0, kExpr), 0u);
  EXPECT_EQ(uf.union_ids(2, 2, kExpr), 2u);
  EXPECT_EQ(uf.union_count(), 1u);
  EXPECT_EQ(uf.pending_stale_ids().find(kExpr)->size(), 1u);
}

TEST(UnionFind, FindPointsEachVisitedIdAtItsGrandparentsParent) {
  // The chain 0 -> 1 -> 2 -> 3 -> 4 -> 5, built by unions that keep the later id as root.
  UnionFind uf;
  for (int i = 0; i < 6; ++i) uf.fresh_id();
  // Both arguments are roots at each step, so i links straight to i + 1; swapped arguments would
  // hang every id directly off 0.
  for (Id i = 0; i < 5; ++i) uf.union_ids(i + 1, i, kExpr);
  // root_of finds the same root and leaves every link as it was.
  EXPECT_EQ(uf.root_of(0), 5u);
  EXPECT_EQ(uf.parent(0), 1u);
  EXPECT_EQ(uf.find(0), 5u);
  std::vector<Id> parents;
  // The walk from 0 relinks 0 to 3 and 2 to 5, while 1 and 3 are stepped over and keep their old
  // links.
  for (Id i = 0; i < 5; ++i) parents.push_back(uf.parent(i));
  EXPECT_EQ(parents, (std::vector<Id>{3, 2, 5, 4, 5}));
}

TEST(UnionFind, StaleListsAreDoubleBuffered) {
  UnionFind uf;
  for (int i = 0; i < 4; ++i) uf.fresh_id();
  EXPECT_TRUE(uf.stale_ids_of(kExpr).empty());
  EXPECT_EQ(uf.count_stale_ids(std::vector<InternedSymbol>{}), 0u);
  uf.union_ids(0, 1, kExpr);
  uf.union_ids(2, 3, kOther);
  EXPECT_TRUE(uf.stale_ids_of(kExpr).empty());  // still pending
  uf.promote_stale_ids();
  ASSERT_EQ(uf.stale_ids_of(kExpr).size(), 1u);
  EXPECT_EQ(uf.stale_ids_of(kExpr)[0], 1u);
  EXPECT_EQ(uf.count_stale_ids(std::vector<InternedSymbol>{kExpr, kOther}), 2u);
  EXPECT_EQ(uf.count_stale_ids(std::vector<InternedSymbol>{kOther}), 1u);
  // Promotion with nothing pending empties the visible lists but keeps every key.
  uf.promote_stale_ids();
  EXPECT_TRUE(uf.stale_ids_of(kExpr).empty());
  EXPECT_TRUE(uf.pending_stale_ids().contains(kExpr));
  EXPECT_TRUE(uf.pending_stale_ids().find(kExpr)->empty());
}

TEST(UnionFind, OutOfRangeIdStops) {
  UnionFind uf;
  uf.fresh_id();
  // With one id issued, only 0 is in range.
  EXPECT_THROW((void)uf.find(1), FatalError);
}

}  // namespace
}  // namespace pelloq::unionfind
