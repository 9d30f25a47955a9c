// The special rule lists and the pattern matcher on their reference workloads.
//
// Each case builds its input once, outside the timed loop, in one pool; every iteration is a full
// call (fresh rule list, walker and memo, or a fresh match), so re-interning of nodes made by
// earlier iterations is part of what is measured.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kernel/kernel.hpp"
#include "core/pattern/match.hpp"
#include "core/simplify/special_lists.hpp"

namespace {

using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;
using corvenna::kernel::IdVec;
namespace simplify = corvenna::simplify;
namespace pattern = corvenna::pattern;

ExprId sin_of(ExprPool& pool, ExprId u) { return pool.func("sin", {u}); }
ExprId cos_of(ExprPool& pool, ExprId u) { return pool.func("cos", {u}); }
ExprId square(ExprPool& pool, ExprId f) { return pool.pow(f, pool.integer_i32(2)); }

// A 200-term trigonometric polynomial that contracts: the sum over k = 1 .. 100 of
// k·sin(k·x)^2 + k·cos(k·x)^2, which the Pythagorean rule folds pair by pair down to 5050.
void BM_SimplifyTrig200Contracting(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  IdVec terms;
  for (int k = 1; k <= 100; ++k) {
    const ExprId kk = pool.integer_i32(k);
    const ExprId u = pool.mul({kk, x});
    terms.push_back(pool.mul({kk, square(pool, sin_of(pool, u))}));
    terms.push_back(pool.mul({kk, square(pool, cos_of(pool, u))}));
  }
  const ExprId e = pool.add(std::move(terms));
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify_trig(e, pool).value);
}
BENCHMARK(BM_SimplifyTrig200Contracting)->Unit(benchmark::kMillisecond);

// A 200-term trigonometric polynomial on which no rule fires: the terms k·sin(k·x)·cos((k+1)·x)
// and k·sin((k+1)·x)^2. Every rule over sums tries every pair of terms and finds none.
void BM_SimplifyTrig200Irreducible(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  IdVec terms;
  for (int k = 1; k <= 100; ++k) {
    const ExprId kk = pool.integer_i32(k);
    const ExprId u = pool.mul({kk, x});
    const ExprId v = pool.mul({pool.integer_i32(k + 1), x});
    terms.push_back(pool.mul({kk, sin_of(pool, u), cos_of(pool, v)}));
    terms.push_back(pool.mul({kk, square(pool, sin_of(pool, v))}));
  }
  const ExprId e = pool.add(std::move(terms));
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify_trig(e, pool).value);
}
BENCHMARK(BM_SimplifyTrig200Irreducible)->Unit(benchmark::kMillisecond);

// The 3-wildcard pattern a + b + c against a 20-operand sum x1 + … + x20: one placement of a and
// b, the rest to c.
void BM_Match3WildcardsSum20(benchmark::State& state) {
  ExprPool pool;
  const ExprId p = pool.add({pool.symbol("a", Domain::Real), pool.symbol("b", Domain::Real),
                             pool.symbol("c", Domain::Real)});
  IdVec ops;
  for (int i = 1; i <= 20; ++i) ops.push_back(pool.symbol("X" + std::to_string(i), Domain::Real));
  const ExprId e = pool.add(std::move(ops));
  for (auto _ : state) benchmark::DoNotOptimize(pattern::match_pattern(p, e, pool, true).size());
}
BENCHMARK(BM_Match3WildcardsSum20)->Unit(benchmark::kMicrosecond);

// f(a) + g(a) + b against a 20-operand sum of f(Xi), g(Xj) and symbols in which only the last
// f/g pair shares an argument: the search must reject 9 placements of f(a) after trying g(a).
void BM_Match3WildcardsSum20Search(benchmark::State& state) {
  ExprPool pool;
  const ExprId a = pool.symbol("a", Domain::Real);
  const ExprId p =
      pool.add({pool.func("f", {a}), pool.func("g", {a}), pool.symbol("b", Domain::Real)});
  IdVec ops;
  for (int i = 1; i <= 10; ++i) {
    const ExprId xi = pool.symbol("X" + std::to_string(i), Domain::Real);
    const ExprId yi = pool.symbol("Y" + std::to_string(i), Domain::Real);
    ops.push_back(pool.func("f", {xi}));
    ops.push_back(pool.func("g", {i == 10 ? xi : yi}));
  }
  const ExprId e = pool.add(std::move(ops));
  for (auto _ : state) benchmark::DoNotOptimize(pattern::match_pattern(p, e, pool, true).size());
}
BENCHMARK(BM_Match3WildcardsSum20Search)->Unit(benchmark::kMicrosecond);

// Wildcards a1 … a(n−1) and h(a1) against X1 … X(n−1) + h(Y): no arrangement matches. A search of
// all permutations takes (n−1)! tries; this is the case the pruning exists for.
void BM_MatchWideSumNoMatch(benchmark::State& state) {
  ExprPool pool;
  const int n = static_cast<int>(state.range(0));
  IdVec ps;
  IdVec ss;
  for (int i = 1; i < n; ++i) {
    ps.push_back(pool.symbol("a" + std::to_string(i), Domain::Real));
    ss.push_back(pool.symbol("X" + std::to_string(i), Domain::Real));
  }
  ps.push_back(pool.func("h", {ps[0]}));
  ss.push_back(pool.func("h", {pool.symbol("Y", Domain::Real)}));
  const ExprId p = pool.add(std::move(ps));
  const ExprId e = pool.add(std::move(ss));
  for (auto _ : state)
    benchmark::DoNotOptimize(pattern::match_at(p, e, {}, pool, 0, true).has_value());
}
BENCHMARK(BM_MatchWideSumNoMatch)->Arg(12)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace
