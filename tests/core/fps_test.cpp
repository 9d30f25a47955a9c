// Formal power series: the coefficient tables, the preconditions, expression-backed series,
// and requests and releases on very long chains.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace corvenna::calculus
