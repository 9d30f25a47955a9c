// Benchmarks of the dense rational polynomials under the integrator and of rational integration.
//
// BM_Qpoly<Mul, Gcd, Divrem> against BM_FmpqPoly<...> (FLINT's fmpq_poly) on the same
// operands, at degrees 20 and 100: two polynomials with small random numerators and denominators;
// the gcd operands share a factor of a quarter of their degree, the divisor of divrem is of half
// the dividend's degree. BM_RationalIntegrate times rational_integrate on the integrands that
// bench/rational_vs_peers.py also gives the peers (argument = index into kIntegrands); run
// `risch_rational_bench --benchmark_filter=RationalIntegrate --benchmark_format=json` for it.
#include <benchmark/benchmark.h>

#include <flint/fmpq_poly.h>

#include <array>
#include <cstdint>
#include <random>

#include "core/integrate/risch/rational_integrate.hpp"
#include "core/parse/parse.hpp"
#include "core/field/qpoly.hpp"
#include "core/flint/coeff.hpp"

namespace {

using corvenna::field::QPoly;
using corvenna::kernel::ExprId;
using corvenna::kernel::ExprPool;

QPoly random_qpoly(std::int64_t degree, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> num(-99, 99), den(1, 9);
  std::vector<mpq_class> p(static_cast<std::size_t>(degree + 1));
  for (mpq_class& c : p) {
    c = mpq_class(num(rng), den(rng));
    c.canonicalize();
  }
  if (sgn(p.back()) == 0) p.back() = 1;
  return QPoly(p);
}

enum class Op { Mul, Gcd, Divrem };

// The operands of one benchmark: a, b (gcd(a, b) of degree n/4 for Gcd).
struct Operands {
  QPoly a, b;
};

Operands operands(Op op, std::int64_t n) {
  switch (op) {
    case Op::Gcd: {
      const QPoly g = random_qpoly(n / 4, 3);
      return {corvenna::field::qpoly_mul(g, random_qpoly(n - n / 4, 1)),
              corvenna::field::qpoly_mul(g, random_qpoly(n - n / 4, 2))};
    }
    case Op::Divrem: return {random_qpoly(n, 1), random_qpoly(n / 2, 2)};
    case Op::Mul: break;
  }
  return {random_qpoly(n, 1), random_qpoly(n, 2)};
}

// An fmpq_poly owner for the peer side.
struct Fmpq {
  fmpq_poly_t p;
  explicit Fmpq(const QPoly& q) {
    fmpq_poly_init(p);
    for (std::size_t i = 0; i < q.size(); ++i)
      corvenna::flint::set_coeff(p, static_cast<slong>(i), q.coeff(i).get_mpq_t());
  }
  Fmpq() { fmpq_poly_init(p); }
  ~Fmpq() { fmpq_poly_clear(p); }
  Fmpq(const Fmpq&) = delete;
  Fmpq& operator=(const Fmpq&) = delete;
};

template <Op op>
void BM_Qpoly(benchmark::State& state) {
  const Operands o = operands(op, state.range(0));
  for (auto _ : state) {
    if constexpr (op == Op::Mul) benchmark::DoNotOptimize(corvenna::field::qpoly_mul(o.a, o.b));
    if constexpr (op == Op::Gcd) benchmark::DoNotOptimize(corvenna::field::qpoly_gcd(o.a, o.b));
    if constexpr (op == Op::Divrem)
      benchmark::DoNotOptimize(corvenna::field::qpoly_divrem(o.a, o.b));
  }
}

template <Op op>
void BM_FmpqPoly(benchmark::State& state) {
  const Operands o = operands(op, state.range(0));
  Fmpq a(o.a), b(o.b), q, r;
  for (auto _ : state) {
    if constexpr (op == Op::Mul) fmpq_poly_mul(r.p, a.p, b.p);
    if constexpr (op == Op::Gcd) fmpq_poly_gcd(r.p, a.p, b.p);
    if constexpr (op == Op::Divrem) fmpq_poly_divrem(q.p, r.p, a.p, b.p);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Qpoly<Op::Mul>)->Arg(20)->Arg(100);
BENCHMARK(BM_FmpqPoly<Op::Mul>)->Arg(20)->Arg(100);
BENCHMARK(BM_Qpoly<Op::Gcd>)->Arg(20)->Arg(100);
BENCHMARK(BM_FmpqPoly<Op::Gcd>)->Arg(20)->Arg(100);
BENCHMARK(BM_Qpoly<Op::Divrem>)->Arg(20)->Arg(100);
BENCHMARK(BM_FmpqPoly<Op::Divrem>)->Arg(20)->Arg(100);

// The same texts as bench/rational_vs_peers.py (the last: degree 12, repeated factors).
constexpr std::array<const char*, 5> kIntegrands = {
    "1/(x^3 + 1)",
    "(3*x^4 + 2*x + 1)/((x^2 + 1)^2*(x - 2)^3)",
    "1/(x^5 - x + 1)",
    "1/(x^4 + 1)",
    "(x^7 - 3*x + 1)/((x - 1)^3*(x^2 + x + 1)^2*(x + 3)^2*(x^3 - 2))",
};

// A fresh pool per iteration would time its construction; one pool keeps the interned answer,
// as a session that integrates repeatedly does.
void BM_RationalIntegrate(benchmark::State& state) {
  ExprPool pool;
  corvenna::parse::NameMap names;
  const ExprId x = *corvenna::parse::parse_expr("x", pool, names);
  const ExprId f = *corvenna::parse::parse_expr(kIntegrands[state.range(0)], pool, names);
  if (!corvenna::integrate::risch::rational_integrate(f, x, pool)) {
    state.SkipWithError("no antiderivative");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(corvenna::integrate::risch::rational_integrate(f, x, pool));
  state.SetLabel(kIntegrands[state.range(0)]);
}
BENCHMARK(BM_RationalIntegrate)
    ->DenseRange(0, kIntegrands.size() - 1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
