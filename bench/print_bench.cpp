// Printing a 10,000-node expression as plain text, LaTeX and Unicode, and parsing 100 KB of infix
// text.
#include <benchmark/benchmark.h>

#include <string>

#include "core/kernel/kernel.hpp"
#include "core/parse/parse.hpp"
#include "core/print/latex.hpp"
#include "core/print/unicode.hpp"

namespace {

using namespace corvenna::kernel;

// A sum of terms k·x_k^(k mod 5 + 2)·sin(x_k + k)·y^(-1) with about `nodes` distinct nodes.
ExprId wide_expression(ExprPool& pool, std::size_t nodes) {
  const ExprId y_inv = pool.pow(pool.symbol("y", Domain::Real), pool.integer_i64(-1));
  IdVec terms;
  for (long k = 0; pool.len() < nodes; ++k) {
    const ExprId xk = pool.symbol("x" + std::to_string(k), Domain::Real);
    const ExprId power = pool.pow(xk, pool.integer_i64(k % 5 + 2));
    const ExprId s = pool.func("sin", {pool.add({xk, pool.integer_i64(k)})});
    terms.push_back(pool.mul({pool.integer_i64(k + 2), power, s, y_inv}));
  }
  return pool.add(std::move(terms));
}

// A chain of 10,000 nested powers and products.
ExprId deep_expression(ExprPool& pool) {
  const ExprId x = pool.symbol("x", Domain::Real);
  ExprId e = x;
  for (int k = 0; k < 5000; ++k)
    e = pool.mul({pool.integer_i64(2), pool.pow(e, pool.rational_i64(1, 2))});
  return e;
}

template <class Print>
void print_wide(benchmark::State& state, Print print) {
  ExprPool pool;
  const ExprId e = wide_expression(pool, 10000);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string t = print(pool, e);
    bytes = t.size();
    benchmark::DoNotOptimize(t);
  }
  state.counters["nodes"] = static_cast<double>(pool.len());
  state.counters["text_bytes"] = static_cast<double>(bytes);
}

template <class Print>
void print_deep(benchmark::State& state, Print print) {
  ExprPool pool;
  const ExprId e = deep_expression(pool);
  for (auto _ : state) benchmark::DoNotOptimize(print(pool, e));
  state.counters["nodes"] = static_cast<double>(pool.len());
}

const auto plain = [](const ExprPool& pool, ExprId e) { return to_plain(e, pool); };
const auto latex = [](const ExprPool& pool, ExprId e) {
  return corvenna::print::to_latex(pool, e);
};
const auto unicode = [](const ExprPool& pool, ExprId e) {
  return corvenna::print::to_unicode(pool, e);
};

void BM_PrintPlain10k(benchmark::State& s) { print_wide(s, plain); }
void BM_PrintLatex10k(benchmark::State& s) { print_wide(s, latex); }
void BM_PrintUnicode10k(benchmark::State& s) { print_wide(s, unicode); }
void BM_PrintPlainDeep(benchmark::State& s) { print_deep(s, plain); }
void BM_PrintLatexDeep(benchmark::State& s) { print_deep(s, latex); }
void BM_PrintUnicodeDeep(benchmark::State& s) { print_deep(s, unicode); }
BENCHMARK(BM_PrintPlain10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintLatex10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintUnicode10k)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintPlainDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintLatexDeep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrintUnicodeDeep)->Unit(benchmark::kMicrosecond);

// About 100 KB of sums, products, quotients, powers, calls and literals.
std::string infix_text() {
  std::string text;
  for (int k = 0; text.size() < 100 * 1024; ++k)
    text += "3*x" + std::to_string(k % 97) + "^2 + sin(y)/4 - (z + 1)^3 * 2.5 + exp(-t" +
            std::to_string(k % 13) + ") + ";
  return text + "1";
}

// Parsing into a fresh pool each time (every node new), and into a warm pool (every node known).
void BM_Parse100KB(benchmark::State& state) {
  const std::string text = infix_text();
  for (auto _ : state) {
    ExprPool pool;
    corvenna::parse::NameMap names;
    benchmark::DoNotOptimize(corvenna::parse::parse_expr(text, pool, names));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_Parse100KBWarmPool(benchmark::State& state) {
  const std::string text = infix_text();
  ExprPool pool;
  corvenna::parse::NameMap names;
  (void)corvenna::parse::parse_expr(text, pool, names);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::parse::parse_expr(text, pool, names));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse100KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse100KBWarmPool)->Unit(benchmark::kMillisecond);

}  // namespace
