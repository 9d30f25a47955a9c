// Benchmarks of integrate::integrate through each of its routes (the rule table, rational
// integration, u-substitution, the tower integrator's radical strategies, the proofs of
// non-elementarity and the refusals of integrands no route covers) and of a definite integral.
// Every row checks its outcome once before it is timed, so a timing is never of a wrong path; a row
// whose route is not built reports why and is skipped. bench/integrate_vs_peers.py times the same
// integrands against its peers and finds the rows by their label.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "core/integrate/definite.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/integrate/integrate.hpp"
#include "core/kernel/walk.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/qpoly_expr.hpp"

namespace {

using namespace corvenna;
using kernel::ExprId;
using kernel::ExprNode;
using kernel::ExprPool;

enum class Outcome { Answer, NonElementary, Refused };

struct Integrand {
  const char* text;  // also the text bench/integrate_vs_peers.py hands to the peers
  Outcome outcome;
};

// BM_Integrate/<i> is row i; its label is the text.
const Integrand kIntegrands[] = {
    {"x^3 + 2*x + 1", Outcome::Answer},
    {"x*exp(x) + 3*cos(x)", Outcome::Answer},
    {"2*x*cos(x^2)", Outcome::Answer},
    {"tan(tan(x))", Outcome::Refused},
    {"sin(x^2)/x", Outcome::Refused},
    {"(3*x^4 + 2*x + 1)/((x^2 + 1)^2*(x - 2)^3)", Outcome::Answer},
    {"1/(x^3 + 1)", Outcome::Answer},
    {"1/(x^64 + 1)", Outcome::Answer},  // logs over fields of degree 64: inverses in a large K
    {"x*exp(x)*sin(x)", Outcome::Refused},
    {"exp(x)*(1 + exp(x))^(-1/2)", Outcome::Answer},
    {"exp(x)*log(x)^(1/2) + exp(x)*log(x)^(-1/2)/(2*x)", Outcome::Answer},
    {"1/log(x)", Outcome::NonElementary},
    {"sin(x)/x", Outcome::NonElementary},
    {"exp(x^2)", Outcome::NonElementary},
};

// The parser reads 1/2 as 1·2⁻¹; a radical's exponent must be the Rational node.
struct RationalExponents {
  using Result = ExprId;
  using Error = std::monostate;
  ExprPool* pool;

  std::optional<Result> enter(ExprId id, const ExprNode& n) const {
    if (!kernel::is_arith_kind(n.kind())) return id;
    return std::nullopt;
  }
  Result finish(ExprId, const ExprNode& n, std::span<const Result> kids) const {
    kernel::IdVec args(kids.begin(), kids.end());
    switch (n.kind()) {
      case kernel::NodeKind::Add: return pool->add(std::move(args));
      case kernel::NodeKind::Mul: return pool->mul(std::move(args));
      case kernel::NodeKind::Pow: {
        const std::optional<mpq_class> q = poly::fold_rational(kids[1], *pool);
        if (q && q->get_den() != 1) return pool->pow(kids[0], pool->rational(q->get_num(), q->get_den()));
        return pool->pow(kids[0], kids[1]);
      }
      default: return pool->func(n.as<kernel::Func>()->name, std::move(args));
    }
  }
};

ExprId build(const char* text, ExprPool& pool, ExprId& x) {
  parse::NameMap names;
  x = *parse::parse_expr("x", pool, names);
  const ExprId e = *parse::parse_expr(text, pool, names);
  RationalExponents walk{&pool};
  return *kernel::walk_post_order(pool, e, walk);
}

std::optional<Outcome> outcome_of(
    const std::expected<kernel::DerivedResult, integrate::IntegrationError>& r) {
  if (r) return Outcome::Answer;
  if (r.error().kind == integrate::IntegrationError::Kind::NonElementary)
    return Outcome::NonElementary;
  return Outcome::Refused;
}

void BM_Integrate(benchmark::State& state) {
  const Integrand& c = kIntegrands[state.range(0)];
  state.SetLabel(c.text);
  ExprPool pool;
  ExprId x;
  const ExprId f = build(c.text, pool, x);
  auto first = integrate::integrate(f, x, pool);
  if (outcome_of(first) != c.outcome) {
    state.SkipWithError(first ? "unexpected answer" : first.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(integrate::integrate(f, x, pool));
}
BENCHMARK(BM_Integrate)
    ->DenseRange(0, static_cast<int>(std::size(kIntegrands)) - 1)
    ->Unit(benchmark::kMicrosecond);

// ∫₀¹ x·exp(x) = 1 and ∫₀^∞ exp(−x) = 1.
void BM_Definite(benchmark::State& state) {
  const bool improper = state.range(0) == 1;
  state.SetLabel(improper ? "exp(-x), 0, oo" : "x*exp(x), 0, 1");
  ExprPool pool;
  ExprId x;
  const ExprId f = build(improper ? "exp(-x)" : "x*exp(x)", pool, x);
  const ExprId lo = pool.integer_i32(0);
  const ExprId hi = improper ? pool.pos_infinity() : pool.integer_i32(1);
  auto first = integrate::integrate_definite(f, x, lo, hi, pool);
  if (!first || first->value != pool.integer_i32(1)) {
    state.SkipWithError(first ? "unexpected value" : first.error().message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(integrate::integrate_definite(f, x, lo, hi, pool));
}
BENCHMARK(BM_Definite)->DenseRange(0, 1)->Unit(benchmark::kMicrosecond);

}  // namespace
