// Benchmarks of the Risch differential equation in a tower field at its largest ansatz: the
// bound 100 clamps the x-degree limit to 48, so 4·49 = 196 unknowns per candidate denominator.
#include <benchmark/benchmark.h>

#include <optional>

#include "core/integrate/risch/tower_field.hpp"

using corvenna::field::QPoly;
using corvenna::field::RatFn;

namespace {

using namespace corvenna::integrate::risch;

constexpr std::uint64_t kBound = 100;  // w = 48: 196 unknowns

RatFn xpoly(std::initializer_list<mpq_class> c) { return RatFn::from_qpoly(QPoly(c)); }

// y′ + y = t in t = eˣ: found with the first candidate.
void BM_TowerRde196Found(benchmark::State& state) {
  const RatFn d = RatFn::from_i64(1);
  const TExpr f = TExpr::from_i64(1), g = TExpr::generator();
  if (!solve_tower_rde_exp(d, f, g, kBound)) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve_tower_rde_exp(d, f, g, kBound));
}
BENCHMARK(BM_TowerRde196Found)->Unit(benchmark::kMillisecond);

// y′ = −(1 + x)/(x²·t) in t = eˣ: y = 1/(x·t), found with the second candidate x²·t.
void BM_TowerRde196Denominator(benchmark::State& state) {
  const RatFn d = RatFn::from_i64(1);
  const TExpr g = TExpr::make({RatFn::make({mpq_class(-1), mpq_class(-1)}, {0, 0, mpq_class(1)})},
                              {RatFn{}, RatFn::from_i64(1)});
  if (!solve_tower_rde_exp(d, TExpr{}, g, kBound)) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve_tower_rde_exp(d, TExpr{}, g, kBound));
}
BENCHMARK(BM_TowerRde196Denominator)->Unit(benchmark::kMillisecond);

// y′ + y/x = 1/(x·(t + x)) in t = log x: no solution, every candidate tried.
void BM_TowerRde196AbsentLog(benchmark::State& state) {
  const RatFn d = RatFn::make({mpq_class(1)}, {0, mpq_class(1)});
  const TExpr f = TExpr::from_ratfn(d);
  const TExpr g = TExpr::make({RatFn::make({mpq_class(1)}, {0, mpq_class(1)})},
                              {xpoly({0, 1}), RatFn::from_i64(1)});
  if (solve_tower_rde_log(d, f, g, kBound)) state.SkipWithError("unexpected solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve_tower_rde_log(d, f, g, kBound));
}
BENCHMARK(BM_TowerRde196AbsentLog)->Unit(benchmark::kMillisecond);

// The coupled form for y² = x, F = y, at the same x-degree limit: 2·196 unknowns.
void BM_CoupledRde392(benchmark::State& state) {
  const RatFn d = RatFn::from_i64(1);
  const TExpr b = TExpr::from_ratfn(xpoly({0, 1}));
  const TExpr t = TExpr::generator();
  // Y = x⁴⁸·t: G = Y′ + y·Y; the x⁴⁸ in G lifts the bound past 48.
  const TExpr y0 = TExpr::mul(TExpr::monomial(0, 48, mpq_class(1)), t);
  const TExprList f{TExpr{}, TExpr::from_i64(1)};
  const TExprList g{*radical_coeffs_derivative_exp(d, b, 2, {y0})};
  TExprList gg = radical_coeffs_mul(b, 2, f, {y0});
  for (std::size_t k = 0; k < 2; ++k) gg[k] = TExpr::add(gg[k], g[k]);
  if (!solve_radical_rde_coupled_exp(d, 2, b, f, gg)) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve_radical_rde_coupled_exp(d, 2, b, f, gg));
}
BENCHMARK(BM_CoupledRde392)->Unit(benchmark::kMillisecond);

}  // namespace
