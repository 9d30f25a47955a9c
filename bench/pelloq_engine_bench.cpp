// pelloq engine: equality saturation, Datalog and extraction.
//
//   SumAC/n           commutativity and associativity saturate a sum of n terms; the e-graph ends
//                     with 3^n - 2^(n+1) + 1 Add nodes. Counters: e-nodes per second, and the
//                     seconds the run spent searching, applying and rebuilding.
//   ClosureChain/n    transitive closure of a chain of n edges (n(n+1)/2 paths, n iterations).
//   ClosureDense/n    transitive closure of an n-node graph with 10 edges out of every node (every
//                     node reaches every node). Counter for both: path rows per second.
//   Extract/n         least-cost extraction from an e-graph of n e-nodes in n/2 classes (two nodes
//                     per class, children built before parents). Counter: e-nodes per second.
#include <chrono>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pelloq/engine/egraph.hpp"

namespace pelloq::engine {
namespace {

void run(EGraph& e, const std::string& text, benchmark::State& state) {
  auto r = e.parse_and_run_program(std::nullopt, text);
  if (!r) state.SkipWithError(r.error().text().c_str());
}

std::size_t table_size(const EGraph& e, const char* name) {
  return e.functions.find(InternedSymbol::intern(name))->nodes.live_size();
}

std::string sum_program(int n) {
  std::string term = "(Var \"v0\")";
  for (int i = 1; i < n; ++i) term = fmt::format("(Add {} (Var \"v{}\"))", term, i);
  return "(datatype Expr (Var String) (Add Expr Expr))"
         "(rewrite (Add a b) (Add b a))"
         "(rewrite (Add (Add a b) c) (Add a (Add b c)))"
         "(let s " +
         term + ")";
}

void SumAC(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::string program = sum_program(n);
  std::size_t nodes = 0;
  double search = 0, apply = 0, rebuild = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EGraph e;
    run(e, program, state);
    state.ResumeTiming();
    run(e, "(run-schedule (saturate (run)))", state);
    nodes = table_size(e, "Add");
    state.PauseTiming();
    const RunReport& r = *e.recent_run_report;
    const InternedSymbol all = InternedSymbol::intern("");
    auto seconds = [&](const DurationMap& m) {
      const Duration* d = m.find(all);
      return d ? std::chrono::duration<double>(*d).count() : 0.0;
    };
    search += seconds(r.ruleset_search_time);
    apply += seconds(r.ruleset_apply_time);
    rebuild += seconds(r.ruleset_rebuild_time);
    state.ResumeTiming();
  }
  const auto per_run = static_cast<double>(state.iterations());
  state.counters["search_s"] = search / per_run;
  state.counters["apply_s"] = apply / per_run;
  state.counters["rebuild_s"] = rebuild / per_run;
  state.counters["enodes"] = static_cast<double>(nodes);
  state.counters["enodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(SumAC)->DenseRange(8, 12)->Unit(benchmark::kMillisecond)->Iterations(1);

const char* kClosureRules =
    "(relation edge (i64 i64)) (relation path (i64 i64))"
    "(rule ((edge x y)) ((path x y)))"
    "(rule ((path x y) (edge y z)) ((path x z)))";

void closure(benchmark::State& state, const std::string& edges) {
  std::size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    EGraph e;
    run(e, std::string(kClosureRules) + edges, state);
    state.ResumeTiming();
    run(e, "(run-schedule (saturate (run)))", state);
    rows = table_size(e, "path");
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
}

void ClosureChain(benchmark::State& state) {
  std::string edges;
  for (int i = 0; i < state.range(0); ++i) edges += fmt::format("(edge {} {})", i, i + 1);
  closure(state, edges);
}
BENCHMARK(ClosureChain)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void ClosureDense(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string edges;
  for (int i = 0; i < n; ++i)
    for (int k = 1; k <= 10; ++k) edges += fmt::format("(edge {} {})", i, (i * 7 + k * k * 13) % n);
  closure(state, edges);
}
BENCHMARK(ClosureDense)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// An e-graph of n nodes built through the tables: class i holds (Add c[i-1] c[i-2]) and
// (Mul c[i-1] (Num i)).
void Extract(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  EGraph e;
  run(e, "(datatype Expr (Num i64) (Add Expr Expr) (Mul Expr Expr :cost 2))", state);
  function::Function& num = *e.functions.find(InternedSymbol::intern("Num"));
  function::Function& add = *e.functions.find(InternedSymbol::intern("Add"));
  function::Function& mul = *e.functions.find(InternedSymbol::intern("Mul"));
  std::vector<Value> cls;
  auto leaf = [&](std::int64_t i) {
    Value id{e.unionfind.fresh_id()};
    num.insert(std::vector<Value>{Value{static_cast<std::uint64_t>(i)}}, id, 0);
    return id;
  };
  cls.push_back(leaf(0));
  cls.push_back(leaf(1));
  std::size_t nodes = 2;
  for (std::int64_t i = 2; nodes + 3 <= n; ++i) {
    Value c{e.unionfind.fresh_id()};
    add.insert(std::vector<Value>{cls[cls.size() - 1], cls[cls.size() - 2]}, c, 0);
    mul.insert(std::vector<Value>{cls[cls.size() - 1], leaf(i)}, c, 0);
    cls.push_back(c);
    nodes += 3;
  }
  SortRef expr = *e.types.find_sort(InternedSymbol::intern("Expr"));
  for (auto _ : state) {
    auto t = e.extract(expr, cls.back());
    if (!t) state.SkipWithError(t.error().text().c_str());
    benchmark::DoNotOptimize(t->cost);
  }
  state.counters["enodes"] = static_cast<double>(nodes);
  state.counters["enodes_per_s"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(Extract)->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pelloq::engine
