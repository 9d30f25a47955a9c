// Ball arithmetic at 128 bits: the raw operations behind ball evaluation of sin(x) exp(x), the
// composite itself, and the bare MPFR calls as the floor each ball operation builds on.
#include <benchmark/benchmark.h>

#include "core/ball/arb_ball.hpp"

namespace {

using corvenna::Mpfr;
using corvenna::ball::ArbBall;

constexpr std::uint32_t kPrec = 128;

// [0.7 ± 1e-20] with a midpoint that uses all 128 bits, as a rational input gives.
ArbBall input() {
  return ArbBall::from_rational(mpq_class(7, 10), kPrec).add(ArbBall(0.0, 1e-20, kPrec));
}

void BM_BallSin(benchmark::State& state) {
  const ArbBall x = input();
  for (auto _ : state) benchmark::DoNotOptimize(x.sin());
}
BENCHMARK(BM_BallSin);

void BM_BallExp(benchmark::State& state) {
  const ArbBall x = input();
  for (auto _ : state) benchmark::DoNotOptimize(x.exp());
}
BENCHMARK(BM_BallExp);

void BM_BallMul(benchmark::State& state) {
  const ArbBall x = input();
  const ArbBall y = x.exp();
  for (auto _ : state) benchmark::DoNotOptimize(x.mul(y));
}
BENCHMARK(BM_BallMul);

void BM_BallAdd(benchmark::State& state) {
  const ArbBall x = input();
  const ArbBall y = x.exp();
  for (auto _ : state) benchmark::DoNotOptimize(x.add(y));
}
BENCHMARK(BM_BallAdd);

// sin(x) exp(x) as the ball evaluator would compute it.
void BM_BallSinTimesExp(benchmark::State& state) {
  const ArbBall x = input();
  for (auto _ : state) benchmark::DoNotOptimize(x.sin().mul(x.exp()));
}
BENCHMARK(BM_BallSinTimesExp);

// An exact ball: the enclosure checks find nothing to widen.
void BM_BallExpExact(benchmark::State& state) {
  const ArbBall x = ArbBall::exact(0.0, kPrec);
  for (auto _ : state) benchmark::DoNotOptimize(x.exp());
}
BENCHMARK(BM_BallExpExact);

void BM_MpfrSin(benchmark::State& state) {
  const ArbBall x = input();
  Mpfr r(kPrec);
  for (auto _ : state) {
    mpfr_sin(r.get(), x.mid_mpfr().get(), MPFR_RNDN);
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_MpfrSin);

void BM_MpfrExp(benchmark::State& state) {
  const ArbBall x = input();
  Mpfr r(kPrec);
  for (auto _ : state) {
    mpfr_exp(r.get(), x.mid_mpfr().get(), MPFR_RNDN);
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_MpfrExp);

void BM_MpfrMul(benchmark::State& state) {
  const ArbBall x = input();
  const ArbBall y = x.exp();
  Mpfr r(kPrec);
  for (auto _ : state) {
    mpfr_mul(r.get(), x.mid_mpfr().get(), y.mid_mpfr().get(), MPFR_RNDN);
    benchmark::DoNotOptimize(r.get());
  }
}
BENCHMARK(BM_MpfrMul);

}  // namespace
