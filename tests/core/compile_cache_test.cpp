#include "core/jit/compile_cache.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <expected>
#include <new>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::jit::CompileCache;
using corvenna::jit::CompileOptions;

class CompileCacheTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId sq = pool.pow(x, pool.integer_i32(2));
  CompileCache cache;
};

TEST_F(CompileCacheTest, NewCacheIsEmpty) {
  EXPECT_TRUE(cache.is_empty());
  EXPECT_EQ(cache.len(), 0u);
  EXPECT_EQ(cache.compiles(), 0u);
  EXPECT_EQ(cache.hits(), 0u);
  EXPECT_EQ(cache.hit_rate(), 0.0);
}

TEST_F(CompileCacheTest, SecondRequestHitsTheSameFunction) {
  EXPECT_FALSE(cache.contains(sq, std::array{x}, pool));
  auto f = cache.get_or_compile(sq, std::array{x}, pool);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(cache.contains(sq, std::array{x}, pool));
  EXPECT_EQ(cache.compiles(), 1u);  // contains changes no counter
  EXPECT_EQ(cache.hits(), 0u);
  auto g = cache.get_or_compile(sq, std::array{x}, pool);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(f->get(), g->get());
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.compiles(), 1u);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.hit_rate(), 0.5);
  EXPECT_EQ((*g)->call(std::array{3.0}), 9.0);
}

TEST_F(CompileCacheTest, InputOrderAndOptionsKeyApart) {
  const ExprId e = pool.add({x, pool.mul({pool.integer_i32(10), y})});
  auto xy = cache.get_or_compile(e, std::array{x, y}, pool);
  auto yx = cache.get_or_compile(e, std::array{y, x}, pool);
  EXPECT_EQ(cache.len(), 2u);
  EXPECT_EQ((*xy)->call(std::array{1.0, 2.0}), 21.0);
  EXPECT_EQ((*yx)->call(std::array{1.0, 2.0}), 12.0);
  const CompileOptions a{.value = 7, .mode = 0}, b{.value = 7, .mode = 1},
      c{.value = std::nullopt, .mode = 1};
  for (const CompileOptions& o : {a, b, c})
    (void)cache.get_or_compile_with_options(e, std::array{x, y}, pool, o);
  EXPECT_EQ(cache.len(), 5u);
  EXPECT_TRUE(cache.contains_with_options(e, std::array{x, y}, pool, b));
  EXPECT_FALSE(cache.contains_with_options(e, std::array{x, y}, pool, CompileOptions{.value = 8}));
  (void)cache.get_or_compile_with_options(e, std::array{x, y}, pool, a);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ(cache.compiles(), 5u);
}

TEST_F(CompileCacheTest, ClearAndRemoveKeepCountersAndHeldFunctions) {
  auto f = cache.get_or_compile(sq, std::array{x}, pool);
  (void)cache.get_or_compile(sq, std::array{x}, pool);
  cache.clear();
  EXPECT_TRUE(cache.is_empty());
  EXPECT_EQ(cache.compiles(), 1u);
  EXPECT_EQ(cache.hits(), 1u);
  EXPECT_EQ((*f)->call(std::array{4.0}), 16.0);
  (void)cache.get_or_compile(sq, std::array{x}, pool);
  EXPECT_EQ(cache.compiles(), 2u);
  auto removed = cache.remove(sq, std::array{x}, pool);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->call(std::array{5.0}), 25.0);
  EXPECT_EQ(cache.remove(sq, std::array{x}, pool), nullptr);
  EXPECT_TRUE(cache.is_empty());
  EXPECT_EQ(cache.compiles(), 2u);
}

// Fault: keys of ids alone made a second pool's expression with the same id get the function
// compiled for the first pool's expression (wrong numbers).
TEST_F(CompileCacheTest, EqualIdsOfAnotherPoolGetTheirOwnFunction) {
  ExprPool other;
  const ExprId ox = other.symbol("x", Domain::Real);
  const ExprId oy = other.symbol("y", Domain::Real);
  const ExprId cube = other.pow(ox, other.integer_i32(3));
  ASSERT_EQ(ox, x);
  ASSERT_EQ(oy, y);
  ASSERT_EQ(cube, sq);
  auto f = cache.get_or_compile(sq, std::array{x}, pool);
  auto g = cache.get_or_compile(cube, std::array{ox}, other);
  EXPECT_NE(f->get(), g->get());
  EXPECT_EQ(cache.len(), 2u);
  EXPECT_EQ((*f)->call(std::array{2.0}), 4.0);
  EXPECT_EQ((*g)->call(std::array{2.0}), 8.0);
  EXPECT_TRUE(cache.contains(cube, std::array{ox}, other));
}

// Fault: a pool created where a destroyed pool lived has the same address; its expressions must
// not be served the destroyed pool's functions.
TEST(CompileCacheReuse, APoolAtAVanishedPoolsAddressGetsItsOwnFunction) {
  alignas(ExprPool) unsigned char storage[sizeof(ExprPool)];
  CompileCache cache;
  auto* first = new (storage) ExprPool;
  ExprId x = first->symbol("x", Domain::Real);
  const ExprId sq = first->pow(x, first->integer_i32(2));
  auto f = cache.get_or_compile(sq, std::array{x}, *first);
  first->~ExprPool();

  auto* second = new (storage) ExprPool;
  ExprId x2 = second->symbol("x", Domain::Real);
  const ExprId cube = second->pow(x2, second->integer_i32(3));
  ASSERT_EQ(cube, sq);
  EXPECT_FALSE(cache.contains(cube, std::array{x2}, *second));
  auto g = cache.get_or_compile(cube, std::array{x2}, *second);
  EXPECT_EQ((*g)->call(std::array{2.0}), 8.0);
  EXPECT_EQ((*f)->call(std::array{2.0}), 4.0);  // the old function still works
  EXPECT_EQ(cache.len(), 1u);                   // compiled again in place
  EXPECT_EQ(cache.compiles(), 2u);
  EXPECT_EQ(cache.hits(), 0u);
  (void)cache.get_or_compile(cube, std::array{x2}, *second);
  EXPECT_EQ(cache.hits(), 1u);
  second->~ExprPool();
}

}  // namespace

namespace corvenna_compile_by_test {

using namespace corvenna::kernel;
using corvenna::jit::CompileCache;
using corvenna::jit::CompileOptions;

struct Stopped {};

// A compile run elsewhere (with a host lock released) that ends by throwing leaves the cache as it
// was, with the attempt counted; a later request compiles and stores as usual.
TEST(CompileCacheBy, ACompileThatThrowsStoresNothing) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId e = pool.add({x, pool.integer_i32(1)});
  CompileCache cache;
  EXPECT_THROW((void)cache.get_or_compile_by(e, std::array{x}, pool, CompileOptions{},
                                             [&]() -> std::expected<corvenna::jit::CompiledFn,
                                                                    corvenna::jit::JitError> {
                                               throw Stopped{};
                                             }),
               Stopped);
  EXPECT_TRUE(cache.is_empty());
  EXPECT_EQ(cache.compiles(), 1u);
  auto f = cache.get_or_compile(e, std::array{x}, pool);
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ((*f)->call(std::array{2.0}), 3.0);
  EXPECT_EQ(cache.len(), 1u);
  EXPECT_EQ(cache.compiles(), 2u);
}

}  // namespace corvenna_compile_by_test
