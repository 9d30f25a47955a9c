// The default simplifier on its three reference workloads, plus a heavier expansion.
//
// Each case builds its input once, outside the timed loop, in one pool; every iteration is a full
// simplify call (a fresh walker and memo), so re-interning of nodes made by earlier iterations is
// part of what is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/kernel/kernel.hpp"
#include "core/simplify/rulesets.hpp"

namespace {

using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;
using corvenna::kernel::IdVec;
namespace simplify = corvenna::simplify;

// 1·x + 2·x + ... + 1000·x → 500500·x.
void BM_LikeTerms1000(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  IdVec terms;
  for (int i = 1; i <= 1000; ++i) terms.push_back(pool.mul({pool.integer_i32(i), x}));
  const ExprId e = pool.add(std::move(terms));
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify(e, pool).value);
}
BENCHMARK(BM_LikeTerms1000)->Unit(benchmark::kMicrosecond);

// f·(f + 1) with f = (x + y + z + 1)^7 under expansion. The rules distribute products over sums
// but expand no power, so the result is (x + y + z + 1)^7 + (x + y + z + 1)^14.
void BM_S1Expanded(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  const ExprId one = pool.integer_i32(1);
  const ExprId f = pool.pow(pool.add({x, y, z, one}), pool.integer_i32(7));
  const ExprId e = pool.mul({f, pool.add({f, one})});
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify_expanded(e, pool).value);
}
BENCHMARK(BM_S1Expanded)->Unit(benchmark::kMicrosecond);

// (x+y+z+1)(x+y+z+2)···(x+y+z+k) written as a product of distinct sums: a full expansion into a
// collected polynomial over several passes (k = 4: 35 terms, k = 6: 84 terms).
void BM_ExpandProductOfSums(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId z = pool.symbol("z", Domain::Real);
  IdVec factors;
  for (int k = 1; k <= state.range(0); ++k)
    factors.push_back(pool.add({x, y, z, pool.integer_i32(k)}));
  const ExprId e = pool.mul(std::move(factors));
  std::size_t terms = 0;
  for (auto _ : state) {
    auto r = simplify::simplify_expanded(e, pool);  // not const: DoNotOptimize takes a mutable value
    terms = pool.node(r.value).as<corvenna::kernel::Add>()->args.size();
    benchmark::DoNotOptimize(r.value);
  }
  state.counters["terms"] = static_cast<double>(terms);
}
BENCHMARK(BM_ExpandProductOfSums)->Arg(4)->Arg(6)->Unit(benchmark::kMicrosecond);

// 1/1 + 1/2 + ... + 1/500 → the harmonic number H_500, one exact rational.
void BM_RationalSum500(benchmark::State& state) {
  ExprPool pool;
  IdVec terms;
  for (int k = 1; k <= 500; ++k) terms.push_back(pool.rational_i32(1, k));
  const ExprId e = pool.add(std::move(terms));
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify(e, pool).value);
}
BENCHMARK(BM_RationalSum500)->Unit(benchmark::kMicrosecond);

// ((x + x) + 1) + x ... nested n deep: every level flattens and collects back to a + b·x, so the
// work per level is bounded and the growth over 10^3, 10^4, 10^5 levels shows the engine's.
void BM_NestedAdditions(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId one = pool.integer_i32(1);
  ExprId e = x;
  for (std::int64_t i = 0; i < state.range(0); ++i) e = pool.add({e, i % 2 == 0 ? x : one});
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify(e, pool).value);
}
BENCHMARK(BM_NestedAdditions)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// y_n + (y_{n-1} + (… + (y_1 + x))) and cos(y_n)·(cos(y_{n-1})·(…·x)): nothing collects, so
// flattening level by level would build a sum of every length up to n; the one-sweep flattening
// builds one. Fresh pool per iteration, input built untimed.
void nested_distinct(benchmark::State& state, bool product) {
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<ExprPool>();
    ExprId e = pool->symbol("x", Domain::Real);
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const ExprId y = pool->symbol("y" + std::to_string(i), Domain::Real);
      e = product ? pool->mul({pool->func("cos", {y}), e}) : pool->add({y, e});
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(simplify::simplify(e, *pool).value);
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
void depths(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}
void BM_NestedDistinctAdditions(benchmark::State& state) { nested_distinct(state, false); }
BENCHMARK(BM_NestedDistinctAdditions)->Apply(depths);
void BM_NestedDistinctProducts(benchmark::State& state) { nested_distinct(state, true); }
BENCHMARK(BM_NestedDistinctProducts)->Apply(depths);

}  // namespace
