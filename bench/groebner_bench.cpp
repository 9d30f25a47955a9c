// Groebner bases on the standard systems: cyclic-5/6 and katsura-6/7 in GrevLex, katsura-5/6 in Lex
// by GrevLex and FGLM, the signature-based completion against Buchberger, and the radical and
// primary decomposition of small zero-dimensional ideals (katsura-6 in Lex, about 15 s here, is
// in bench/groebner_vs_peers.py); also a differential polynomial with its first four and five
// derivatives in GrevLex. Counters: pairs formed and those that reduced to zero.
// bench/groebner_vs_peers.py times the peers on the same systems.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/ideal/primary.hpp"
#include "core/ideal/radical.hpp"
#include "core/poly/groebner/basis.hpp"
#include "core/poly/groebner/f5.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna::poly::groebner;

GbPoly var(std::size_t n, std::size_t i) {
  Exponents e(n, 0);
  e[i] = 1;
  return GbPoly::monomial(std::move(e), 1);
}

// x0 + ... + x_{n-1}, the sums of k consecutive cyclic products, and x0...x_{n-1} - 1.
std::vector<GbPoly> cyclic(std::size_t n) {
  std::vector<GbPoly> out;
  for (std::size_t k = 1; k < n; ++k) {
    GbPoly s(n);
    for (std::size_t i = 0; i < n; ++i) {
      GbPoly m = GbPoly::constant(1, n);
      for (std::size_t j = 0; j < k; ++j) m = m.mul(var(n, (i + j) % n));
      s = s.add(m);
    }
    out.push_back(std::move(s));
  }
  GbPoly p = GbPoly::constant(1, n);
  for (std::size_t i = 0; i < n; ++i) p = p.mul(var(n, i));
  out.push_back(p.sub(GbPoly::constant(1, n)));
  return out;
}

// Katsura-(n-1) in n unknowns u0..u_{n-1}, with u_{-k} = u_k and u_k = 0 beyond n-1.
std::vector<GbPoly> katsura(std::size_t m) {
  const std::size_t n = m + 1;
  auto u = [&](long k) -> GbPoly {
    k = k < 0 ? -k : k;
    return static_cast<std::size_t>(k) < n ? var(n, static_cast<std::size_t>(k)) : GbPoly(n);
  };
  std::vector<GbPoly> out;
  GbPoly lin = GbPoly::constant(-1, n);
  for (long k = -static_cast<long>(m); k <= static_cast<long>(m); ++k) lin = lin.add(u(k));
  out.push_back(lin);
  for (long l = 0; l < static_cast<long>(m); ++l) {
    GbPoly s(n);
    for (long k = -static_cast<long>(m); k <= static_cast<long>(m); ++k)
      s = s.add(u(k).mul(u(l - k)));
    out.push_back(s.sub(u(l)));
  }
  return out;
}

void report(benchmark::State& state, const BuchbergerStats& st, std::size_t size) {
  state.counters["pairs"] = static_cast<double>(st.pairs);
  state.counters["zero_reductions"] = static_cast<double>(st.zero_reductions);
  state.counters["basis"] = static_cast<double>(size);
}

void BM_Buchberger(benchmark::State& state, std::vector<GbPoly> (*make)(std::size_t), std::size_t n,
                   MonomialOrder o) {
  const auto in = make(n);
  for (auto _ : state) {
    BuchbergerStats st;
    auto g = buchberger(in, o, &st);
    benchmark::DoNotOptimize(g);
    report(state, st, g.size());
  }
}
BENCHMARK_CAPTURE(BM_Buchberger, cyclic5_grevlex, cyclic, 5, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buchberger, cyclic6_grevlex, cyclic, 6, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buchberger, katsura6_grevlex, katsura, 6, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buchberger, katsura7_grevlex, katsura, 7, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buchberger, prolonged4_grevlex, fixtures::prolonged, 4, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Buchberger, prolonged5_grevlex, fixtures::prolonged, 5, MonomialOrder::GrevLex)
    ->Unit(benchmark::kMillisecond);

void BM_LexByFglm(benchmark::State& state, std::size_t m) {
  const auto in = katsura(m);
  for (auto _ : state) benchmark::DoNotOptimize(GroebnerBasis::compute_lex(in));
}
BENCHMARK_CAPTURE(BM_LexByFglm, katsura5, 5)->Unit(benchmark::kMillisecond);

void BM_F5(benchmark::State& state, std::vector<GbPoly> (*make)(std::size_t), std::size_t n) {
  const auto in = make(n);
  for (auto _ : state) benchmark::DoNotOptimize(groebner_f5(in, MonomialOrder::GrevLex));
}
BENCHMARK_CAPTURE(BM_F5, cyclic5_grevlex, cyclic, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_F5, katsura5_grevlex, katsura, 5)->Unit(benchmark::kMillisecond);

void BM_Ideal(benchmark::State& state, bool primary) {
  const auto in = katsura(3);
  for (auto _ : state) {
    if (primary) {
      benchmark::DoNotOptimize(corvenna::ideal::primary_decomposition(in, MonomialOrder::Lex));
    } else {
      benchmark::DoNotOptimize(corvenna::ideal::radical(in, MonomialOrder::Lex));
    }
  }
}
BENCHMARK_CAPTURE(BM_Ideal, radical_katsura3, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ideal, primary_katsura3, true)->Unit(benchmark::kMillisecond);

// The signature-based completion in every order against Buchberger on the same system, so that
// both sides of a comparison come from one run.
void BM_F5Order(benchmark::State& state, std::vector<GbPoly> (*make)(std::size_t), std::size_t n,
                MonomialOrder o, bool f5) {
  const auto in = make(n);
  for (auto _ : state) {
    auto g = f5 ? groebner_f5(in, o) : buchberger(in, o);
    benchmark::DoNotOptimize(g);
    state.counters["basis"] = static_cast<double>(g.size());
  }
}
#define F5_ORDER_ROWS(name, make, n, order)                                             \
  BENCHMARK_CAPTURE(BM_F5Order, name##_f5, make, n, order, true)                          \
      ->Unit(benchmark::kMillisecond);                                                    \
  BENCHMARK_CAPTURE(BM_F5Order, name##_buchberger, make, n, order, false)                 \
      ->Unit(benchmark::kMillisecond);
F5_ORDER_ROWS(cyclic5_grevlex, cyclic, 5, MonomialOrder::GrevLex)
F5_ORDER_ROWS(cyclic5_grlex, cyclic, 5, MonomialOrder::GrLex)
F5_ORDER_ROWS(cyclic5_lex, cyclic, 5, MonomialOrder::Lex)
F5_ORDER_ROWS(cyclic6_grevlex, cyclic, 6, MonomialOrder::GrevLex)
F5_ORDER_ROWS(cyclic6_grlex, cyclic, 6, MonomialOrder::GrLex)
F5_ORDER_ROWS(cyclic6_lex, cyclic, 6, MonomialOrder::Lex)
F5_ORDER_ROWS(katsura5_grevlex, katsura, 5, MonomialOrder::GrevLex)
F5_ORDER_ROWS(katsura5_grlex, katsura, 5, MonomialOrder::GrLex)
F5_ORDER_ROWS(katsura5_lex, katsura, 5, MonomialOrder::Lex)
F5_ORDER_ROWS(katsura6_grevlex, katsura, 6, MonomialOrder::GrevLex)
F5_ORDER_ROWS(katsura6_grlex, katsura, 6, MonomialOrder::GrLex)
F5_ORDER_ROWS(katsura6_lex, katsura, 6, MonomialOrder::Lex)
#undef F5_ORDER_ROWS

}  // namespace
