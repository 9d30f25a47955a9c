// Number-field arithmetic over K = Q(√2 + √3), m = x⁴ − 10x² + 1: nf_mul, nf_inv and kpoly_gcd,
// beside FLINT's nf_elem when the installed FLINT ships it (FLINT 3; FLINT 2.9 kept it in a
// separate library). bench/risch_nf_vs_pari.py times the same operations in PARI/GP and prints
// the ratios.
#include <benchmark/benchmark.h>

#include <gmpxx.h>

#include "core/field/kpoly.hpp"

#if __has_include(<flint/nf_elem.h>)
#include <flint/fmpq_poly.h>
#include <flint/nf.h>
#include <flint/nf_elem.h>
#define CORVENNA_BENCH_FLINT_NF 1
#endif

namespace {

using corvenna::field::KPoly;
using corvenna::field::NfElem;
using corvenna::field::NumberField;

mpq_class Q(long n, long d = 1) {
  mpq_class q(n, d);
  q.canonicalize();
  return q;
}

const NumberField kField{{Q(1), Q(0), Q(-10), Q(0), Q(1)}};
const NfElem kA{Q(3, 7), Q(2), Q(-5, 3), Q(11, 2)};
const NfElem kB{Q(-1, 5), Q(4, 9), Q(7), Q(-2, 3)};

void BM_NfMul(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::field::nf_mul(kField, kA, kB));
}
BENCHMARK(BM_NfMul);

void BM_NfInv(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::field::nf_inv(kField, kA));
}
BENCHMARK(BM_NfInv);

// gcd(G·P, G·R) with G = x³ + α·x + 1 − α², P = x⁴ + (2/3)α·x² + x + α³ + 1, R = x³ − α²·x + 5.
void BM_KPolyGcd(benchmark::State& state) {
  const NumberField& K = kField;
  const NfElem one{Q(1)}, alpha{Q(0), Q(1)};
  const KPoly g{{Q(1), Q(0), Q(-1)}, alpha, {}, one};
  const KPoly p{{Q(1), Q(0), Q(0), Q(1)}, one, {Q(0), Q(2, 3)}, {}, one};
  const KPoly r{{Q(5)}, {Q(0), Q(0), Q(-1)}, {}, one};
  const KPoly a = corvenna::field::kpoly_mul(K, g, p), b = corvenna::field::kpoly_mul(K, g, r);
  for (auto _ : state) benchmark::DoNotOptimize(corvenna::field::kpoly_gcd(K, a, b));
}
BENCHMARK(BM_KPolyGcd);

#ifdef CORVENNA_BENCH_FLINT_NF
struct FlintNf {
  nf_t nf;
  nf_elem_t a, b, c;
  FlintNf() {
    nf_init(nf, kField.minpoly.get());
    nf_elem_init(a, nf);
    nf_elem_init(b, nf);
    nf_elem_init(c, nf);
    set(a, kA);
    set(b, kB);
  }
  ~FlintNf() {
    nf_elem_clear(a, nf);
    nf_elem_clear(b, nf);
    nf_elem_clear(c, nf);
    nf_clear(nf);
  }
  void set(nf_elem_t e, const NfElem& v) { nf_elem_set_fmpq_poly(e, v.get(), nf); }
};

void BM_FlintNfElemMul(benchmark::State& state) {
  FlintNf f;
  for (auto _ : state) {
    nf_elem_mul(f.c, f.a, f.b, f.nf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FlintNfElemMul);

void BM_FlintNfElemInv(benchmark::State& state) {
  FlintNf f;
  for (auto _ : state) {
    nf_elem_inv(f.c, f.a, f.nf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FlintNfElemInv);
#endif

}  // namespace
