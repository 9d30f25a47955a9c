// The elliptic outputs on the standard integrands, whole (reduction, closed forms, simplification
// and numeric check), and f64_to_closed_form on a double that no stage recognises, which runs
// every candidate of every stage before its fallback.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"
#include "core/parse/parse.hpp"

namespace {

namespace algebraic = corvenna::integrate::algebraic;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;

void first_kind(benchmark::State& state, const std::string& B, const std::string& P) {
  for (auto _ : state) {
    ExprPool pool;
    corvenna::parse::NameMap names;
    const ExprId x = *corvenna::parse::parse_expr("x", pool, names);
    const ExprId b = *corvenna::parse::parse_expr(B, pool, names);
    const ExprId p = *corvenna::parse::parse_expr(P, pool, names);
    benchmark::DoNotOptimize(
        algebraic::elliptic_firstkind_output(pool.integer_i32(0), b, p, x, pool));
  }
}
BENCHMARK_CAPTURE(first_kind, x3_minus_x, "1/(x^3 - x)", "x^3 - x");
BENCHMARK_CAPTURE(first_kind, x3_plus_1, "1/(x^3 + 1)", "x^3 + 1");
BENCHMARK_CAPTURE(first_kind, quartic_two_real, "1/(-x^4 + x^3 + x^2 + x + 2)",
                  "-x^4 + x^3 + x^2 + x + 2");

void closed_form_worst(benchmark::State& state) {
  ExprPool pool;
  for (auto _ : state) benchmark::DoNotOptimize(algebraic::f64_to_closed_form(M_PI, pool));
}
BENCHMARK(closed_form_worst);

}  // namespace
