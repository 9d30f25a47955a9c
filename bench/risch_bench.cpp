// Benchmarks of the transcendental Risch cases, their special strategies and the three Risch
// equation solvers. The tower integrator does not dispatch yet, so each integrand goes straight to
// the entry that handles it: the exponential case, the logarithmic case, the strategy for
// exponentials of algebraic arguments, the radical-of-exponential substitution, the simple-radical
// integrator. Every case checks its answer (or its refusal) once before it is timed, so a timing
// is never of a wrong path. bench/risch_vs_peers.py times the same integrands against its peers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/integrate/strategy/error.hpp"
#include "core/integrate/risch/alg_field.hpp"
#include "core/integrate/risch/alg_rde.hpp"
#include "core/integrate/risch/exp_algebraic.hpp"
#include "core/integrate/risch/exp_case.hpp"
#include "core/integrate/risch/log_case.hpp"
#include "core/field/kpoly.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/integrate/risch/rational_rde.hpp"
#include "core/integrate/risch/simple_radical.hpp"
#include "core/integrate/risch/tower.hpp"
#include "core/parse/parse.hpp"

using corvenna::field::KPoly;
using corvenna::field::NfElem;
using corvenna::field::NumberField;
using corvenna::field::QPoly;
using corvenna::field::RatFn;

namespace {

using namespace corvenna;
using namespace corvenna::integrate;
using namespace corvenna::integrate::risch;
using kernel::ExprId;
using kernel::ExprPool;

enum class Entry { ExpCase, LogCase, ExpOfAlgebraic, RadicalSubst, SimpleRadical };

struct Integrand {
  const char* text;  // also the text bench/risch_vs_peers.py hands to the peers
  Entry entry;
  bool refused;  // the entry proves it non-elementary
};

// BM_Integrand/<i> is row i; its label is the text, by which the peers script finds it.
const Integrand kIntegrands[] = {
    {"x*exp(x^2)", Entry::ExpCase, false},
    {"x^3*exp(2*x)", Entry::ExpCase, false},
    {"exp(x)/x", Entry::ExpCase, true},
    {"x^2*log(x)^2", Entry::LogCase, false},
    {"log(x)^3", Entry::LogCase, false},
    {"exp(sqrt(x))", Entry::ExpOfAlgebraic, false},
    {"1/sqrt(exp(x) + 1)", Entry::RadicalSubst, false},
    {"x^(1/3)*(x + 1)", Entry::SimpleRadical, false},
};

// The parser reads 1/3 as 1·3⁻¹; a radical's exponent must be the Rational node.
ExprId build(const Integrand& c, ExprPool& pool, ExprId& x) {
  parse::NameMap names;
  x = *parse::parse_expr("x", pool, names);
  if (c.entry == Entry::SimpleRadical)
    return pool.mul(
        {pool.pow(x, pool.rational_i32(1, 3)), *parse::parse_expr("x + 1", pool, names)});
  return *parse::parse_expr(c.text, pool, names);
}

// The top generator the tower integrator would hand on: an exponential if there is one.
std::optional<TowerGenerator> top_generator(ExprId f, ExprId x, const ExprPool& pool) {
  const std::vector<TowerGenerator> gens = tower_generators(f, x, pool);
  for (const TowerGenerator& g : gens)
    if (g.kind == GeneratorKind::Exp) return g;
  if (gens.empty()) return std::nullopt;
  return gens.front();
}

// 1: an answer, 0: a non-elementary verdict, -1: anything else.
int run(const Integrand& c, ExprId f, ExprId x, ExprPool& pool) {
  auto of_outcome = [](const StrategyOutcome& o) {
    if (o.result()) return 1;
    if (o.error() && o.error()->kind == IntegrationError::Kind::NonElementary) return 0;
    return -1;
  };
  auto of_expected = [](const auto& r) {
    if (r) return 1;
    return r.error().kind == IntegrationError::Kind::NonElementary ? 0 : -1;
  };
  std::vector<kernel::RewriteStep> steps;
  switch (c.entry) {
    case Entry::ExpCase:
    case Entry::LogCase: {
      const std::optional<TowerGenerator> g = top_generator(f, x, pool);
      if (!g) return -1;
      return c.entry == Entry::ExpCase ? of_expected(integrate_exp_tower(f, *g, x, pool, steps))
                                       : of_expected(integrate_log_tower(f, *g, x, pool, steps));
    }
    case Entry::ExpOfAlgebraic: return of_outcome(risch_exp_of_algebraic(f, x, pool));
    case Entry::RadicalSubst: return of_outcome(risch_radical_over_exp_subst(f, x, pool));
    case Entry::SimpleRadical: return of_outcome(simple_radical_risch(f, x, pool));
  }
  return -1;
}

void BM_Integrand(benchmark::State& state) {
  const Integrand& c = kIntegrands[state.range(0)];
  state.SetLabel(c.text);
  ExprPool pool;
  ExprId x;
  const ExprId f = build(c, pool, x);
  if (run(c, f, x, pool) != (c.refused ? 0 : 1)) {
    state.SkipWithError("unexpected outcome");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(c, f, x, pool));
}
BENCHMARK(BM_Integrand)
    ->DenseRange(0, static_cast<int>(std::size(kIntegrands)) - 1)
    ->Unit(benchmark::kMicrosecond);

// ---- the Risch equation solvers at growing degree ---------------------------------------------
//
// Each equation is posed from a known solution y of degree d, so its answer is known to exist
// and the degree bound grows with d.

QPoly dense_qpoly(std::int64_t d) {
  std::vector<mpq_class> p;
  for (std::int64_t i = 0; i <= d; ++i) {
    mpq_class c(static_cast<unsigned long>(i % 3 + 1), static_cast<unsigned long>(i % 2 + 1));
    c.canonicalize();
    p.push_back(c);
  }
  return QPoly(p);
}

// Over Q(x): y′ + y/x = g for y of degree d over (x + 1).
void BM_RationalRde(benchmark::State& state) {
  const RatFn f = RatFn::make({mpq_class(1)}, {0, mpq_class(1)});
  const RatFn y = RatFn::make(dense_qpoly(state.range(0)), {mpq_class(1), mpq_class(1)});
  const RatFn g = RatFn::add(RatFn::derivative(y), RatFn::mul(f, y));
  auto solve = [&] { return solve_rational_rde(f.num, f.den, g.num, g.den); };
  if (!solve()) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve());
}
BENCHMARK(BM_RationalRde)->RangeMultiplier(2)->Range(4, 32)->Unit(benchmark::kMillisecond);

// Over K(x), K = Q(√2): y′ + √2·y = g for y = Σ (c_i + √2)·x^i of degree d.
void BM_RationalRdeOverK(benchmark::State& state) {
  const NumberField K{{mpq_class(-2), 0, mpq_class(1)}};
  const KPoly f{NfElem{0, mpq_class(1)}};
  KPoly y;
  for (const mpq_class& c : dense_qpoly(state.range(0)).to_vector())
    y.push_back(NfElem{c, mpq_class(1)});
  const KPoly g = kpoly_add(K, kpoly_derivative(K, y), kpoly_mul(K, f, y));
  const KPoly one{NfElem{mpq_class(1)}};
  auto solve = [&] { return solve_rational_rde_over_k(K, f, g, one); };
  if (!solve()) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve());
}
BENCHMARK(BM_RationalRdeOverK)->RangeMultiplier(2)->Range(4, 32)->Unit(benchmark::kMillisecond);

// Over Q(x)[y]/(y² − x): u′ + y·u = g for u = p(x)·y, p of degree d.
void BM_AlgRde(benchmark::State& state) {
  const AlgField K = *alg_field_for_radical(2, {0, mpq_class(1)});
  const AlgElem f = alg_field_generator();
  const AlgElem u{RatFn{}, RatFn::from_qpoly(dense_qpoly(state.range(0)))};
  const AlgElem g = alg_field_add(K, alg_field_derivative(K, u), alg_field_mul(K, f, u));
  auto solve = [&] { return solve_alg_rde(K, f, g); };
  if (!solve()) state.SkipWithError("no solution");
  for (auto _ : state) benchmark::DoNotOptimize(solve());
}
BENCHMARK(BM_AlgRde)->RangeMultiplier(2)->Range(2, 16)->Unit(benchmark::kMillisecond);

}  // namespace
