// Benchmarks of the algebraic integrator: whole integrations through integrate_algebraic (an
// answer by a closed form, by the Risch equation, by the genus-one logarithm, and a refusal on a
// genus-two curve), and the torsion tests and the van Hoeij basis on their own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/integrate/algebraic/find_order.hpp"
#include "core/integrate/algebraic/jacobian_torsion.hpp"
#include "core/integrate/algebraic/mod.hpp"
#include "core/integrate/algebraic/vanhoeij.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/simplify/rulesets.hpp"

namespace {

using namespace corvenna;
using corvenna::field::QPoly;
using integrate::algebraic::ResidueDivisorEntry;

// Each iteration runs in a fresh pool: the pool's interning would otherwise make every repeat
// after the first a lookup of nodes built before.
void run_integrate(benchmark::State& state, const std::string& text, bool expect_answer) {
  auto once = [&text] {
    kernel::ExprPool pool;
    parse::NameMap names;
    const kernel::ExprId x = *parse::parse_expr("x", pool, names);
    const kernel::ExprId f = simplify::simplify(*parse::parse_expr(text, pool, names), pool).value;
    return integrate::algebraic::integrate_algebraic(f, x, pool).has_value();
  };
  if (once() != expect_answer) state.SkipWithError(expect_answer ? "no answer" : "answered");
  for (auto _ : state) benchmark::DoNotOptimize(once());
}

void BM_IntegrateLinearRadicand(benchmark::State& state) {
  run_integrate(state, "x*sqrt(2*x + 1)", true);
}
BENCHMARK(BM_IntegrateLinearRadicand)->Unit(benchmark::kMicrosecond);

void BM_IntegrateAlgebraicPart(benchmark::State& state) {
  run_integrate(state, "(5*x^3 + 2)/(2*x^3 + 2)*sqrt(x^3 + 1)", true);
}
BENCHMARK(BM_IntegrateAlgebraicPart)->Unit(benchmark::kMicrosecond);

void BM_IntegrateGenusOneLog(benchmark::State& state) {
  run_integrate(state, "sqrt(x^3 + 1)/(2*x*(x^3 + 1))", true);
}
BENCHMARK(BM_IntegrateGenusOneLog)->Unit(benchmark::kMicrosecond);

void BM_IntegrateRefusalGenusTwo(benchmark::State& state) {
  run_integrate(state, "1/sqrt(x^5 + x + 1)", false);
}
BENCHMARK(BM_IntegrateRefusalGenusTwo)->Unit(benchmark::kMicrosecond);

ResidueDivisorEntry place(long x, long y, long residue) {
  ResidueDivisorEntry e;
  e.x = x;
  e.y = y;
  e.residue = residue;
  return e;
}
ResidueDivisorEntry at_infinity(long residue) {
  ResidueDivisorEntry e = place(0, 0, residue);
  e.at_infinity = true;
  return e;
}

// (2, 3) − ∞ on y² = x³ + 1: a point of order 6.
void BM_FindOrderGenusOne(benchmark::State& state) {
  const QPoly p{1, 0, 0, 1};
  const std::vector<ResidueDivisorEntry> d = {place(2, 3, 1), at_infinity(-1)};
  for (auto _ : state) benchmark::DoNotOptimize(integrate::algebraic::find_order(p, d));
}
BENCHMARK(BM_FindOrderGenusOne)->Unit(benchmark::kMicrosecond);

// (0, 0) − (1, 0) on y² = x⁵ − x (genus 2) and y² = x⁷ − x (genus 3): 2-torsion.
void run_jacobian(benchmark::State& state, const QPoly& p) {
  const std::vector<ResidueDivisorEntry> d = {place(0, 0, 1), place(1, 0, -1)};
  for (auto _ : state)
    benchmark::DoNotOptimize(integrate::algebraic::jacobian_torsion_entry(2, p, d, {}));
}
void BM_JacobianGenus2(benchmark::State& state) { run_jacobian(state, {0, -1, 0, 0, 0, 1}); }
BENCHMARK(BM_JacobianGenus2)->Unit(benchmark::kMicrosecond);
void BM_JacobianGenus3(benchmark::State& state) { run_jacobian(state, {0, -1, 0, 0, 0, 0, 0, 1}); }
BENCHMARK(BM_JacobianGenus3)->Unit(benchmark::kMicrosecond);

// (y² − x)² = x³: a quartic in y, not a pure power, singular at the origin.
void BM_VanHoeijQuartic(benchmark::State& state) {
  const std::vector<QPoly> q = {{0, 0, 1, -1}, {}, {0, -2}, {}, {1}};
  if (!integrate::algebraic::van_hoeij_integral_basis(q)) state.SkipWithError("no basis");
  for (auto _ : state) benchmark::DoNotOptimize(integrate::algebraic::van_hoeij_integral_basis(q));
}
BENCHMARK(BM_VanHoeijQuartic)->Unit(benchmark::kMicrosecond);

}  // namespace
