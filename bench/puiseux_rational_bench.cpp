// Rational Puiseux expansions on the cusp y² − x³, the triple branch y³ − x⁷ + x⁸ and the node
// y² − 2x² − x³ (irrational tangents: the rational search finds nothing, which is its worst
// case of candidates tried), at orders 10 and 30; the norm over fields of degree 2 and 4.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/poly/puiseux/nf_norm.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace {

namespace pz = corvenna::poly::puiseux;

const std::vector<pz::BivariateTerm> kCusp{{0, 2, 1}, {3, 0, -1}};
const std::vector<pz::BivariateTerm> kTriple{{0, 3, 1}, {7, 0, -1}, {8, 0, 1}};
const std::vector<pz::BivariateTerm> kNode{{0, 2, 1}, {2, 0, -2}, {3, 0, -1}};

void run(benchmark::State& state, const std::vector<pz::BivariateTerm>& curve) {
  const auto order = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pz::rational_puiseux_expansions(curve, order));
}

void BM_PuiseuxCusp(benchmark::State& state) { run(state, kCusp); }
void BM_PuiseuxTriple(benchmark::State& state) { run(state, kTriple); }
void BM_PuiseuxNode(benchmark::State& state) { run(state, kNode); }
BENCHMARK(BM_PuiseuxCusp)->Arg(10)->Arg(30);
BENCHMARK(BM_PuiseuxTriple)->Arg(10)->Arg(30);
BENCHMARK(BM_PuiseuxNode)->Arg(10)->Arg(30);

void BM_PuiseuxShiftedCentre(benchmark::State& state) {
  // (y − 1)² − (x − 3)³ expanded, solved above x = 3.
  const std::vector<pz::BivariateTerm> curve{{0, 2, 1},   {0, 1, -2}, {0, 0, 1 + 27},
                                             {1, 0, -27}, {2, 0, 9},  {3, 0, -1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::rational_puiseux_expansions_at(curve, 3, 30));
}
BENCHMARK(BM_PuiseuxShiftedCentre);

void BM_NormDegree2(benchmark::State& state) {
  const corvenna::field::NumberField k{{-2, 0, 1}};
  const corvenna::field::KPoly g{{mpq_class(1, 3), 2}, {0, -1}, {5}, {1, 1}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::kpoly_norm(k, g));
}
void BM_NormDegree4(benchmark::State& state) {
  const corvenna::field::NumberField k{{1, 0, -10, 0, 1}};
  const corvenna::field::KPoly g{{mpq_class(1, 3), 2, 0, -1}, {0, -1, 1}, {5}, {1, 1, 0, 2}, {1}};
  for (auto _ : state) benchmark::DoNotOptimize(pz::kpoly_norm(k, g));
}
BENCHMARK(BM_NormDegree2);
BENCHMARK(BM_NormDegree4);

void BM_FactorOverQ(benchmark::State& state) {
  // x²(x − 1)(2x + 1)²(x² − 2)
  const corvenna::field::QPoly p{0, 0, 2, 6, -1, -11, 0, 4};
  for (auto _ : state) benchmark::DoNotOptimize(pz::qpoly_factor_over_q(p));
}
BENCHMARK(BM_FactorOverQ);

}  // namespace
