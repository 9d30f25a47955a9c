// Path tracking and endpoint certification of the homotopy solver.
//
// track_path reports steps per second over every start point of a dense total-degree system;
// certify_endpoint certifies the real roots of a system with the derivatives prepared once, as
// homotopy_solve does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/solver/homotopy.hpp"

namespace {

using namespace corvenna;
using poly::groebner::Exponents;
using poly::groebner::GbPoly;

// A dense polynomial of total degree d in two variables with small varying coefficients.
GbPoly dense2(std::uint32_t d, long salt) {
  std::vector<poly::groebner::GbTerm> terms;
  long c = salt;
  for (std::uint32_t i = 0; i <= d; ++i) {
    for (std::uint32_t j = 0; i + j <= d; ++j) {
      c = (c * 37 + 11) % 19 - 9;
      terms.push_back({Exponents{i, j}, mpq_class(c == 0 ? 1 : c)});
    }
  }
  return GbPoly::from_terms(std::move(terms), 2);
}

void BM_TrackPath(benchmark::State& state) {
  const auto d = static_cast<std::uint32_t>(state.range(0));
  const std::vector<GbPoly> polys{dense2(d, 3), dense2(d, 7)};
  const solver::CompiledSystem f(polys);
  const std::vector<std::uint32_t> degrees{d, d};
  const auto starts = solver::total_degree_start_points(degrees);
  const solver::Homotopy h =
      solver::TotalDegreeHomotopy{&f, degrees, solver::gamma_from_seed(std::nullopt)};
  const solver::HomotopyOpts opts;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    for (const auto& s : starts) {
      auto out = solver::track_path(h, s, opts);
      steps += out.steps;
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate);
  state.counters["paths/s"] = benchmark::Counter(
      static_cast<double>(starts.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TrackPath)->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_CertifyEndpoint(benchmark::State& state) {
  // x^2 + y^2 - 5, x y - 2: the real roots (1, 2), (2, 1), (-1, -2), (-2, -1).
  const std::vector<GbPoly> polys{
      GbPoly::from_terms({{Exponents{2, 0}, 1}, {Exponents{0, 2}, 1}, {Exponents{0, 0}, -5}}, 2),
      GbPoly::from_terms({{Exponents{1, 1}, 1}, {Exponents{0, 0}, -2}}, 2)};
  const solver::CompiledSystem f(polys);
  const solver::EndpointCertifier cert(polys, f);
  const std::vector<std::vector<double>> roots{{1, 2}, {2, 1}, {-1, -2}, {-2, -1}};
  for (auto _ : state) {
    for (const auto& r : roots) benchmark::DoNotOptimize(cert.certify(r, 128));
  }
  state.counters["points/s"] = benchmark::Counter(
      static_cast<double>(roots.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CertifyEndpoint);

}  // namespace
