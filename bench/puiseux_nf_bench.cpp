// Factoring over a number field and adjoining a root, over fields of degree 2 and 4:
// kpoly_roots_and_factors and number_field_adjoin_root as the Puiseux code meets them.
#include <benchmark/benchmark.h>

#include <gmpxx.h>

#include "core/poly/puiseux/nf_roots.hpp"

namespace {

namespace pz = corvenna::poly::puiseux;
using corvenna::field::KPoly;
using corvenna::field::NumberField;

const NumberField kDeg2{{-2, 0, 1}};         // √2
const NumberField kDeg4{{1, 0, -10, 0, 1}};  // √2 + √3

// y⁴ − 2 splits over Q(√2) into y² ∓ √2; (y² − 3)(y − 1)(y + 2) over Q(√2 + √3) into linears.
void BM_RootsAndFactorsDeg2(benchmark::State& state) {
  const KPoly p{{-2}, {}, {}, {}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::kpoly_roots_and_factors(kDeg2, p));
}
BENCHMARK(BM_RootsAndFactorsDeg2);

void BM_RootsAndFactorsDeg4(benchmark::State& state) {
  const KPoly p{{6}, {-3}, {-5}, {1}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::kpoly_roots_and_factors(kDeg4, p));
}
BENCHMARK(BM_RootsAndFactorsDeg4);

// √3 over Q(√2) (degree 4), and y² − θ over Q(√2 + √3) (degree 8).
void BM_AdjoinRootDeg2(benchmark::State& state) {
  const KPoly g{{-3}, {}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::number_field_adjoin_root(kDeg2, g));
}
BENCHMARK(BM_AdjoinRootDeg2);

void BM_AdjoinRootDeg4(benchmark::State& state) {
  const KPoly g{{0, -1}, {}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::number_field_adjoin_root(kDeg4, g));
}
BENCHMARK(BM_AdjoinRootDeg4);

}  // namespace
