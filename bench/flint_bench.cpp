// Benchmarks of the FLINT owners and the expression-to-polynomial conversion.
//
// BM_TermMapMulSparse/Dense set kDenseMinWork and kDenseSpan in core/poly/conversion.cpp: the
// argument is the number of terms of each factor, and the second argument the gap between
// consecutive exponents (1 = dense).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/kernel/pool.hpp"
#include "core/poly/conversion.hpp"
#include "core/poly/unipoly.hpp"

namespace {

using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;
using corvenna::poly::IntCoeffMap;

IntCoeffMap make_map(std::int64_t terms, std::int64_t gap, long seed) {
  IntCoeffMap m;
  for (std::int64_t k = 0; k < terms; ++k) {
    m.emplace(static_cast<std::uint32_t>(k * gap), mpz_class((k * 7919 + seed) % 2001 - 1000));
  }
  absl::erase_if(m, [](const auto& kv) { return kv.second == 0; });
  return m;
}

void BM_TermMapMulSparse(benchmark::State& state) {
  const IntCoeffMap a = make_map(state.range(0), state.range(1), 1);
  const IntCoeffMap b = make_map(state.range(0), state.range(1), 2);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::poly::term_map_mul_z_sparse(a, b));
}
void BM_TermMapMulDense(benchmark::State& state) {
  const IntCoeffMap a = make_map(state.range(0), state.range(1), 1);
  const IntCoeffMap b = make_map(state.range(0), state.range(1), 2);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::poly::term_map_mul_z_dense(a, b));
}
BENCHMARK(BM_TermMapMulSparse)->ArgsProduct({{2, 4, 8, 32, 128}, {1, 2, 8, 32}});
BENCHMARK(BM_TermMapMulDense)->ArgsProduct({{2, 4, 8, 32, 128}, {1, 2, 8, 32}});

// (x + 1)^n through UniPoly::from_expr.
void BM_FromExprBinomialPower(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId e = pool.pow(pool.add({x, pool.integer_i32(1)}), pool.integer_i64(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::poly::UniPoly::from_expr(e, x, pool));
}
BENCHMARK(BM_FromExprBinomialPower)->Arg(16)->Arg(256)->Arg(2048);

// A sum of n terms c·x^k, each its own Mul and Pow node.
void BM_FromExprLongSum(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  corvenna::kernel::IdVec terms;
  for (std::int64_t k = 0; k < state.range(0); ++k) {
    terms.push_back(pool.mul({pool.integer_i64(k + 1), pool.pow(x, pool.integer_i64(k))}));
  }
  const ExprId e = pool.add(std::move(terms));
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::poly::UniPoly::from_expr(e, x, pool));
}
BENCHMARK(BM_FromExprLongSum)->Arg(100)->Arg(5000);

void BM_ToExpr(benchmark::State& state) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId e = pool.pow(pool.add({x, pool.integer_i32(-3)}), pool.integer_i64(state.range(0)));
  const auto p = corvenna::poly::UniPoly::from_expr(e, x, pool).value();
  for (auto _ : state) benchmark::DoNotOptimize(p.to_expr(pool));
}
BENCHMARK(BM_ToExpr)->Arg(16)->Arg(256);

}  // namespace
