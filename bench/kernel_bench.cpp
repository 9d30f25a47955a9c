// Expression kernel: interning, reading and printing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"

namespace {

using corvenna::kernel::Add;
using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprNode;
using corvenna::kernel::ExprPool;
using corvenna::kernel::IdVec;

// A new Add of three children each iteration. The pool is replaced every kPoolNodes iterations so
// the figure does not depend on the iteration count; it includes first-touch page faults of the
// growing store and index, which are part of the real cost of new nodes.
constexpr std::int64_t kPoolNodes = 1 << 16;

void BM_InternNewAdd3(benchmark::State& state) {
  auto pool = std::make_unique<ExprPool>();
  ExprId x = pool->symbol("x", Domain::Real);
  ExprId y = pool->symbol("y", Domain::Real);
  std::int64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (i == kPoolNodes) {
      pool = std::make_unique<ExprPool>();
      x = pool->symbol("x", Domain::Real);
      y = pool->symbol("y", Domain::Real);
      i = 0;
    }
    const ExprId k = pool->integer_i64(i++);
    state.ResumeTiming();
    benchmark::DoNotOptimize(pool->add({k, y, x}));
  }
}
BENCHMARK(BM_InternNewAdd3);

// The same without pausing the clock: a new integer node and a new Add node per iteration.
void BM_InternNewIntegerAndAdd3(benchmark::State& state) {
  auto pool = std::make_unique<ExprPool>();
  ExprId x = pool->symbol("x", Domain::Real);
  ExprId y = pool->symbol("y", Domain::Real);
  std::int64_t i = 0;
  for (auto _ : state) {
    if (i == kPoolNodes) {
      state.PauseTiming();
      pool = std::make_unique<ExprPool>();
      x = pool->symbol("x", Domain::Real);
      y = pool->symbol("y", Domain::Real);
      i = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(pool->add({pool->integer_i64(i++), y, x}));
  }
}
BENCHMARK(BM_InternNewIntegerAndAdd3);

// Re-interning an existing Add of three: one hash and one probe under the index lock.
void BM_ReinternExistingAdd3(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  for (int i = 0; i < 100000; ++i) pool.integer_i32(i);  // a realistic index size
  (void)pool.add({x, y, z});
  for (auto _ : state) benchmark::DoNotOptimize(pool.add({z, x, y}));
}
BENCHMARK(BM_ReinternExistingAdd3);

// Re-interning through intern() with a prebuilt node: no sorting, no argument vector.
void BM_ReinternExistingAdd3Node(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  (void)pool.add({x, y, z});
  for (auto _ : state) benchmark::DoNotOptimize(pool.intern(Add{{x, y, z}}));
}
BENCHMARK(BM_ReinternExistingAdd3Node);

// Reading a node through the borrowing accessor (no lock, no copy, no allocation).
void BM_ReadBorrowed(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  for (int i = 0; i < 100000; ++i) pool.add({x, pool.integer_i32(i)});
  const auto n = static_cast<std::uint32_t>(pool.len());
  std::uint32_t i = 0;
  std::size_t sum = 0;
  for (auto _ : state) {
    sum += pool.with_node(ExprId(i), [](const ExprNode& node) {
      const Add* a = node.as<Add>();
      return a ? a->args.size() : 1;
    });
    i = (i + 7919) % n;
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_ReadBorrowed);

// A short-lived pool, as one computation makes: created, filled with state.range(0) new sums of a
// symbol and an integer, dropped. Shows the per-pool costs (key, storage, index growth, teardown)
// beside the per-node ones.
void BM_PoolLifetime(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    ExprPool pool;
    const ExprId x = pool.symbol("x", Domain::Real);
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(pool.add({x, pool.integer_i32(i)}));
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PoolLifetime)->Arg(100)->Arg(10000);

// Printing an expression tree of 10,000 nodes: sums of products of powers and calls.
void BM_Print10kNodes(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  IdVec terms;
  // Each term f(x)^k * k is 6 nodes in the tree (Mul, Pow, Func, x, k, k).
  for (int k = 0; k < 1666; ++k) {
    const ExprId kk = pool.integer_i32(k);
    terms.push_back(pool.mul({pool.pow(pool.func("f", {x}), kk), kk}));
  }
  const ExprId sum = pool.add(terms);  // 1 + 6 * 1666 = 9997 nodes, plus 3 below
  const ExprId e = pool.add({sum, x, pool.integer_i32(-1)});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string t = corvenna::kernel::to_plain(e, pool);
    bytes += t.size();
    benchmark::DoNotOptimize(t.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Print10kNodes);

}  // namespace
