// The multivariate layer against FLINT directly: products (the map product and FLINT's, which set
// kFlintMulMinWork in core/poly/multipoly.cpp), poly_normal, gcd, factorisation and cancel.
#include <benchmark/benchmark.h>

#include <string>

#include "core/parse/parse.hpp"
#include "core/poly/cancel.hpp"
#include "core/poly/factor.hpp"
#include "core/poly/multipoly.hpp"

namespace {

using namespace corvenna;

// Expressions and variable names go through one NameMap and one pool, so an "x" in a parsed text
// is the same symbol as the "x" from vars(). parse() dereferences the result unchecked, so its
// text must be valid.
struct Fixture {
  kernel::ExprPool pool;
  parse::NameMap names;
  kernel::ExprId parse(const std::string& s) { return *parse::parse_expr(s, pool, names); }
  poly::VarList vars(std::initializer_list<const char*> ns) {
    poly::VarList v;
    for (const char* n : ns) v.push_back(parse(n));
    return v;
  }
};

// (x + y + z + 1)^k has C(k + 3, 3) terms; k = 2, 4, 7 give 10, 35, 120.
void BM_MulTermsSparse(benchmark::State& state) {
  Fixture f;
  const auto v = f.vars({"x", "y", "z"});
  const auto m = *poly::MultiPoly::from_expr(
      f.parse("(x + y + z + 1)^" + std::to_string(state.range(0))), v, f.pool);
  for (auto _ : state)
    benchmark::DoNotOptimize(poly::MultiPoly::mul_terms_sparse(m.terms, m.terms));
}
// The operands have 4, 10, 20, 35 and 120 terms, so the squares form 16, 100, 400, 1225 and 14400
// term pairs. BM_MulTermsFlint must keep the same sizes for the crossover to be read off.
BENCHMARK(BM_MulTermsSparse)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(7);

void BM_MulTermsFlint(benchmark::State& state) {
  Fixture f;
  const auto v = f.vars({"x", "y", "z"});
  const auto m = *poly::MultiPoly::from_expr(
      f.parse("(x + y + z + 1)^" + std::to_string(state.range(0))), v, f.pool);
  for (auto _ : state) benchmark::DoNotOptimize(poly::MultiPoly::mul_terms_flint(m.terms, m.terms));
}
BENCHMARK(BM_MulTermsFlint)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Arg(7);

// The same product inside FLINT alone: the floor for the conversions around it.
void BM_MulFlintOnly(benchmark::State& state) {
  Fixture f;
  const auto v = f.vars({"x", "y", "z"});
  const auto m = *poly::MultiPoly::from_expr(
      f.parse("(x + y + z + 1)^" + std::to_string(state.range(0))), v, f.pool);
  // The context is made for three variables and must agree with the length of v. The conversion to
  // FLINT happens once, before the loop, so it is not timed.
  const flint::FlintMpolyCtx ctx(3);
  const flint::FlintMpoly a = m.to_flint_mpoly(ctx);
  flint::FlintMpoly r(ctx);
  for (auto _ : state) fmpz_mpoly_mul(r.raw(), a.raw(), a.raw(), ctx.raw());
}
BENCHMARK(BM_MulFlintOnly)->Arg(7);

void BM_PolyNormal(benchmark::State& state, const char* expr) {
  for (auto _ : state) {
    state.PauseTiming();
    // A new pool each time keeps poly_normal from finding the nodes that an earlier iteration
    // interned. Parsing is done with the clock paused, but the fixture is destroyed at the end of
    // the loop body, after the clock has resumed.
    Fixture f;
    const auto v = f.vars({"x", "y", "z"});
    const auto e = f.parse(expr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(poly::poly_normal(e, v, f.pool));
  }
}
// The expanded result has C(23, 3) = 1771 terms.
BENCHMARK_CAPTURE(BM_PolyNormal, pow20, "(x + y + z + 1)^20")->Unit(benchmark::kMillisecond);
// With s = x + y + z + 1 this is s^14 + s^7. The terms of s^7 fall on monomials s^14 already has,
// so the result has C(17, 3) = 680 terms.
BENCHMARK_CAPTURE(BM_PolyNormal, goal680, "(x + y + z + 1)^7*((x + y + z + 1)^7 + 1)")
    ->Unit(benchmark::kMillisecond);

// Multiplies g into both operands and expands them before timing, so the gcd is at least g and
// must be recovered from the expanded terms.
void BM_GcdDense(benchmark::State& state, const char* g, const char* a, const char* b,
                 std::initializer_list<const char*> names) {
  Fixture f;
  const auto v = f.vars(names);
  // A std::string lets the + below join the pieces, and the parentheses there keep each sum a
  // single factor.
  const std::string G = g;
  const auto pa = *poly::MultiPoly::from_expr(f.parse("(" + G + ")*(" + a + ")"), v, f.pool);
  const auto pb = *poly::MultiPoly::from_expr(f.parse("(" + G + ")*(" + b + ")"), v, f.pool);
  for (auto _ : state) benchmark::DoNotOptimize(poly::MultiPoly::gcd(pa, pb));
}
// The common factor has C(9, 3) = 84 terms; the operands have total degrees 6 + 6 = 12 and 6 + 10
// = 16.
BENCHMARK_CAPTURE(BM_GcdDense, vars3, "(x + y + z + 1)^6", "(x - y + 2*z - 3)^6", "(x*y + z + 2)^5",
                  {"x", "y", "z"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GcdDense, vars5, "(a + b + c + d + e + 1)^3", "(a - b + 2*c - d + e)^3",
                  "(a*b + c*d + e + 2)^2", {"a", "b", "c", "d", "e"})
    ->Unit(benchmark::kMillisecond);

void BM_FactorMulti(benchmark::State& state, const char* expr,
                    std::initializer_list<const char*> names) {
  Fixture f;
  const auto v = f.vars(names);
  const auto p = *poly::MultiPoly::from_expr(f.parse(expr), v, f.pool);
  for (auto _ : state) benchmark::DoNotOptimize(p.factor_z());
}
// The first factor is squared, so this row also exercises multiplicities, which the six-variable
// row does not.
BENCHMARK_CAPTURE(BM_FactorMulti, vars4,
                  "(a*b + c*d + 1)^2*(a - b + c - d + 3)*(a^2*c + b*d^2 - 5)", {"a", "b", "c", "d"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FactorMulti, vars6,
                  "(a*b + c*d + e*f + 1)*(a + b + c + d + e + f - 2)*(a*f - b*e + c^2 + 7)",
                  {"a", "b", "c", "d", "e", "f"})
    ->Unit(benchmark::kMillisecond);

// Three dense degree-40 factors with pseudo-random coefficients; UniPoly against FLINT alone.
poly::UniPoly three_dense_40(kernel::ExprId x) {
  flint::FlintPoly acc = flint::FlintPoly::from_i64_coeffs(std::vector<std::int64_t>{1});
  // The xorshift state must not be zero, since shifts and xors would keep it zero for ever. A
  // fixed start gives both 3x40 rows the same polynomial.
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::int64_t> c(41);
    for (auto& v : c) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      // The remainder runs from 0 to 200, so the coefficients run from -100 to 100.
      v = static_cast<std::int64_t>(s % 201) - 100;
    }
    // The random top coefficient could be zero. Setting it to 1, 2 and 3 fixes each degree at 40,
    // so the product has degree 120 and leading coefficient 6.
    c[40] = 1 + k;
    acc = std::move(acc).mul_consume(flint::FlintPoly::from_i64_coeffs(c));
  }
  return poly::UniPoly(std::move(acc), x);
}

void BM_FactorUni3x40(benchmark::State& state) {
  Fixture f;
  const poly::UniPoly p = three_dense_40(f.parse("x"));
  for (auto _ : state) benchmark::DoNotOptimize(poly::factor_univariate_z(p));
}
BENCHMARK(BM_FactorUni3x40)->Unit(benchmark::kMillisecond);

// Factors the same polynomial as BM_FactorUni3x40 through the FLINT wrapper directly; the
// difference between the rows is what factor_univariate_z adds.
void BM_FactorUni3x40FlintOnly(benchmark::State& state) {
  Fixture f;
  const poly::UniPoly p = three_dense_40(f.parse("x"));
  for (auto _ : state) {
    flint::FlintPolyFactors r;
    r.factor(p.poly);
    benchmark::DoNotOptimize(r.len());
  }
}
BENCHMARK(BM_FactorUni3x40FlintOnly)->Unit(benchmark::kMillisecond);

void BM_FactorSpecial(benchmark::State& state, bool swinnerton) {
  Fixture f;
  const kernel::ExprId x = f.parse("x");
  flint::FlintPoly p;
  if (swinnerton) {
    // The polynomial has degree 2^n, so 64 and 128 here. It is irreducible over the integers yet
    // splits into factors of degree at most 2 modulo every prime, a hard case for recombining
    // modular factors.
    p = *flint::FlintPoly::swinnerton_dyer(static_cast<std::uint64_t>(state.range(0)));
  } else {
    // Product of the cyclotomic polynomials of n = 1 .. range: degree about 3·range²/π².
    p = flint::FlintPoly::from_i64_coeffs(std::vector<std::int64_t>{1});
    // Each n adds one more irreducible factor of degree φ(n): up to 15 the degrees add up to 72,
    // and up to 28 to 242.
    for (std::uint64_t n = 1; n <= static_cast<std::uint64_t>(state.range(0)); ++n) {
      p = std::move(p).mul_consume(*flint::FlintPoly::cyclotomic(n));
    }
  }
  const poly::UniPoly u(std::move(p), x);
  state.counters["degree"] = static_cast<double>(u.degree());
  for (auto _ : state) benchmark::DoNotOptimize(poly::factor_univariate_z(u));
}
BENCHMARK_CAPTURE(BM_FactorSpecial, swinnerton_dyer, true)
    ->Arg(6)
    ->Arg(7)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FactorSpecial, cyclotomic_product, false)
    ->Arg(15)
    ->Arg(28)
    ->Unit(benchmark::kMillisecond);

// Starting from "0" lets each term carry its own " + ", giving 0 + 1/(x + 1*y) + 2/(x + 2*y) and
// so on. No two denominators share a factor, so the common denominator has degree 8 or 16, the
// full number of terms.
void BM_CancelRationalSum(benchmark::State& state) {
  std::string s = "0";
  for (int k = 1; k <= state.range(0); ++k)
    s += " + " + std::to_string(k) + "/(x + " + std::to_string(k) + "*y)";
  for (auto _ : state) {
    state.PauseTiming();
    Fixture f;
    const auto v = f.vars({"x", "y"});
    const auto e = f.parse(s);
    state.ResumeTiming();
    benchmark::DoNotOptimize(poly::cancel(e, v, f.pool));
  }
}
BENCHMARK(BM_CancelRationalSum)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace
