// Type checking and rule compilation of a program shaped like the ones the e-graph simplifier
// writes: the ten-constructor Expr datatype, 200 rewrites and rules over it (nested patterns,
// constant folding with the overloaded "+" and "*"), and a fresh type registry, which every
// engine builds once.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "pelloq/ast/desugar.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/core/rule.hpp"
#include "pelloq/typechecking/type_info.hpp"
#include "pelloq/typechecking/typecheck.hpp"

namespace {

using namespace pelloq;

constexpr int kRules = 200;

std::string program_text() {
  std::string p =
      "(datatype Expr (Num i64) (Var String) (Add Expr Expr) (Mul Expr Expr) (Pow Expr Expr)\n"
      "  (Sin Expr) (Cos Expr) (Exp Expr) (Log Expr) (Sqrt Expr))\n"
      "(ruleset shrink) (ruleset explore) (ruleset const-fold)\n";
  for (int i = 0; i < kRules; ++i) {
    const int n = i % 17 - 8;
    switch (i % 8) {
      case 0:
        p += fmt::format("(rewrite (Add ?x (Num {})) (Add (Num {}) ?x) :ruleset shrink)\n", n, n);
        break;
      case 1:
        p += fmt::format("(rewrite (Mul ?x (Pow ?x (Num {}))) (Pow ?x (Num {})) :ruleset shrink)\n",
                         n, n + 1);
        break;
      case 2:
        p += "(rewrite (Sin (Add ?x ?y)) (Add (Mul (Sin ?x) (Cos ?y)) (Mul (Cos ?x) (Sin ?y))) "
             ":ruleset explore)\n";
        break;
      case 3: p += "(rewrite (Log (Mul ?x ?y)) (Add (Log ?x) (Log ?y)) :ruleset explore)\n"; break;
      case 4:
        p += fmt::format(
            "(rewrite (Exp (Mul (Num {}) (Log ?x))) (Pow ?x (Num {})) :ruleset explore)\n", n, n);
        break;
      case 5:
        p += "(rule ((= e (Add (Num ?a) (Num ?b)))) ((union e (Num (+ ?a ?b)))) :ruleset "
             "const-fold)\n";
        break;
      case 6:
        p += "(rule ((= e (Mul (Num ?a) (Num ?b)))) ((union e (Num (* ?a ?b)))) :ruleset "
             "const-fold)\n";
        break;
      case 7:
        p += fmt::format(
            "(rule ((= e (Add (Mul (Num ?a) ?x) (Mul (Num ?b) ?x))) (!= ?a {})) "
            "((union e (Mul (Num (+ ?a ?b)) ?x))) :ruleset const-fold)\n",
            n);
        break;
    }
  }
  return p;
}

// The program desugared, one group per source command, as the engine hands them over.
std::vector<std::vector<ast::NormCommand>> desugared() {
  ast::Parser parser;
  auto parsed = ast::parse_program(parser, std::nullopt, program_text());
  if (!parsed) throw std::runtime_error(parsed.error().text());
  std::vector<std::vector<ast::NormCommand>> out;
  for (ast::Command& c : *parsed) {
    std::vector<ast::Command> one;
    one.push_back(std::move(c));
    auto norm = ast::desugar_program(std::move(one), parser);
    if (!norm) throw std::runtime_error(norm.error().message());
    out.push_back(std::move(*norm));
  }
  return out;
}

std::vector<core::ResolvedCommand> check_all(
    typechecking::TypeInfo& types, ast::SymbolGen& gen,
    const std::vector<std::vector<ast::NormCommand>>& program) {
  std::vector<core::ResolvedCommand> out;
  for (const auto& group : program) {
    auto r = typechecking::typecheck_program(types, gen, group);
    if (!r) throw std::runtime_error(r.error().text());
    for (auto& c : *r) out.push_back(std::move(c));
  }
  return out;
}

void BM_TypeInfoNew(benchmark::State& state) {
  for (auto _ : state) {
    typechecking::TypeInfo types;
    benchmark::DoNotOptimize(types);
  }
}
BENCHMARK(BM_TypeInfoNew);

// Each iteration type-checks the whole program against a fresh registry (built outside the
// timing).
void BM_TypecheckProgram(benchmark::State& state) {
  const auto program = desugared();
  for (auto _ : state) {
    state.PauseTiming();
    auto types = std::make_unique<typechecking::TypeInfo>();
    ast::SymbolGen gen;
    state.ResumeTiming();
    auto resolved = check_all(*types, gen, program);
    benchmark::DoNotOptimize(resolved);
    state.PauseTiming();
    resolved.clear();
    types.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRules);
}
BENCHMARK(BM_TypecheckProgram)->Unit(benchmark::kMillisecond);

// The engine's second lowering: every resolved rule to its canonical core rule.
void BM_LowerRulesToCore(benchmark::State& state) {
  const auto program = desugared();
  typechecking::TypeInfo types;
  ast::SymbolGen gen;
  std::vector<core::ResolvedRule> rules;
  for (auto& c : check_all(types, gen, program)) {
    if (auto* r = std::get_if<core::ResolvedCommand::Rule>(&c.node))
      rules.push_back(std::move(r->rule));
  }
  for (auto _ : state) {
    for (const core::ResolvedRule& r : rules) {
      auto lowered = core::lower_rule_to_core(r, types, gen);
      benchmark::DoNotOptimize(lowered);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rules.size()));
}
BENCHMARK(BM_LowerRulesToCore)->Unit(benchmark::kMillisecond);

}  // namespace
