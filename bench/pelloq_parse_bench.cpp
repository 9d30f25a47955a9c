// pelloq front end: reading, parsing and printing a program of about 1 MB.
//
// The program repeats a realistic block (a datatype, rewrites, a rule with a string name, lets
// with nested terms, checks and a run) with fresh names per block, so the interner sees both new
// and repeated texts. Figures are bytes per second of program text.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/print.hpp"

namespace {

using namespace pelloq::ast;

std::string make_program(std::size_t target_bytes) {
  std::string out;
  for (int i = 0; out.size() < target_bytes; ++i) {
    fmt::format_to(std::back_inserter(out),
                   "(datatype Math{0} (Num{0} i64) (Var{0} String) (Add{0} Math{0} Math{0}) "
                   "(Mul{0} Math{0} Math{0} :cost 2))\n"
                   "(rewrite (Add{0} a b) (Add{0} b a))\n"
                   "(rewrite (Mul{0} a (Num{0} 1)) a :when ((Var{0} \"x\")) :ruleset r{0})\n"
                   "(rule ((= e (Add{0} (Num{0} x) (Num{0} y))))\n"
                   "      ((union e (Num{0} (+ x y))))\n"
                   "      :ruleset r{0} :name \"fold {0}\")\n"
                   "(let t{0} (Add{0} (Mul{0} (Var{0} \"x\") (Num{0} {0})) (Add{0} (Num{0} 2) "
                   "(Mul{0} (Num{0} 3) (Var{0} \"y\")))))\n"
                   "(check (= t{0} (Add{0} (Num{0} 2) (Num{0} 3.5))))\n"
                   "(run-schedule (repeat 3 (saturate r{0}) (run)))\n",
                   i);
  }
  return out;
}

const std::string& program() {
  static const std::string text = make_program(1 << 20);
  return text;
}

void BM_Read(benchmark::State& state) {
  const std::string& text = program();
  for (auto _ : state) {
    auto sexps = read_all_sexps(make_source(std::nullopt, text), 0);
    benchmark::DoNotOptimize(sexps);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  const std::string& text = program();
  Parser parser;
  for (auto _ : state) {
    auto cmds = parse_program(parser, std::nullopt, text);
    benchmark::DoNotOptimize(cmds);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_Print(benchmark::State& state) {
  const std::string& text = program();
  Parser parser;
  auto cmds = parse_program(parser, std::nullopt, text);
  if (!cmds) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    std::string out = program_text(*cmds);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Print)->Unit(benchmark::kMillisecond);

// Desugaring names every rewrite and unnamed rule by printing it.
void BM_ParseAndDesugar(benchmark::State& state) {
  const std::string& text = program();
  Parser parser;
  for (auto _ : state) {
    auto cmds = parse_program(parser, std::nullopt, text);
    auto norm = desugar_program(std::move(*cmds), parser);
    benchmark::DoNotOptimize(norm);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAndDesugar)->Unit(benchmark::kMillisecond);

}  // namespace
