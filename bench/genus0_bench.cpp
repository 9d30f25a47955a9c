// Benchmarks of genus-zero integration (each call runs the rewrite, the inner integration, the
// back-substitution and the numeric check) and of the quadratic tower reductions.
#include <benchmark/benchmark.h>

#include <string>

#include "core/integrate/algebraic/alg_tower.hpp"
#include "core/integrate/algebraic/parametrize.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/simplify/rulesets.hpp"

namespace {

using namespace corvenna;
using corvenna::field::QPoly;

using Strategy = integrate::StrategyOutcome (*)(kernel::ExprId, kernel::ExprId, kernel::ExprPool&);

void run_genus0(benchmark::State& state, const std::string& text, Strategy strategy) {
  kernel::ExprPool pool;
  parse::NameMap names;
  const kernel::ExprId x = *parse::parse_expr("x", pool, names);
  const kernel::ExprId f = simplify::simplify(*parse::parse_expr(text, pool, names), pool).value;
  if (strategy(f, x, pool).result() == nullptr) state.SkipWithError("not applicable");
  for (auto _ : state) benchmark::DoNotOptimize(strategy(f, x, pool));
}

void BM_EulerSqrtX2Plus1(benchmark::State& state) {
  run_genus0(state, "sqrt(x^2 + 1)", integrate::algebraic::algebraic_genus0_euler);
}
BENCHMARK(BM_EulerSqrtX2Plus1)->Unit(benchmark::kMicrosecond);

void BM_ParamXSqrtXPlus1(benchmark::State& state) {
  run_genus0(state, "x*sqrt(x + 1)", integrate::algebraic::algebraic_genus0_parametrize);
}
BENCHMARK(BM_ParamXSqrtXPlus1)->Unit(benchmark::kMicrosecond);

void BM_ParamCubeRoot(benchmark::State& state) {
  run_genus0(state, "(x + 1)^(1/3)", integrate::algebraic::algebraic_genus0_parametrize);
}
BENCHMARK(BM_ParamCubeRoot)->Unit(benchmark::kMicrosecond);

const QPoly kT2m2{mpq_class(-2), 0, 1};

// Q(√(2 + √2)): cyclic quartic, four automorphisms.
void BM_TowerReduceCyclic(benchmark::State& state) {
  const QPoly d{2, 1};
  for (auto _ : state) benchmark::DoNotOptimize(integrate::algebraic::alg_tower_reduce(kT2m2, d));
}
BENCHMARK(BM_TowerReduceCyclic)->Unit(benchmark::kMicrosecond);

// Q(√(1 + √2)): not normal, the degree-8 closure.
void BM_TowerReduceFallback(benchmark::State& state) {
  const QPoly d{1, 1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(integrate::algebraic::alg_tower_reduce_fallback(kT2m2, d));
  }
}
BENCHMARK(BM_TowerReduceFallback)->Unit(benchmark::kMicrosecond);

}  // namespace
