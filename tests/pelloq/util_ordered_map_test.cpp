/*
 * Checks a hash map and set that remember insertion order. Keys get consecutive positions as they
 * first arrive, and inserting a present key reports that position with false instead of moving it.
 * Lookup by key and access by position must agree, also after growth and copying.
 */
#include "pelloq/util/ordered_map.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/util/symbol.hpp"

namespace {

using pelloq::util::InsertionOrderedMap;
using pelloq::util::InsertionOrderedSet;
using pelloq::util::InternedSymbol;

TEST(InsertionOrderedMap, IteratesInFirstInsertionOrderAndReplacesInPlace) {
  InsertionOrderedMap<InternedSymbol, int> m;
  auto a = InternedSymbol::intern("a"), b = InternedSymbol::intern("b"),
       c = InternedSymbol::intern("c");
  EXPECT_TRUE(m.insert_or_assign(c, 1).second);
  EXPECT_TRUE(m.insert_or_assign(a, 2).second);
  EXPECT_TRUE(m.insert_or_assign(b, 3).second);
  // Key c already holds position 0, so its value turns from 1 into 10 and the order stays c, a, b.
  auto [pos, fresh] = m.insert_or_assign(c, 10);
  EXPECT_FALSE(fresh);
  EXPECT_EQ(pos, 0u);
  std::vector<std::pair<std::string_view, int>> seen;
  for (const auto& [k, v] : m) seen.emplace_back(k.str(), v);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string_view, int>>{{"c", 10}, {"a", 2}, {"b", 3}}));
  ASSERT_NE(m.find(a), nullptr);
  EXPECT_EQ(*m.find(a), 2);
  EXPECT_EQ(m.find(InternedSymbol::intern("zz")), nullptr);
  EXPECT_EQ(m.index_of(b), std::optional<std::size_t>(2));
  // A missing key starts from a zero int, so adding 5 leaves 5. It lands at position 3, which also
  // shows that the failed lookup of "zz" inserted nothing.
  m[InternedSymbol::intern("d")] += 5;
  EXPECT_EQ(m.at_index(3).second, 5);
}

// Many keys force several rehashes; keys that differ only in high bits (multiples of 2^20) must
// still be found, since the index takes the high bits of the multiplicative hash.
TEST(InsertionOrderedMap, GrowsAndFindsEveryKey) {
  InsertionOrderedMap<std::uint64_t, std::uint64_t> m;
  constexpr std::uint64_t n = 20000;
  // The largest key, 19999 << 20, needs more than 32 bits, so the shift must be done on a 64-bit
  // value.
  for (std::uint64_t i = 0; i < n; ++i) m.insert_or_assign(i << 20, i);
  ASSERT_EQ(m.size(), n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t* v = m.find(i << 20);
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(*v, i);
    // Rehashing must not disturb positions: the i-th inserted key stays at index i.
    EXPECT_EQ(m.at_index(i).first, i << 20);
  }
  EXPECT_FALSE(m.contains(1));
}

// Folds the length and then each byte into the hash. Reading bytes as unsigned char keeps values
// from 0x80 up from being sign-extended where char is signed.
struct StringHash {
  std::uint64_t operator()(const std::string& s) const {
    pelloq::util::FxHasher h;
    h.add(s.size());
    for (unsigned char c : s) h.add(c);
    return h.finish();
  }
};

TEST(InsertionOrderedSet, KeepsFirstPositionAndSupportsOwnHasher) {
  InsertionOrderedSet<std::string, StringHash> s;
  EXPECT_TRUE(s.insert(std::string("x")).second);
  EXPECT_TRUE(s.insert(std::string("y")).second);
  auto [pos, fresh] = s.insert(std::string("x"));
  EXPECT_FALSE(fresh);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(s.keys(), (std::vector<std::string>{"x", "y"}));
  // The copy must own its contents, so adding "z" to it leaves the source at two keys.
  InsertionOrderedSet<std::string, StringHash> copy = s;
  copy.insert(std::string("z"));
  EXPECT_EQ(s.size(), 2u);
  EXPECT_TRUE(copy.contains("z"));
  EXPECT_FALSE(s.contains("z"));
}

}  // namespace
