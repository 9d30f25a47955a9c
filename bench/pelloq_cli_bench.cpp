// The `pelloq` program: start-up on an empty file, and exporting an e-graph of 10^4 nodes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "pelloq/cli/driver.hpp"
#include "pelloq/serialize/serialize.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path empty_file() {
  static const fs::path p = [] {
    fs::path f = fs::temp_directory_path() / fmt::format("pelloq-bench-empty-{}.plq", ::getpid());
    std::ofstream{f};
    return f;
  }();
  return p;
}

// The whole driver in this process: a fresh engine, option parsing, the logger, one empty file.
void BM_CliMainEmptyFile(benchmark::State& state) {
  const std::vector<std::string> args{empty_file().string()};
  for (auto _ : state) {
    pelloq::engine::EGraph engine;
    std::istringstream in;
    std::ostringstream out, err;
    benchmark::DoNotOptimize(pelloq::cli::cli_main(engine, args, {in, out, err}));
  }
}
BENCHMARK(BM_CliMainEmptyFile);

#ifdef PELLOQ_PROGRAM
// The program as a process, start to exit, on an empty file.
void BM_ProcessEmptyFile(benchmark::State& state) {
  std::string program = PELLOQ_PROGRAM;
  std::string file = empty_file().string();
  char* argv[] = {program.data(), file.data(), nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("cannot start the program");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_ProcessEmptyFile)->Unit(benchmark::kMillisecond);
#endif

// An engine whose serialised graph has 3n nodes: n Num rows, n Add rows and n integers.
std::unique_ptr<pelloq::engine::EGraph> engine_with_nodes(std::size_t n) {
  std::string text = "(datatype Math (Num i64) (Add Math Math))\n";
  for (std::size_t i = 0; i < n; ++i) text += fmt::format("(Add (Num {}) (Num {}))\n", i, i + 1);
  auto e = std::make_unique<pelloq::engine::EGraph>();
  if (!e->parse_and_run_program(std::nullopt, text)) return nullptr;
  return e;
}

void BM_SerializeJson(benchmark::State& state) {
  auto e = engine_with_nodes(static_cast<std::size_t>(state.range(0)) / 3);
  const pelloq::serialize::EngineView view{*e, e->functions, e->unionfind};
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto g = pelloq::serialize::serialize_egraph(view, {});
    nodes = g->nodes.size();
    benchmark::DoNotOptimize(pelloq::serialize::to_json_text(*g));
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_SerializeJson)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SerializeOnly(benchmark::State& state) {
  auto e = engine_with_nodes(static_cast<std::size_t>(state.range(0)) / 3);
  const pelloq::serialize::EngineView view{*e, e->functions, e->unionfind};
  for (auto _ : state) benchmark::DoNotOptimize(pelloq::serialize::serialize_egraph(view, {}));
}
BENCHMARK(BM_SerializeOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_DotText(benchmark::State& state) {
  auto e = engine_with_nodes(static_cast<std::size_t>(state.range(0)) / 3);
  auto g = pelloq::serialize::serialize_egraph({*e, e->functions, e->unionfind}, {});
  for (auto _ : state) benchmark::DoNotOptimize(pelloq::serialize::to_dot_text(*g));
}
BENCHMARK(BM_DotText)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
