// The shape tests the transforms share, the theorems no Python function reaches, and the bounds.
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/transform/fourier.hpp"
#include "core/transform/laplace.hpp"
#include "core/transform/shapes.hpp"
#include "core/transform/ztransform.hpp"

namespace corvenna::transform {
namespace {

class TransformTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId simp(const std::string& text) { return simplified_value(parse(text), pool); }
  ExprId i(int v) { return pool.integer_i32(v); }

  ExprPool pool;
  parse::NameMap names;
  ExprId v = parse("v");
  ExprId w = parse("w");
  ExprId t = parse("t");
  ExprId s = parse("s");
  ExprId n = parse("n");
  ExprId z = parse("z");
};

TEST_F(TransformTest, AffineSplitIsUnsimplified) {
  auto one = affine_split(v, v, pool);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->coefficient, i(1));
  EXPECT_EQ(one->offset, i(0));
  auto five = affine_split(i(5), v, pool);
  ASSERT_TRUE(five);
  EXPECT_EQ(five->coefficient, i(0));
  EXPECT_EQ(five->offset, i(5));
  const ExprId e = pool.add({pool.mul({i(3), v}), v, i(2)});
  auto split = affine_split(e, v, pool);
  ASSERT_TRUE(split);
  EXPECT_EQ(split->coefficient, pool.add({i(3), i(1)}));
  EXPECT_EQ(split->offset, i(2));
  auto scaled = affine_split(pool.mul({v, pool.add({i(1), w})}), v, pool);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->coefficient, pool.add({i(1), w}));
  for (ExprId bad : {pool.pow(v, i(2)), pool.func("sin", {v}), pool.mul({v, v}),
                     pool.mul({i(2), pool.add({v, i(1)})})})
    EXPECT_FALSE(affine_split(bad, v, pool)) << kernel::to_plain(bad, pool);
}

TEST_F(TransformTest, ProductsDegreesAndCofactors) {
  const ExprId a = parse("a"), b = parse("b");
  const ExprId ab[] = {a, b};
  EXPECT_EQ(product_except(ab, 1, pool), a);
  const ExprId just_a[] = {a};
  EXPECT_EQ(product_except(just_a, 0, pool), i(1));
  EXPECT_EQ(factorial_node(0, pool), i(1));
  EXPECT_EQ(factorial_node(1, pool), i(1));
  EXPECT_EQ(factorial_node(5, pool), i(120));
  EXPECT_EQ(monomial_degree(pool.mul({i(3), pool.pow(v, i(2)), w}), v, pool), 2u);
  EXPECT_FALSE(monomial_degree(pool.add({v, i(1)}), v, pool));
  EXPECT_FALSE(monomial_degree(pool.pow(v, i(-1)), v, pool));
  const ExprId x = parse("x");
  const ExprId x2 = pool.pow(x, i(2));
  EXPECT_EQ(factor_cofactor(pool.mul({i(-3), x2}), x2, x, pool), i(-3));
  EXPECT_FALSE(factor_cofactor(pool.mul({parse("y"), x, x}), x, x, pool));
  EXPECT_EQ(small_natural(pool.integer(mpz_class("18446744073709551615")), pool),
            std::uint64_t{18446744073709551615u});
  EXPECT_FALSE(small_natural(pool.integer(mpz_class("18446744073709551616")), pool));
  EXPECT_FALSE(small_natural(i(-1), pool));
}

TEST_F(TransformTest, DerivativeAndShiftTheorems) {
  const ExprId big_f = parse("F");
  const ExprId f0 = parse("f0"), f1 = parse("f1");
  // L{f''} = s²F − s·f(0) − f'(0).
  const ExprId ics[] = {f0, f1};
  EXPECT_EQ(laplace_of_derivative(big_f, s, 2, ics, pool), simp("s^2*F - s*f0 - f1"));
  EXPECT_EQ(kernel::to_plain(laplace_of_derivative(big_f, s, 2, {}, pool), pool),
            kernel::to_plain(simp("s^2*F"), pool));
  EXPECT_EQ(z_shift_delay(big_f, z, 0, pool), big_f);
  EXPECT_EQ(z_shift_delay(big_f, z, 2, pool), simp("z^(-2)*F"));
  const ExprId one_ic[] = {f0};
  EXPECT_EQ(z_shift_advance(big_f, z, 2, one_ic, pool), simp("z^2*F - z^2*f0"));
  const ExprId xi = parse("xi");
  const ExprId twice = fourier_of_derivative(big_f, xi, 1, pool);
  EXPECT_EQ(kernel::to_plain(twice, pool),
            kernel::to_plain(fourier_tidy(simp("2*pi*I*xi*F"), pool), pool));
}

TEST_F(TransformTest, TidyUsesSymmetry) {
  const ExprId u = parse("u");
  const ExprId minus_u = pool.mul({i(-1), u});
  EXPECT_EQ(fourier_tidy(pool.func("abs", {minus_u}), pool), pool.func("abs", {u}));
  EXPECT_EQ(fourier_tidy(pool.func("diracdelta", {minus_u}), pool), pool.func("diracdelta", {u}));
  EXPECT_EQ(fourier_tidy(pool.pow(minus_u, i(2)), pool), pool.pow(u, i(2)));
  EXPECT_EQ(fourier_tidy(pool.pow(minus_u, i(3)), pool), pool.pow(minus_u, i(3)));
  EXPECT_EQ(fourier_tidy(pool.mul({u, pool.func("exp", {i(0)})}), pool), u);
  EXPECT_EQ(strip_minus(pool.mul({i(-1), u, v}), pool), pool.mul({u, v}));
  EXPECT_FALSE(strip_minus(u, pool));
}

TEST_F(TransformTest, LargePowersAreRefusedWithTheBound) {
  const ExprId huge = pool.pow(t, pool.integer(mpz_class("18446744073709551615")));
  auto r = laplace_transform(huge, t, s, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "laplace_transform: no rule for t^n with n = 18446744073709551615 above the bound "
            "2048 of the transforms [E-TRANSFORM-001]");
  auto in_product = laplace_transform(pool.mul({huge, pool.func("sin", {t})}), t, s, pool);
  ASSERT_FALSE(in_product);
  EXPECT_NE(in_product.error().message().find("above the bound 2048"), std::string::npos);
  auto zk = z_transform(pool.mul({i(5), pool.pow(n, i(1'000'000))}), n, z, pool);
  ASSERT_FALSE(zk);
  EXPECT_EQ(zk.error().message(),
            "z_transform: no rule for n^k with k = 1000000 above the bound 2048 of the transforms "
            "[E-TRANSFORM-101]");
  EXPECT_TRUE(laplace_transform(pool.pow(t, i(2048)), t, s, pool));
}

}  // namespace
}  // namespace corvenna::transform
