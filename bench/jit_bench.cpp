// Compiled evaluation against the interpreter on one 50-node expression over 10^6 points, the
// compile cache's hit and miss, and ball evaluation of sin(x)·exp(x) at 128 bits against the same
// ball operations called directly.
//
// The expression, in the plain text of the printer (the same function the peer script evaluates):
//   sin(x)·cos(y) + x·exp(-1/2·(x^2 + y^2)) + sqrt(x^2 + 1)·log(y^2 + 1)
//     + tanh(x - y)·(x^3 - 2·x·y + y^3)·(1 + x^2·y^2)^(-1) + atan(x·y) + erf(x/3) + cosh(y/4)
//     + sin(x·y)·(x + y) + exp(x)·y^(-2) + log(x^2 + y^2 + 1)
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "core/ball_eval/ball_eval.hpp"
#include "core/jit/compile_cache.hpp"
#include "core/jit/compiled.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::ball::ArbBall;
using corvenna::balleval::BallEnv;
using corvenna::jit::CompileCache;
using corvenna::jit::CompiledFn;
using corvenna::jit::eval_f64;
using corvenna::jit::F64Bindings;
using corvenna::jit::jit_compile;

// This is also the column stride: the y of point r sits at index kPoints + r, both where points()
// writes it and where the interpreter row reads it.
constexpr std::size_t kPoints = 1000000;

// Members are initialised in declaration order, and build() reads pool, x and y, so expr must stay
// last and pool first. The ids have meaning only in this pool, so each benchmark builds its own
// Fixture and passes f.pool with f.expr.
struct Fixture {
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId expr = build();

  ExprId fn(const char* name, ExprId a) { return pool.func(name, {a}); }
  ExprId i(int v) { return pool.integer_i32(v); }

  ExprId build() {
    const ExprId x2 = pool.pow(x, i(2)), y2 = pool.pow(y, i(2));
    const ExprId t1 = pool.mul({fn("sin", x), fn("cos", y)});
    const ExprId t2 =
        pool.mul({x, fn("exp", pool.mul({pool.rational_i32(-1, 2), pool.add({x2, y2})}))});
    // Both arguments are at least 1 for real x and y, so neither the root nor the logarithm leaves
    // its real domain at a sampled point.
    const ExprId t3 = pool.mul({fn("sqrt", pool.add({x2, i(1)})), fn("log", pool.add({y2, i(1)}))});
    const ExprId poly = pool.add({pool.pow(x, i(3)), pool.mul({i(-2), x, y}), pool.pow(y, i(3))});
    const ExprId den = pool.pow(pool.add({i(1), pool.mul({x2, y2})}), i(-1));
    // The pool is given no difference or quotient: x - y is built as x + (-1)·y, and the division
    // by 1 + x^2·y^2 as a factor raised to -1.
    const ExprId t4 = pool.mul({fn("tanh", pool.add({x, pool.mul({i(-1), y})})), poly, den});
    const ExprId t5 = fn("atan", pool.mul({x, y}));
    const ExprId t6 = fn("erf", pool.mul({pool.rational_i32(1, 3), x}));
    const ExprId t7 = fn("cosh", pool.mul({pool.rational_i32(1, 4), y}));
    const ExprId t8 = pool.mul({fn("sin", pool.mul({x, y})), pool.add({x, y})});
    // y^(-2) has a pole at y = 0, which is why points() starts y at 0.1.
    const ExprId t9 = pool.mul({fn("exp", x), pool.pow(y, i(-2))});
    const ExprId t10 = fn("log", pool.add({x2, y2, i(1)}));
    return pool.add({t1, t2, t3, t4, t5, t6, t7, t8, t9, t10});
  }

  // Points spread over [-2, 2] x [0.1, 3], column-major (x values, then y values).
  std::vector<double> points() const {
    std::vector<double> flat(2 * kPoints);
    for (std::size_t r = 0; r < kPoints; ++r) {
      // The right end is not reached: r = 0 gives -2, r = 500000 gives 0 and the last point is
      // 1.999996.
      flat[r] = -2.0 + 4.0 * static_cast<double>(r) / kPoints;
      // 7919 shares no factor with 10^6, so r * 7919 mod kPoints visits each residue once and y
      // jumps about while x climbs. For example, r = 1 gives 0.1 + 2.9 · 0.007919 = 0.1229651. The
      // product reaches about 7.9·10^9, so it needs a 64-bit size_t.
      flat[kPoints + r] = 0.1 + 2.9 * static_cast<double>((r * 7919) % kPoints) / kPoints;
    }
    return flat;
  }
};

void BM_CompiledBatchRows(benchmark::State& state) {
  Fixture f;
  // The order x, y must match the column order of points(). Compilation stays outside the timed
  // loop; BM_Compile measures it.
  const CompiledFn c = *jit_compile(f.expr, std::array{f.x, f.y}, f.pool);
  const std::vector<double> flat = f.points();
  std::vector<double> out(kPoints);
  for (auto _ : state) {
    c.call_batch_rows(flat, out, kPoints);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["nodes"] = static_cast<double>(c.function().nodes().size());
  double sum = 0.0;  // to compare with the peer script's sum over the same points
  for (double v : out) sum += v;
  state.counters["sum"] = sum;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_CompiledBatchRows)->Unit(benchmark::kMillisecond);

void BM_InterpreterPerPoint(benchmark::State& state) {
  Fixture f;
  const std::vector<double> flat = f.points();
  F64Bindings env;
  // The sum runs on over all iterations, unlike the "sum" counter of the compiled row, which
  // covers one pass; here it only keeps the evaluations in use.
  double sum = 0.0;
  for (auto _ : state) {
    for (std::size_t r = 0; r < kPoints; ++r) {
      env.insert_or_assign(f.x, flat[r]);
      env.insert_or_assign(f.y, flat[kPoints + r]);
      sum += *eval_f64(f.expr, env, f.pool);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kPoints));
}
BENCHMARK(BM_InterpreterPerPoint)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(jit_compile(f.expr, std::array{f.x, f.y}, f.pool));
}
BENCHMARK(BM_Compile);

void BM_CompileCacheHit(benchmark::State& state) {
  Fixture f;
  // The call before the loop fills the cache, so the timed calls, with the same expression,
  // arguments and pool, find their entry.
  CompileCache cache;
  (void)cache.get_or_compile(f.expr, std::array{f.x, f.y}, f.pool);
  for (auto _ : state)
    benchmark::DoNotOptimize(cache.get_or_compile(f.expr, std::array{f.x, f.y}, f.pool));
}
BENCHMARK(BM_CompileCacheHit);

void BM_BallEvalSinExp128(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId e = pool.mul({pool.func("sin", {x}), pool.func("exp", {x})});
  BallEnv env(128);
  // Ball and precision must equal those in BM_BallDirectSinExp128; the gap between the two rows is
  // then the evaluator's own cost.
  env.insert(x, ArbBall(0.7, 1e-20, 128));
  for (auto _ : state) benchmark::DoNotOptimize(env.eval(e, pool));
}
BENCHMARK(BM_BallEvalSinExp128);

void BM_BallDirectSinExp128(benchmark::State& state) {
  const ArbBall x(0.7, 1e-20, 128);
  for (auto _ : state) {
    ArbBall one = ArbBall::exact(1.0, 128);  // the evaluator's product starts from exact 1
    benchmark::DoNotOptimize(one.mul(x.sin()).mul(x.exp()));
  }
}
BENCHMARK(BM_BallDirectSinExp128);

}  // namespace
