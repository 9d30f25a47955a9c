// The number-field Puiseux entries on y² − x³, y³ − x⁷ + x⁸ and y² − 2x² − x³ at orders 10 and
// 30: the Newton descent over Q (which adjoins √2 for the last curve) and the expansion above
// the algebraic centre √2.
#include <benchmark/benchmark.h>

#include <vector>

#include <gmpxx.h>

#include "core/poly/puiseux/above_point.hpp"

namespace {

namespace pz = corvenna::poly::puiseux;

const std::vector<std::vector<pz::BivariateTerm>> kCurves{
    {{0, 2, 1}, {3, 0, -1}},              // y² − x³
    {{0, 3, 1}, {7, 0, -1}, {8, 0, 1}},   // y³ − x⁷ + x⁸
    {{0, 2, 1}, {2, 0, -2}, {3, 0, -1}},  // y² − 2x² − x³
};

pz::NfBivariatePoly as_map(const std::vector<pz::BivariateTerm>& curve) {
  pz::NfBivariatePoly m;
  for (const pz::BivariateTerm& t : curve) m[{mpq_class(t.x_exp), t.y_exp}] = {t.coeff};
  return m;
}

void BM_NewtonStepOverQ(benchmark::State& state) {
  const corvenna::field::NumberField q{{0, 1}};
  const pz::NfBivariatePoly p = as_map(kCurves[static_cast<std::size_t>(state.range(0))]);
  const mpq_class order(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(pz::puiseux_newton_step(q, p, order, 0, 1));
}
BENCHMARK(BM_NewtonStepOverQ)->ArgsProduct({{0, 1, 2}, {10, 30}});

void BM_ExpansionsAtSqrt2(benchmark::State& state) {
  const std::vector<mpq_class> centre{-2, 0, 1};
  const auto& curve = kCurves[static_cast<std::size_t>(state.range(0))];
  const auto order = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(pz::puiseux_expansions_at(curve, centre, order));
}
BENCHMARK(BM_ExpansionsAtSqrt2)->ArgsProduct({{0, 1, 2}, {10, 30}});

}  // namespace
