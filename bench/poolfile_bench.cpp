// Pool files: writing and reading a 10^5-node pool, in memory and through a file (the file save
// includes its fsync and rename).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/poolfile/poolfile.hpp"

namespace {

using namespace corvenna::kernel;
using namespace corvenna::poolfile;

constexpr std::size_t kNodes = 100000;

// A pool shaped like the expressions users build: polynomial terms c*x^k*y, their sums, function
// calls, relations, rationals and floats.
std::unique_ptr<ExprPool> make_pool() {
  auto pool = std::make_unique<ExprPool>();
  const ExprId x = pool->symbol("x", Domain::Real);
  const ExprId y = pool->symbol("y", Domain::Positive);
  ExprId acc = pool->integer_i32(0);
  for (std::int64_t i = 1; pool->len() < kNodes; ++i) {
    const ExprId k = pool->integer_i64(i);
    const ExprId term = pool->mul({pool->rational_i64(i, 7), pool->pow(x, k), y});
    acc = pool->add({acc, term});
    if (i % 4 == 0) pool->func("sin", {term});
    if (i % 8 == 0) pool->lt(term, pool->float_(static_cast<double>(i) / 3.0, 53));
  }
  return pool;
}

const ExprPool& the_pool() {
  static const std::unique_ptr<ExprPool> pool = make_pool();
  return *pool;
}

// A scratch directory, removed when the program ends.
struct ScratchDir {
  std::string path;
  ScratchDir() : path((std::filesystem::temp_directory_path() / "poolfile-bench-XXXXXX").string()) {
    if (::mkdtemp(path.data()) == nullptr) std::abort();
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

std::string bench_path() {
  static const ScratchDir dir;
  return dir.path + "/bench.pool";
}

void BM_EncodePool(benchmark::State& state) {
  const ExprPool& pool = the_pool();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = encode_pool_file(pool);
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["nodes"] = static_cast<double>(pool.len());
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePool)->Unit(benchmark::kMillisecond);

void BM_DecodePool(benchmark::State& state) {
  const std::string bytes = encode_pool_file(the_pool());
  for (auto _ : state) {
    auto pool = decode_pool_file(bytes);
    if (!pool) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(pool);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_DecodePool)->Unit(benchmark::kMillisecond);

void BM_SavePoolFile(benchmark::State& state) {
  const ExprPool& pool = the_pool();
  const std::string path = bench_path();
  for (auto _ : state)
    if (!save_pool_file(pool, path)) state.SkipWithError("save failed");
}
BENCHMARK(BM_SavePoolFile)->Unit(benchmark::kMillisecond);

void BM_LoadPoolFile(benchmark::State& state) {
  const std::string path = bench_path();
  if (!save_pool_file(the_pool(), path)) state.SkipWithError("save failed");
  for (auto _ : state) {
    PoolFileLoad r = load_pool_file(path);
    if (!std::holds_alternative<Loaded>(r)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LoadPoolFile)->Unit(benchmark::kMillisecond);

}  // namespace
