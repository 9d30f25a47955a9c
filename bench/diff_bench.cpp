// Differentiation: diff of a 5,000-node expression, the gradient of a 100-variable polynomial,
// nested functions (the chain-rule memo, the growth with depth), functions differentiated through
// the registry, and the cost of building a default registry.
//
// Every timed call works in a pool into which the input was built untimed, fresh per iteration,
// so the derivative's nodes are created inside the timing. The same inputs are generated for the
// peers (SymPy, SymEngine) by the same recipe: `random_tree` below is a linear congruential walk
// that a few lines of Python reproduce exactly.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/primitive/registry.hpp"

namespace {

using corvenna::calculus::diff;
using corvenna::calculus::grad;
using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;

struct Lcg {
  std::uint64_t state = 12345;
  std::uint64_t next(std::uint64_t k) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % k;
  }
};

// A random tree of `size` nodes over the symbols x, y, z, Add, Mul (two operands), Pow with
// exponent 2, and sin, cos, exp, log. No number leaves: the peers would fold constant sub-trees
// (log(1) = 0, then log(0)) into something else entirely.
ExprId random_tree(ExprPool& pool, Lcg& rng, std::uint64_t size, ExprId x, ExprId y, ExprId z) {
  if (size == 1) {
    switch (rng.next(3)) {
      case 0: return x;
      case 1: return y;
      default: return z;
    }
  }
  const std::uint64_t op = rng.next(9);
  if (size >= 3 && op <= 3) {
    const std::uint64_t left = 1 + rng.next(size - 2);
    const ExprId a = random_tree(pool, rng, left, x, y, z);
    const ExprId b = random_tree(pool, rng, size - 1 - left, x, y, z);
    return op <= 1 ? pool.add({a, b}) : pool.mul({a, b});
  }
  if (size >= 3 && op == 4) {
    const ExprId base = random_tree(pool, rng, size - 2, x, y, z);
    return pool.pow(base, pool.integer_i32(2));
  }
  static constexpr const char* kFuncs[] = {"sin", "cos", "exp", "log"};
  const char* name = kFuncs[op % 4];
  return pool.func(name, {random_tree(pool, rng, size - 1, x, y, z)});
}

// The minor page faults of the process so far: fresh pages touched cost a fault each.
long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_DiffRandomTree(benchmark::State& state) {
  const auto size = static_cast<std::uint64_t>(state.range(0));
  std::size_t nodes = 0;
  long faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<ExprPool>();
    const ExprId x = pool->symbol("x", Domain::Real);
    const ExprId y = pool->symbol("y", Domain::Real);
    const ExprId z = pool->symbol("z", Domain::Real);
    Lcg rng;
    const ExprId e = random_tree(*pool, rng, size, x, y, z);
    const long faults_before = minor_faults();
    state.ResumeTiming();
    auto r = diff(*pool, e, x);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    faults += minor_faults() - faults_before;
    nodes = pool->len();
    pool.reset();
    state.ResumeTiming();
  }
  state.counters["pool_nodes_after"] = static_cast<double>(nodes);
  state.counters["page_faults"] =
      benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DiffRandomTree)->Arg(5000)->Unit(benchmark::kMillisecond);

// p = Σ_i x_i²·x_{i+1} + 3·x_i·x_{i+7} + x_i³ over 100 variables (indices mod 100), 300 terms.
void BM_GradPolynomial(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<ExprPool>();
    std::vector<ExprId> vars;
    for (int i = 0; i < n; ++i) vars.push_back(pool->symbol("x" + std::to_string(i), Domain::Real));
    corvenna::kernel::IdVec terms;
    const ExprId two = pool->integer_i32(2), three = pool->integer_i32(3);
    for (int i = 0; i < n; ++i) {
      terms.push_back(pool->mul({pool->pow(vars[i], two), vars[(i + 1) % n]}));
      terms.push_back(pool->mul({three, vars[i], vars[(i + 7) % n]}));
      terms.push_back(pool->pow(vars[i], three));
    }
    const ExprId p = pool->add(std::move(terms));
    state.ResumeTiming();
    auto g = grad(*pool, p, vars);
    benchmark::DoNotOptimize(g);
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GradPolynomial)->Arg(100)->Unit(benchmark::kMillisecond);

// `name` nested state.range(0) deep around x, differentiated (or its gradient taken) in a fresh
// pool per iteration.
void diff_nested(benchmark::State& state, const char* name, bool gradient = false) {
  const auto depth = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<ExprPool>();
    const ExprId x = pool->symbol("x", Domain::Real);
    ExprId e = x;
    for (int i = 0; i < depth; ++i) e = pool->func(name, {e});
    state.ResumeTiming();
    if (gradient) {
      auto r = grad(*pool, e, {{x}});
      benchmark::DoNotOptimize(r);
    } else {
      auto r = diff(*pool, e, x);
      benchmark::DoNotOptimize(r);
    }
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(depth);
}

// tan(tan(…tan(x)…)): each level's chain rule asks for its argument's derivative, which the
// call's memo answers; without it the work doubled per level.
void BM_DiffNestedTan(benchmark::State& state) { diff_nested(state, "tan"); }
BENCHMARK(BM_DiffNestedTan)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// sin(sin(…sin(x)…)): the raw derivative is a product nested as deep as the input, which the
// simplifier flattens in one sweep; the growth with depth shows it stays near-linear.
void deep_nests(benchmark::internal::Benchmark* b) {
  b->Arg(1000)->Arg(8000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();
}
void BM_DiffNestedSin(benchmark::State& state) { diff_nested(state, "sin"); }
BENCHMARK(BM_DiffNestedSin)->Apply(deep_nests);

// The same nest through the reverse-mode gradient, whose adjoint of x is that product too.
void BM_GradNestedSin(benchmark::State& state) { diff_nested(state, "sin", true); }
BENCHMARK(BM_GradNestedSin)->Apply(deep_nests);

// Σ_k erf(k·x): 500 function nodes that only the registry differentiates.
void BM_DiffRegistryFunctions(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto pool = std::make_unique<ExprPool>();
    const ExprId x = pool->symbol("x", Domain::Real);
    corvenna::kernel::IdVec terms;
    for (int k = 1; k <= 500; ++k) {
      terms.push_back(pool->func("erf", {pool->mul({pool->integer_i32(k), x})}));
    }
    const ExprId e = pool->add(std::move(terms));
    state.ResumeTiming();
    auto r = diff(*pool, e, x);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DiffRegistryFunctions)->Unit(benchmark::kMillisecond);

// What every registry-differentiated node would pay if it built its own default registry.
void BM_RegistryWithBuiltins(benchmark::State& state) {
  for (auto _ : state) {
    auto r = corvenna::primitive::PrimitiveRegistry::with_builtins();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RegistryWithBuiltins)->Unit(benchmark::kMicrosecond);

}  // namespace
