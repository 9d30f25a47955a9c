// Formal power series: the coefficient tables, the preconditions, expression-backed series,
// requests and releases on very long chains, and the series computed in batches of prefixes
// (checked against the identities that define them, in the test's own exact arithmetic).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/calculus/fps.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::calculus {
namespace {

std::vector<std::string> first(const Fps& f, std::uint64_t n) {
  std::vector<std::string> out;
  for (const mpq_class& c : f.coeffs(n)) out.push_back(c.get_str());
  return out;
}

using V = std::vector<std::string>;

TEST(Fps, CoefficientTables) {
  EXPECT_EQ(first(Fps::binomial_series(2), 5), (V{"1", "2", "1", "0", "0"}));
  EXPECT_EQ(first(Fps::binomial_series(-1), 4), (V{"1", "-1", "1", "-1"}));
  EXPECT_EQ(first(Fps::binomial_series(mpq_class(1, 2)), 5),
            (V{"1", "1/2", "-1/8", "1/16", "-5/128"}));
  EXPECT_EQ(first(Fps::exp_series(), 5), (V{"1", "1", "1/2", "1/6", "1/24"}));
  EXPECT_EQ(first(Fps::sin_series(), 6), (V{"0", "1", "0", "-1/6", "0", "1/120"}));
  EXPECT_EQ(first(Fps::cos_series(), 5), (V{"1", "0", "-1/2", "0", "1/24"}));
  EXPECT_EQ(first(Fps::log1p_series(), 5), (V{"0", "1", "-1/2", "1/3", "-1/4"}));
  EXPECT_EQ(first(Fps::atan_series(), 6), (V{"0", "1", "0", "-1/3", "0", "1/5"}));
  EXPECT_EQ(first(*Fps::x().revert(), 4), (V{"0", "1", "0", "0"}));
  EXPECT_EQ(first(*Fps::sin_series().revert(), 6), (V{"0", "1", "0", "1/6", "0", "3/40"}));
  auto c = Fps::exp_series().sub(Fps::constant(1)).compose(Fps::log1p_series());
  ASSERT_TRUE(c);
  EXPECT_EQ(first(*c, 5), (V{"0", "1", "0", "0", "0"}));
  EXPECT_EQ(first(*Fps::from_rational({1}, {1, -1}), 4), (V{"1", "1", "1", "1"}));
  EXPECT_EQ(first(Fps::x().shift(2), 4), (V{"0", "0", "0", "1"}));
  EXPECT_EQ(first(Fps::constant(1).integral(), 3), (V{"0", "1", "0"}));
  EXPECT_EQ(first(Fps::exp_series().derivative(), 4), first(Fps::exp_series(), 4));
  // tan = sin/cos, and exp(log(1 + x)) = 1 + x.
  EXPECT_EQ(first(*Fps::sin_series().div(Fps::cos_series()), 6),
            (V{"0", "1", "0", "1/3", "0", "2/15"}));
  EXPECT_EQ(first(*Fps::log1p_series().exp(), 4), (V{"1", "1", "0", "0"}));
  EXPECT_EQ(first(*Fps::from_poly({1, 2, 1}).nth_root(2), 4), (V{"1", "1", "0", "0"}));
  EXPECT_EQ(first(*Fps::exp_series().log(), 4), (V{"0", "1", "0", "0"}));

  Fps fresh = Fps::exp_series();
  (void)fresh.coeff(5);
  EXPECT_EQ(fresh.computed(), 6u);
  EXPECT_TRUE(fresh.coeffs(0).empty());
}

// The rational value of a series coefficient: numbers, sums, products, powers with a 32-bit
// exponent (0^0 = 1, no inverse of 0), and the elementary functions at the point where their value
// is rational.
TEST(Fps, RationalCoefficientValues) {
  ExprPool pool;
  const auto n = [&](long v) { return pool.integer_i64(v); };
  const auto f = [&](const char* name, ExprId a) { return pool.func(name, {a}); };
  const ExprId zero = pool.add({n(1), n(-1)});
  const ExprId two_thirds = pool.rational_i32(2, 3);
  const std::vector<std::pair<ExprId, std::optional<mpq_class>>> cases = {
      {pool.add({n(1), pool.mul({n(3), two_thirds})}), mpq_class(3)},
      {pool.pow(two_thirds, n(-2)), mpq_class(9, 4)},
      {pool.pow(pool.rational_i32(-2, 3), n(3)), mpq_class(-8, 27)},
      {pool.pow(zero, n(0)), mpq_class(1)},
      {pool.pow(zero, n(-1)), std::nullopt},
      {pool.pow(n(2), n(2147483648)), std::nullopt},
      {pool.pow(two_thirds, two_thirds), std::nullopt},
      {pool.add({f("exp", zero), f("cos", zero), f("cosh", n(0))}), mpq_class(3)},
      {pool.add({f("sin", zero), f("tan", zero), f("sinh", zero), f("tanh", zero),
                 f("atan", zero), f("asin", zero), f("asinh", zero), n(5)}),
       mpq_class(5)},
      {pool.add({f("ln", pool.add({zero, n(1)})), f("log", n(1)), n(7)}), mpq_class(7)},
      {f("cos", f("sin", f("ln", n(1)))), mpq_class(1)},
      {f("exp", n(1)), std::nullopt},
      {f("ln", zero), std::nullopt},
      {f("cos", two_thirds), std::nullopt},
      {pool.func("exp", {zero, zero}), std::nullopt},
      {pool.symbol("x", kernel::Domain::Real), std::nullopt},
      {pool.float_(0.5, 53), std::nullopt},
  };
  for (const auto& [e, want] : cases)
    EXPECT_EQ(fps_eval_rational(e, pool), want) << kernel::to_plain(e, pool);
}

TEST(Fps, PreconditionsAtConstruction) {
  using K = FpsError::Kind;
  EXPECT_EQ(Fps::from_rational({1}, {}).error().kind, K::DenominatorVanishesAtZero);
  EXPECT_EQ(Fps::from_rational({1}, {0, 1}).error().message(),
            "rational-function denominator vanishes at x = 0");
  EXPECT_EQ(Fps::x().inverse().error().kind, K::NeedsNonzeroConstant);
  EXPECT_EQ(Fps::exp_series().div(Fps::x()).error().kind, K::NeedsNonzeroConstant);
  EXPECT_EQ(Fps::exp_series().compose(Fps::exp_series()).error().kind, K::NeedsZeroConstant);
  EXPECT_EQ(Fps::zero().revert().error().kind, K::NeedsNonzeroConstant);
  EXPECT_EQ(Fps::constant(2).revert().error().kind, K::NeedsZeroConstant);
  EXPECT_EQ(Fps::exp_series().nth_root(0).error().kind, K::NeedsUnitConstant);
  EXPECT_EQ(Fps::sin_series().log().error().kind, K::NeedsUnitConstant);
  EXPECT_EQ(Fps::exp_series().exp().error().kind, K::NeedsZeroConstant);
}

TEST(Fps, FromExprAndToExpr) {
  kernel::ExprPool pool;
  parse::NameMap names;
  const ExprId x = pool.symbol("x", kernel::Domain::Real);
  names.insert_or_assign("x", x);
  auto parse = [&](const char* t) { return *parse::parse_expr(t, pool, names); };
  EXPECT_EQ(Fps::from_expr(parse("1/x"), x, pool).error().kind, FpsError::Kind::NotAnalyticAtZero);
  EXPECT_EQ(Fps::from_expr(parse("sqrt(2) + x"), x, pool).error().kind,
            FpsError::Kind::NonRationalCoefficient);
  auto e = Fps::from_expr(parse("exp(x)"), x, pool);
  ASSERT_TRUE(e);
  EXPECT_EQ(first(*e, 6), (V{"1", "1", "1/2", "1/6", "1/24", "1/120"}));
  // A batch that fails at coefficient 1 keeps coefficient 0.
  auto partial = Fps::from_expr(parse("1 + sqrt(2)*x"), x, pool);
  ASSERT_TRUE(partial);
  EXPECT_EQ(first(*partial, 3), (V{"1", "0", "0"}));
  auto r = fps_expr_coefficients(parse("1 + sqrt(2)*x"), x, 3, pool);
  EXPECT_FALSE(r);

  const ExprId s = Fps::exp_series().to_expr(x, 3, pool);
  const ExprId want =
      pool.add({pool.integer_i32(1), pool.mul({pool.integer_i32(1), x}),
                pool.mul({pool.rational_i64(1, 2), pool.pow(x, pool.integer_i32(2))}),
                pool.big_o(pool.pow(x, pool.integer_i32(3)))});
  EXPECT_EQ(s, want);
  EXPECT_EQ(Fps::zero().to_expr(x, 0, pool),
            pool.add({pool.big_o(pool.pow(x, pool.integer_i32(0)))}));
}

TEST(Fps, LongChainsNeedNoStack) {
  Fps f = Fps::x();
  for (int i = 0; i < 100000; ++i) f = f.add(Fps::constant(1));
  EXPECT_EQ(f.coeff(0), 100000);
  EXPECT_EQ(f.coeff(1), 1);
  f = Fps::zero();  // releases the whole chain
  EXPECT_EQ(f.coeff(0), 0);
}

// ---- series computed in prefixes ------------------------------------------------------------

using Coeffs = std::vector<mpq_class>;

Coeffs mullow(const Coeffs& a, const Coeffs& b, std::size_t n) {
  Coeffs out(n);
  for (std::size_t i = 0; i < n && i < a.size(); ++i)
    for (std::size_t j = 0; i + j < n && j < b.size(); ++j) out[i + j] += a[i] * b[j];
  return out;
}

// f(g) truncated to n coefficients by Horner's rule, g(0) = 0.
Coeffs compose_horner(const Coeffs& f, const Coeffs& g, std::size_t n) {
  Coeffs acc(n);
  for (std::size_t k = std::min(f.size(), n); k-- > 0;) {
    acc = mullow(acc, g, n);
    acc[0] += f[k];
  }
  return acc;
}

Coeffs monomial(std::size_t k, std::size_t n) {
  Coeffs out(n);
  out[k] = 1;
  return out;
}

// 2 + sin(x) + x^2/(1 - 3x): no polynomial, no elementary series of its own.
Fps sample() {
  return Fps::constant(2).add(Fps::sin_series()).add(*Fps::from_rational({0, 0, 1}, {1, -3}));
}

TEST(FpsBatches, InverseCompositionReversionExpLogAndPowers) {
  constexpr std::size_t n = 48;
  const Fps f = sample();
  const Fps g = f.sub(Fps::constant(2));  // g(0) = 0, g'(0) = 1
  const Coeffs fc = f.coeffs(n), gc = g.coeffs(n);

  const Fps inv = *f.inverse();
  EXPECT_EQ(mullow(fc, inv.coeffs(n), n), monomial(0, n));
  EXPECT_EQ(mullow(inv.coeffs(n), f.div(f)->coeffs(n), n), inv.coeffs(n));

  const Fps h = Fps::from_poly({0, 3, 0, mpq_class(-1, 7)});
  EXPECT_EQ(f.compose(h)->coeffs(n), compose_horner(fc, h.coeffs(n), n));
  EXPECT_EQ(f.compose(g)->coeffs(n), compose_horner(fc, gc, n));

  const Coeffs r = g.revert()->coeffs(n);
  EXPECT_EQ(compose_horner(gc, r, n), monomial(1, n));
  EXPECT_EQ(compose_horner(r, gc, n), monomial(1, n));

  // exp(g)' = g' exp(g), log(exp(g)) = g, and (f/2)·log(f/2)' = (f/2)'.
  const Fps e = *g.exp();
  EXPECT_EQ(e.derivative().coeffs(n - 1),
            mullow(g.derivative().coeffs(n - 1), e.coeffs(n - 1), n - 1));
  EXPECT_EQ(e.log()->coeffs(n), gc);
  const Fps half = f.scale(mpq_class(1, 2));
  EXPECT_EQ(mullow(half.coeffs(n - 1), half.log()->derivative().coeffs(n - 1), n - 1),
            half.derivative().coeffs(n - 1));

  // ((1 + g)^(2/3))^3 = (1 + g)^2 and the cube root of (1 + g)^3 is 1 + g.
  const Coeffs p = g.pow_one_plus(mpq_class(2, 3))->coeffs(n);
  const Coeffs one_g = g.add(Fps::constant(1)).coeffs(n);
  EXPECT_EQ(mullow(mullow(p, p, n), p, n), mullow(one_g, one_g, n));
  const Fps cube = Fps::from_poly(mullow(mullow(one_g, one_g, n), one_g, n));
  EXPECT_EQ(cube.nth_root(3)->coeffs(n), one_g);
}

TEST(FpsBatches, RequestsInAnyOrderCacheInIndexOrder) {
  constexpr std::size_t n = 40;
  const Coeffs want = sample().inverse()->coeffs(n);
  // The far end first, then back down, then scattered across the batch edges.
  for (const std::vector<std::uint64_t>& asks :
       {std::vector<std::uint64_t>{n - 1, 0}, {0, 1, 2, 3, 4, 5}, {3, 1, 8, 7, 16, 15, 33, 2}}) {
    const Fps s = *sample().inverse();
    std::uint64_t top = 0;
    for (std::uint64_t k : asks) {
      EXPECT_EQ(s.coeff(k), want[k]) << k;
      top = std::max(top, k);
      EXPECT_EQ(s.computed(), top + 1);
    }
    EXPECT_EQ(s.coeffs(n), want);
  }
  // A batched series reads its operands no further than the batch it computes.
  const Fps op = Fps::exp_series();
  const Fps prod = op.mul(Fps::cos_series());
  (void)prod.coeff(9);
  EXPECT_EQ(op.computed(), 10u);
}

TEST(FpsBatches, InterruptStopsBetweenBatchesAndLeavesTheCache) {
  const Fps s = *Fps::cos_series().inverse();
  const Coeffs first = s.coeffs(8);
  cancel::set_poll([]() noexcept { return true; });
  EXPECT_THROW((void)s.coeff(200), cancel::Interrupted);
  cancel::set_poll(nullptr);
  cancel::begin_call();
  EXPECT_EQ(s.computed(), 8u);
  EXPECT_EQ(s.coeffs(8), first);
  EXPECT_EQ(mullow(Fps::cos_series().coeffs(201), s.coeffs(201), 201), monomial(0, 201));
}

}  // namespace
}  // namespace corvenna::calculus
