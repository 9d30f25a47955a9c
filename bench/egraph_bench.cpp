// The e-graph simplifier against the rule-based simplifier on the same inputs, and the split of
// an e-graph call into its phases: writing the program, the engine (its front end alone, then the
// whole run), reading the term back, and the finishing passes.
//
// Each case builds its input once in one pool; every iteration is a full call. The engine case
// reports, as counters, the time its rule runs took (search, apply, rebuild) per call, so the
// rest of the engine time is front end, type checking, lowering and extraction.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "core/kernel/kernel.hpp"
#include "core/simplify/egraph/egraph.hpp"
#include "core/simplify/rulesets.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/engine/egraph.hpp"

namespace {

using corvenna::kernel::Domain;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;
using corvenna::kernel::IdVec;
namespace eg = corvenna::simplify::egraph;
namespace simplify = corvenna::simplify;

// A random expression of about `n` nodes (as a tree) over ten symbols, small integers, sums,
// products, small powers and the five functions of the term language.
ExprId random_expr(ExprPool& pool, std::mt19937& rng, std::size_t n) {
  if (n <= 1) {
    std::uniform_int_distribution<int> leaf(0, 12);
    const int k = leaf(rng);
    if (k < 10) return pool.symbol("x" + std::to_string(k), Domain::Real);
    return pool.integer_i32(k - 11);
  }
  std::uniform_int_distribution<int> op(0, 5);
  switch (op(rng)) {
    case 0:
    case 1: {
      const std::size_t left = std::uniform_int_distribution<std::size_t>(1, n - 1)(rng);
      return pool.add({random_expr(pool, rng, left), random_expr(pool, rng, n - left)});
    }
    case 2:
    case 3: {
      const std::size_t left = std::uniform_int_distribution<std::size_t>(1, n - 1)(rng);
      return pool.mul({random_expr(pool, rng, left), random_expr(pool, rng, n - left)});
    }
    case 4: return pool.pow(random_expr(pool, rng, n - 1), pool.integer_i32(2));
    default: {
      static const char* const kNames[] = {"sin", "cos", "exp", "log", "sqrt"};
      return pool.func(kNames[std::uniform_int_distribution<int>(0, 4)(rng)],
                       {random_expr(pool, rng, n - 1)});
    }
  }
}

struct Input {
  ExprPool pool;
  ExprId expr;
};

// Case 0..6: x + 0, sin²x + cos²x, exp(log x)·1 + 0, a sum of 200 like terms, random 100, 1000,
// 10000.
void build(Input& in, int which) {
  ExprPool& p = in.pool;
  const ExprId x = p.symbol("x", Domain::Real);
  switch (which) {
    case 0: in.expr = p.add({x, p.integer_i32(0)}); return;
    case 1:
      in.expr = p.add({p.pow(p.func("sin", {x}), p.integer_i32(2)),
                       p.pow(p.func("cos", {x}), p.integer_i32(2))});
      return;
    case 2:
      in.expr =
          p.add({p.mul({p.func("exp", {p.func("log", {x})}), p.integer_i32(1)}), p.integer_i32(0)});
      return;
    case 3: {
      IdVec terms;
      for (int i = 1; i <= 200; ++i) terms.push_back(p.mul({p.integer_i32(i), x}));
      in.expr = p.add(std::move(terms));
      return;
    }
    default: {
      std::mt19937 rng(7);
      const std::size_t n = which == 4 ? 100 : which == 5 ? 1000 : 10000;
      in.expr = random_expr(p, rng, n);
      return;
    }
  }
}

const char* const kCaseNames[] = {"x_plus_0",   "pythagoras",  "exp_log_one_zero", "like_terms_200",
                                  "random_100", "random_1000", "random_10000"};

void label(benchmark::State& state) { state.SetLabel(kCaseNames[state.range(0)]); }

void BM_Egraph(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(eg::egraph_simplify_default(in.expr, in.pool).value);
  label(state);
}

void BM_RuleBased(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(simplify::simplify(in.expr, in.pool).value);
  label(state);
}

void BM_PhaseWrite(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::optional<eg::EgraphTerm> t = eg::egraph_term(in.expr, in.pool);
    benchmark::DoNotOptimize(eg::egraph_program_text(t ? t->text : "", eg::EgraphConfig{},
                                                     t ? t->real_facts : std::nullopt));
  }
  label(state);
}

std::string program_of(const Input& in) {
  const std::optional<eg::EgraphTerm> t = eg::egraph_term(in.expr, in.pool);
  return eg::egraph_program_text(t->text, eg::EgraphConfig{}, t->real_facts);
}

void BM_PhaseEngineFrontEnd(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  const std::string program = program_of(in);
  for (auto _ : state) {
    pelloq::ast::Parser parser;
    benchmark::DoNotOptimize(pelloq::ast::parse_program(parser, std::nullopt, program));
  }
  label(state);
}

void BM_PhaseEngine(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  const std::string program = program_of(in);
  double run_seconds = 0;
  for (auto _ : state) {
    pelloq::engine::EGraph engine(pelloq::engine::EngineOptions{.file_access = false});
    benchmark::DoNotOptimize(engine.parse_and_run_program(std::nullopt, program));
    std::chrono::nanoseconds runs{0};
    const auto& r = engine.overall_run_report;
    for (const auto* m : {&r.ruleset_search_time, &r.ruleset_apply_time, &r.ruleset_rebuild_time})
      for (const auto& [name, d] : *m) runs += d;
    run_seconds += std::chrono::duration<double>(runs).count();
  }
  state.counters["rule_runs_us"] =
      benchmark::Counter(run_seconds * 1e6 / static_cast<double>(state.iterations()));
  label(state);
}

std::string extracted_of(const Input& in) {
  pelloq::engine::EGraph engine(pelloq::engine::EngineOptions{.file_access = false});
  return engine.parse_and_run_program(std::nullopt, program_of(in))->back();
}

void BM_PhaseReadBack(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  const std::string text = extracted_of(in);
  const eg::SymbolMap symbols = eg::egraph_term(in.expr, in.pool)->symbols;
  for (auto _ : state) benchmark::DoNotOptimize(eg::egraph_parse_term(text, in.pool, &symbols));
  label(state);
}

void BM_PhasePasses(benchmark::State& state) {
  Input in;
  build(in, static_cast<int>(state.range(0)));
  const eg::SymbolMap symbols = eg::egraph_term(in.expr, in.pool)->symbols;
  const ExprId read = *eg::egraph_parse_term(extracted_of(in), in.pool, &symbols);
  for (auto _ : state) {
    ExprId r = eg::egraph_fold_powers(read, in.pool);
    r = eg::egraph_regroup_pass(r, in.pool);
    benchmark::DoNotOptimize(eg::egraph_basic_rules_pass(r, in.pool));
  }
  label(state);
}

// Random inputs of 100 to 12800 nodes, doubling: how each phase grows.
void BM_EgraphGrowth(benchmark::State& state) {
  ExprPool pool;
  std::mt19937 rng(11);
  const ExprId e = random_expr(pool, rng, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(eg::egraph_simplify_default(e, pool).value);
}

}  // namespace

BENCHMARK(BM_Egraph)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RuleBased)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseWrite)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseEngineFrontEnd)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseEngine)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseReadBack)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhasePasses)->DenseRange(0, 6)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EgraphGrowth)->RangeMultiplier(2)->Range(100, 12800)->Unit(benchmark::kMillisecond);
