/*
 * Drives a function table through inserts, removals, retirements and compactions, then reads back
 * its rows, lookups and counters. A replaced or removed row stays in place with stale_at set until
 * rehash drops it, so the tests check both the row list and what a lookup by key still finds. Each
 * insert carries a timestamp that may repeat but not fall. Each test builds its own tables, and
 * in() makes the key tuples.
 */
#include "pelloq/function/table.hpp"

#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::function {
namespace {

std::vector<Value> in(std::initializer_list<std::uint64_t> bits) {
  std::vector<Value> v;
  for (auto b : bits) v.push_back(Value{b});
  return v;
}

TEST(Table, SameValueTwiceKeepsOneRowButRaisesMaxTs) {
  Table t;
  EXPECT_EQ(t.insert(in({1, 2}), Value{9}, 1), std::nullopt);
  // insert returns the value the key held before the call, even when it equals the new one. The
  // row keeps its first timestamp, 1, while max_ts moves to 4.
  EXPECT_EQ(t.insert(in({1, 2}), Value{9}, 4), std::optional<Value>(Value{9}));
  ASSERT_EQ(t.num_rows(), 1u);
  EXPECT_EQ(t.rows()[0].output.timestamp, 1u);
  EXPECT_EQ(t.max_ts(), 4u);
}

TEST(Table, NewValueRetiresTheOldRow) {
  Table t;
  t.insert(in({1}), Value{5}, 1);
  EXPECT_EQ(t.insert(in({1}), Value{6}, 2), std::optional<Value>(Value{5}));
  ASSERT_EQ(t.num_rows(), 2u);
  // The old row stays at index 0, marked with the timestamp of the insert that replaced it, and
  // the new row is appended after it.
  EXPECT_EQ(t.rows()[0].input.stale_at, 2u);
  EXPECT_TRUE(t.rows()[1].input.live());
  EXPECT_EQ(t.rows()[1].output.value, Value{6});
  // The input part holds the key columns alone: width 1, with the output value kept apart.
  EXPECT_EQ(t.rows()[1].input.data.size(), 1u);
  EXPECT_EQ(t.n_stale(), 1u);
  EXPECT_EQ(t.get(in({1}))->value, Value{6});
}

TEST(Table, ReinsertIntoSubsumedRowAppendsASubsumedRow) {
  Table t;
  t.insert(in({1}), Value{5}, 1);
  t.get_mut(in({1}))->subsumed = true;
  // The value is unchanged, yet a second row appears, unlike in the plain repeat above: the flag
  // set on the old row makes the insert append, and the new row inherits it.
  t.insert(in({1}), Value{5}, 3);
  ASSERT_EQ(t.num_rows(), 2u);
  EXPECT_TRUE(t.rows()[1].output.subsumed);
  EXPECT_EQ(t.rows()[1].output.timestamp, 3u);
  // Once the row is subsumed, asking with false gives null and asking with true gives an index, so
  // a caller passing false has to handle null.
  EXPECT_EQ(t.get_index(1, false), nullptr);
  EXPECT_NE(t.get_index(1, true), nullptr);
}

TEST(Table, RemoveRetiresOnlyPresentRows) {
  Table t;
  t.insert(in({}), Value{5}, 1);  // a function of no arguments
  // A key that was never stored, here even of another width, gives false and marks nothing stale.
  EXPECT_FALSE(t.remove(in({3}), 2));
  EXPECT_EQ(t.n_stale(), 0u);
  EXPECT_TRUE(t.remove(in({}), 2));
  EXPECT_EQ(t.get(in({})), nullptr);
  EXPECT_EQ(t.rows()[0].input.stale_at, 2u);
  // The row is still in the list but no longer live, so a second removal reports nothing to
  // remove.
  EXPECT_FALSE(t.remove(in({}), 3));
}

TEST(Table, TimestampLowerBound) {
  Table t;
  EXPECT_EQ(t.timestamp_lower_bound(0), std::nullopt);
  t.insert(in({1}), Value{0}, 1);
  t.insert(in({2}), Value{0}, 1);
  t.insert(in({3}), Value{0}, 2);
  t.insert(in({4}), Value{0}, 4);
  t.insert(in({4}), Value{0}, 5);  // no new row, max_ts 5
  struct Case {
    Timestamp t;
    std::optional<std::size_t> bound;
  };
  // Row timestamps are 1, 1, 2, 4, and the bound is the first row at or after t: 2 gives row 2, 3
  // gives row 3. For 5 no row qualifies but max_ts is 5, so the answer is the end, 4; 6 lies
  // beyond max_ts and gives nullopt.
  for (Case c : {Case{0, 0}, Case{1, 0}, Case{2, 2}, Case{3, 3}, Case{5, 4}, Case{6, std::nullopt}})
    EXPECT_EQ(t.timestamp_lower_bound(c.t), c.bound) << c.t;
  // Windows are half-open in both time and rows. Times from 2 up cover rows 2 and 3, times below 2
  // cover rows 0 and 1, and a start past max_ts gives the empty pair 0, 0.
  EXPECT_EQ(t.window_rows(2, kOpenEnd), (std::pair<std::size_t, std::size_t>{2, 4}));
  EXPECT_EQ(t.window_rows(0, 2), (std::pair<std::size_t, std::size_t>{0, 2}));
  EXPECT_EQ(t.window_rows(6, kOpenEnd), (std::pair<std::size_t, std::size_t>{0, 0}));
  // The end is exclusive: timestamps 1, 1 and 2 count, 4 does not.
  EXPECT_EQ(t.count_in_range(1, 4), 3u);
}

TEST(Table, CompactionKeepsLiveRowsInOrder) {
  Table t;
  t.insert(in({1}), Value{1}, 1);
  t.insert(in({2}), Value{1}, 1);
  t.insert(in({1}), Value{2}, 2);
  t.insert(in({3}), Value{1}, 3);
  // Row 0, key 1 with value 1, is stale and is dropped, so the others move down by one. Row
  // positions taken before a rehash no longer hold after it.
  t.rehash();
  ASSERT_EQ(t.num_rows(), 3u);
  EXPECT_EQ(t.rows()[0].input.data[0], Value{2});
  EXPECT_EQ(t.rows()[1].input.data[0], Value{1});
  EXPECT_EQ(t.rows()[1].output.value, Value{2});
  EXPECT_EQ(t.rows()[2].input.data[0], Value{3});
  EXPECT_EQ(t.n_stale(), 0u);
  EXPECT_EQ(t.get(in({1}))->value, Value{2});
  EXPECT_EQ(t.find_live(in({3})), std::optional<std::size_t>(2));
}

TEST(Table, IndexResizedByCompactionFindsEveryRowThroughLaterGrowth) {
  // A compaction sizes the index for the few rows left; growing again enters the rows anew,
  // narrow and wide alike.
  for (std::size_t width : {1u, 4u}) {
    Table t;
    // Keys are i * 7 followed by copies of i, so different i give different keys at both widths.
    auto key = [&](std::uint64_t i) {
      std::vector<Value> k(width, Value{i});
      k[0] = Value{i * 7};
      return k;
    };
    for (std::uint64_t i = 0; i < 5000; ++i) t.insert(key(i), Value{i}, 1);
    // Leaves keys 0 to 9 live among 4990 stale rows, so the compaction shrinks the table sharply.
    for (std::uint64_t i = 10; i < 5000; ++i) ASSERT_TRUE(t.remove(key(i), 2));
    t.rehash();
    // A copy takes the part of the index in use; the two grow apart.
    Table grown = t;
    for (std::uint64_t i = 5000; i < 9000; ++i) grown.insert(key(i), Value{i + 1}, 3);
    EXPECT_EQ(grown.live_size(), 4010u);
    EXPECT_EQ(t.live_size(), 10u);
    for (std::uint64_t i = 0; i < 9000; ++i) {
      // Keys 0 to 9 keep value i, keys from 5000 up hold i + 1, and those between were removed.
      // The table copied from must still know only the first ten.
      const std::optional<Value> want =
          i < 10 ? std::optional<Value>(Value{i})
                 : (i >= 5000 ? std::optional<Value>(Value{i + 1}) : std::nullopt);
      ASSERT_EQ(grown.lookup(key(i)), want) << width << " " << i;
      ASSERT_EQ(t.lookup(key(i)), i < 10 ? want : std::nullopt) << width << " " << i;
    }
  }
}

TEST(Table, WideTuplesAndHashCollisionsStayDistinct) {
  Table t;
  for (std::uint64_t i = 0; i < 200; ++i) t.insert(in({i, i + 1, i + 2, i + 3}), Value{i}, 1);
  for (std::uint64_t i = 0; i < 200; ++i)
    EXPECT_EQ(t.get(in({i, i + 1, i + 2, i + 3}))->value, Value{i});
  // A prefix of the stored key {0, 1, 2, 3} must miss, so width is part of the match.
  EXPECT_EQ(t.get(in({0, 1, 2})), nullptr);
}

TEST(Table, RandomWritesAgreeWithAMap) {
  // Inserts, replacements and removals in a seeded mix, checked against std::map after every
  // step: the open-addressing index must find exactly the live rows.
  Table t;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> model;
  std::uint64_t state = 12345;
  // A linear congruential step with well-defined unsigned wraparound. The top 31 bits are used
  // because the low bits of such a generator repeat quickly; the fixed seed makes a failure
  // repeatable.
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return state >> 33;
  };
  Timestamp ts = 0;
  for (int step = 0; step < 20000; ++step) {
    // Only 900 keys and 4 values exist, so 20000 steps often meet a live key again, with the same
    // value or another.
    const std::uint64_t a = next() % 300, b = next() % 3, v = next() % 4;
    // Grows by 0 or 1, which keeps timestamps from going back.
    ts += next() % 2;
    if (next() % 3 == 0) {
      EXPECT_EQ(t.remove(in({a, b}), ts), model.erase({a, b}) == 1);
    } else {
      t.insert(in({a, b}), Value{v}, ts);
      model[{a, b}] = v;
    }
    // Compacts in the middle of the mix, so later writes run against a rebuilt index.
    if (step % 97 == 0) t.rehash();
  }
  EXPECT_EQ(t.live_size(), model.size());
  for (std::uint64_t a = 0; a < 300; ++a)
    for (std::uint64_t b = 0; b < 3; ++b) {
      auto it = model.find({a, b});
      const TupleOutput* o = t.get(in({a, b}));
      ASSERT_EQ(o != nullptr, it != model.end()) << a << "," << b;
      if (o) {
        EXPECT_EQ(o->value.bits, it->second);
      }
      // The index's copy of the output follows every replacement.
      EXPECT_EQ(t.lookup(in({a, b})), o ? std::optional<Value>(o->value) : std::nullopt);
    }
}

TEST(Table, TuplesOfMixedWidthsStayDistinct) {
  // Narrow tuples are compared by the index's copies until a tuple of another width arrives;
  // from then on, and after compaction, every width is still found exactly.
  Table t;
  t.insert(in({}), Value{1}, 1);
  t.insert(in({0}), Value{2}, 1);
  t.insert(in({0, 0}), Value{3}, 1);
  t.insert(in({0, 0, 0}), Value{4}, 1);
  t.insert(in({0}), Value{5}, 2);
  // The first pass reads with the stale {0} row still present, the second after compaction. The
  // keys are all zeros, so only their widths tell them apart.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(t.lookup(in({})), std::optional<Value>(Value{1}));
    EXPECT_EQ(t.lookup(in({0})), std::optional<Value>(Value{5}));
    EXPECT_EQ(t.lookup(in({0, 0})), std::optional<Value>(Value{3}));
    EXPECT_EQ(t.lookup(in({0, 0, 0})), std::optional<Value>(Value{4}));
    EXPECT_EQ(t.lookup(in({0, 0, 0, 0})), std::nullopt);
    t.rehash();
  }
  Table narrow;
  narrow.insert(in({7}), Value{1}, 1);
  // With a single width stored, a missing or extra column must not be treated as a zero that
  // matches.
  EXPECT_EQ(narrow.lookup(in({7, 0})), std::nullopt);
  EXPECT_EQ(narrow.lookup(in({})), std::nullopt);
}

TEST(Table, RetireTakesARowOutOfTheIndex) {
  Table t;
  t.insert(in({1, 2}), Value{3}, 1);
  t.insert(in({4, 5}), Value{6}, 1);
  // retire takes a row position, not a key.
  t.retire(0, 2);
  EXPECT_EQ(t.lookup(in({1, 2})), std::nullopt);
  EXPECT_EQ(t.lookup(in({4, 5})), std::optional<Value>(Value{6}));
  EXPECT_EQ(t.n_stale(), 1u);
  EXPECT_EQ(t.rows()[0].input.stale_at, 2u);
}

TEST(Table, TimestampsMustNotGoBack) {
  Table t;
  t.insert(in({1}), Value{1}, 5);
  // The table has reached 5, so 4 is refused even for a new key; equal timestamps are accepted, as
  // other tests show. This keeps rows in time order.
  EXPECT_THROW(t.insert(in({2}), Value{1}, 4), FatalError);
}

}  // namespace
}  // namespace pelloq::function
