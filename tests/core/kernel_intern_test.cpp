// Interning: the builders' probes agree with intern() of a built node, the index keeps one id per
// node across its growth, and concurrent builders agree on ids.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

// The builders look a node up by its ids (and name) before building it; intern() hashes the built
// node. Each case interns one way and then the other, which must find the same node.
TEST(KernelInternTest, BuildersAndInternFindEachOther) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  const ExprId two = pool.integer_i32(2);
  const IdVec five = {x, y, z, two, pool.integer_i32(3)};  // past the inline size and short sorts

  // Each case is a new node: built once it is appended, then found by intern() and the builder.
  auto check = [&pool](const char* name, auto build, ExprNode node) {
    const std::size_t before = pool.len();
    const ExprId built = build();
    EXPECT_EQ(pool.len(), before + 1) << name;
    EXPECT_EQ(pool.intern(std::move(node)), built) << name;
    EXPECT_EQ(build(), built) << name;
    EXPECT_EQ(pool.len(), before + 1) << name;
  };
  check(
      "add of 1", [&] { return pool.add({x}); }, Add{{x}});
  check(
      "add of 2",
      [&] {
        return pool.add({y, x});
      },
      Add{{x, y}});
  check(
      "add of 3",
      [&] {
        return pool.add({z, x, y});
      },
      Add{{x, y, z}});
  check(
      "add of 5", [&] { return pool.add(five); }, Add{five});
  check(
      "mul of 2",
      [&] {
        return pool.mul({y, x});
      },
      Mul{{x, y}});
  check(
      "mul of 5", [&] { return pool.mul(five); }, Mul{five});
  check(
      "pow", [&] { return pool.pow(x, two); }, Pow{x, two});
  check(
      "pow swapped", [&] { return pool.pow(two, x); }, Pow{two, x});
  check(
      "func", [&] { return pool.func("sin", {x}); }, Func{"sin", {x}});
  check(
      "func empty name", [&] { return pool.func("", {x}); }, Func{"", {x}});
  // Names of 8, 9 and 17 bytes cross the word boundaries of the name hash.
  check(
      "func 8",
      [&] {
        return pool.func("abcdefgh", {x, y});
      },
      Func{"abcdefgh", {x, y}});
  check(
      "func 9",
      [&] {
        return pool.func_owned(std::string("abcdefghi"), {x, y});
      },
      Func{"abcdefghi", {x, y}});
  check(
      "func 17",
      [&] {
        return pool.func_cloned_name(std::string(17, 'q'), {y, x});
      },
      Func{std::string(17, 'q'), {y, x}});

  // The other way round: built first, found by the builder.
  const ExprId w = pool.symbol("w", Domain::Real);
  const ExprId n1 = pool.intern(Mul{{x, w}});
  const ExprId n2 = pool.intern(Func{"a_long_function_name", {w}});
  const ExprId n3 = pool.intern(Pow{w, w});
  EXPECT_EQ(pool.mul({w, x}), n1);
  EXPECT_EQ(pool.func("a_long_function_name", {w}), n2);
  EXPECT_EQ(pool.pow(w, w), n3);
  // Empty argument lists: found again, and kept apart by kind and name.
  const ExprId empty_mul = pool.mul({});
  const ExprId empty_f = pool.func("f", {});
  EXPECT_EQ(pool.mul({}), empty_mul);
  EXPECT_EQ(pool.func("f", {}), empty_f);
  EXPECT_NE(pool.add({}), empty_mul);
  EXPECT_NE(pool.func("g", {}), empty_f);
  // Nodes alike in ids but not in kind or name stay apart.
  EXPECT_NE(pool.add({x, w}), n1);
  EXPECT_NE(pool.func("a_long_function_namf", {w}), n2);
  EXPECT_NE(pool.mul({w, w}), n3);
}

// Enough nodes to grow the index several times; afterwards every node is found under its id and
// ids stay dense and in interning order.
TEST(KernelInternTest, IndexKeepsEveryNodeAcrossGrowth) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  constexpr int kNodes = 300000;
  std::vector<ExprId> ids;
  ids.reserve(3 * kNodes);
  for (int i = 0; i < kNodes; ++i) {
    const ExprId k = pool.integer_i32(i);
    ids.push_back(k);
    ids.push_back(pool.add({x, k}));
    ids.push_back(pool.pow(k, x));
  }
  const std::size_t len = pool.len();
  for (std::size_t i = 1; i < ids.size(); ++i)
    if (ids[i].value <= ids[i - 1].value) {
      ADD_FAILURE() << "ids out of order at " << i;
      break;
    }
  for (int i = 0; i < kNodes; ++i) {
    const auto j = static_cast<std::size_t>(3 * i);
    ASSERT_EQ(pool.integer_i32(i), ids[j]) << i;
    ASSERT_EQ(pool.add({ids[j], x}), ids[j + 1]) << i;
    ASSERT_EQ(pool.pow(ids[j], x), ids[j + 2]) << i;
  }
  EXPECT_EQ(pool.len(), len);
}

// A dropped pool's index tables serve later pools: nothing of the first pool's entries may be
// found there. The second pool interns other nodes in the ids the first one used, then the first
// pool's nodes, which must all be new. (A table reused without clearing fills up with stale
// entries, and a probe then never ends: the test's time limit stops it.)
TEST(KernelInternTest, ALaterPoolFindsNothingOfADroppedOne) {
  constexpr int kNodes = 20000;  // grows the index through every kept size up to 2^16 entries
  auto fill = [](ExprPool& pool, ExprId x, int from) {
    for (int i = 0; i < kNodes; ++i) (void)pool.add({x, pool.integer_i32(from + i)});
  };
  {
    ExprPool first;
    fill(first, first.symbol("x", Domain::Real), 0);
  }
  ExprPool second;
  const ExprId y = second.symbol("y", Domain::Real);
  fill(second, y, kNodes);  // the ids of the first pool's nodes, now other nodes
  const std::size_t len = second.len();
  const ExprId x = second.symbol("x", Domain::Real);
  fill(second, x, 0);
  EXPECT_EQ(second.len(), len + 1 + static_cast<std::size_t>(2 * kNodes));
}

// A node's commutative flag is kept apart from its slot: across bucket boundaries, and in the
// blocks a dropped pool leaves to the next one, every id must read its own node and its own flag.
// The two pools mark opposite halves of their powers non-commutative.
TEST(KernelInternTest, EachIdReadsItsOwnNodeAndFlag) {
  constexpr int kNodes = 3000;  // ids past the first six bucket boundaries
  auto check = [](int parity) {
    ExprPool pool;
    const ExprId a = pool.symbol("a", Domain::Real);
    const ExprId nc = pool.intern(Symbol{"A", Domain::Real, false});
    std::vector<std::pair<ExprId, ExprId>> made;  // (integer, power)
    for (int i = 0; i < kNodes; ++i) {
      const ExprId k = pool.integer_i32(i);
      made.emplace_back(k, pool.pow(i % 2 == parity ? nc : a, k));
    }
    for (int i = 0; i < kNodes; ++i) {
      const auto [k, p] = made[static_cast<std::size_t>(i)];
      ASSERT_TRUE(pool.is_commutative(k)) << i;
      ASSERT_EQ(pool.is_commutative(p), i % 2 != parity) << i;
      const Pow* node = pool.node(p).as<Pow>();
      ASSERT_NE(node, nullptr) << i;
      ASSERT_EQ(node->exp, k) << i;
      ASSERT_EQ(pool.as_i64(k), i) << i;
    }
  };
  check(0);
  check(1);
}

// Threads build the same products, powers and calls at once: each distinct node gets one id, and
// every thread sees the same ids.
TEST(KernelInternTest, ConcurrentBuildersAgree) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  constexpr int kThreads = 4, kTerms = 20000;
  std::vector<std::vector<ExprId>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&pool, &seen, x, t] {
      std::vector<ExprId>& out = seen[static_cast<std::size_t>(t)];
      for (int i = 0; i < kTerms; ++i) {
        const ExprId k = pool.integer_i32(i);
        const ExprId p = pool.pow(x, k);
        const ExprId m = pool.mul({p, k});
        out.push_back(pool.func("f" + std::to_string(i % 5), {m, x}));
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]) << t;
  // x, then per term an integer, a power, a product and a call.
  EXPECT_EQ(pool.len(), 1u + 4u * kTerms);
}

}  // namespace
}  // namespace corvenna::kernel
