// The builders' shortcuts: what they skip reading must not change a node, a flag or a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

// The text of the stop `f` raises; empty when it returns.
template <typename F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const corvenna::FatalError& e) {
    return e.what();
  }
  return {};
}

// Builders in a pool of commutative nodes read no child's flag; once a non-commutative node is
// in, every node built over it, by any builder, carries the flag and keeps its order.
TEST(KernelPoolFlags, FirstNonCommutativeNodeTurnsFlagReadingOn) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId before = pool.mul({y, x});
  EXPECT_EQ(pool.node(before).as<Mul>()->args, (IdVec{x, y}));
  for (const ExprId e : {before, pool.add({y, x}), pool.pow(x, y), pool.func("f", {x, y})})
    EXPECT_TRUE(pool.is_commutative(e));

  // The first non-commutative node is a composite one: a Func over a non-commutative Symbol
  // built through intern(), the one path that reads flags either way.
  const ExprId a = pool.intern(Symbol{"A", Domain::Real, false});
  const ExprId fa = pool.func("g", {a});
  for (const ExprId e : {pool.add({fa, x}), pool.pow(fa, pool.integer_i32(2)), pool.pow(x, fa),
                         pool.func("f", {x, fa}), pool.mul({x, fa})})
    EXPECT_FALSE(pool.is_commutative(e)) << e.value;
  EXPECT_EQ(pool.node(pool.mul({fa, x})).as<Mul>()->args, (IdVec{fa, x}));
  EXPECT_NE(pool.mul({fa, x}), pool.mul({x, fa}));
  // Commutative products are still sorted, and found again.
  EXPECT_EQ(pool.mul({y, x}), before);
}

// Every argument of a product of commutative arguments is checked, not only the first.
TEST(KernelPoolFlags, ProductStopsAtAnyUnknownArgument) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId past(static_cast<std::uint32_t>(pool.len()));
  for (const IdVec& args : {IdVec{past}, IdVec{x, past}, IdVec{x, x, x, x, x, past}})
    EXPECT_EQ(stop_text([&] { (void)pool.mul(args); }), "ExprPool: ExprId out of range");
  EXPECT_EQ(pool.len(), 1u);
}

// A builder on another thread that is handed the id of a non-commutative node sees its flag.
TEST(KernelPoolFlags, FlagReadingTurnsOnForOtherThreads) {
  for (int round = 0; round < 50; ++round) {
    ExprPool pool;
    const ExprId x = pool.symbol("x", Domain::Real);
    std::atomic<std::uint32_t> handed{~0u};
    std::vector<ExprId> kept(4);
    std::vector<std::thread> builders;
    for (std::size_t t = 0; t < kept.size(); ++t) {
      builders.emplace_back([&, t] {
        std::uint32_t a;
        while ((a = handed.load(std::memory_order_acquire)) == ~0u) (void)pool.mul({x, x});
        kept[t] = pool.mul({ExprId(a), x});
      });
    }
    handed.store(pool.intern(Symbol{"A", Domain::Real, false}).value, std::memory_order_release);
    for (auto& b : builders) b.join();
    for (const ExprId p : kept) {
      EXPECT_EQ(p, kept[0]);
      EXPECT_FALSE(pool.is_commutative(p));
      EXPECT_EQ(pool.node(p).as<Mul>()->args[1], x);
    }
  }
}

}  // namespace
}  // namespace corvenna::kernel
