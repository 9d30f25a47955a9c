#include "core/integrate/algebraic/alg_tower.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;

namespace {

using kernel::ExprId;

class AlgQueryTest : public testutil::ExprTest {
 protected:
  ExprId xpow(std::int64_t e) { return pool.pow(x, pool.integer_i64(e)); }
};

TEST_F(AlgQueryTest, DegreeReadOffTheTree) {
  const ExprId one = pool.integer_i32(1);
  struct Case {
    ExprId e;
    std::optional<std::uint32_t> degree;
  };
  const Case cases[] = {
      {x, 1},
      {pool.integer_i32(7), 0},
      {pool.mul({xpow(3), xpow(2)}), 5},
      {pool.add({xpow(3), x}), 3},
      {pool.pow(pool.add({x, one}), pool.integer_i32(2)), std::nullopt},
      {xpow(-1), std::nullopt},
      {pool.pow(x, pool.rational(1, 2)), std::nullopt},
      {pool.func("sin", {x}), std::nullopt},
      {xpow(0), 0},
      {xpow(4294967295LL), 4294967295U},
      {xpow(4294967296LL), std::nullopt},
      // The sum of the factors' degrees overflows 32 bits.
      {pool.mul({xpow(4294967295LL), x}), std::nullopt},
      // Free of x as a whole: other symbols and powers of constants.
      {pool.pow(parse("y"), pool.integer_i32(2)), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr_degree_in_var(c.e, x, pool), c.degree) << plain(c.e);
  }
}

TEST_F(AlgQueryTest, SmallIntsAndZeroConstants) {
  const auto lo = std::numeric_limits<std::int64_t>::min();
  const auto hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(expr_as_small_int(pool.integer_i64(hi), pool), hi);
  EXPECT_EQ(expr_as_small_int(pool.integer_i64(lo), pool), lo);
  EXPECT_EQ(expr_as_small_int(pool.integer(mpz_class(hi) + 1), pool), std::nullopt);
  EXPECT_EQ(expr_as_small_int(pool.rational(1, 2), pool), std::nullopt);

  EXPECT_TRUE(is_zero_constant(pool.integer_i32(0), pool));
  EXPECT_FALSE(is_zero_constant(pool.float_(0.0, 53), pool));
  EXPECT_FALSE(is_zero_constant(pool.add({pool.integer_i32(1), pool.integer_i32(-1)}), pool));
}

TEST_F(AlgQueryTest, FreeOfVariable) {
  const ExprId y = parse("y");
  EXPECT_FALSE(is_free_of_var(x, x, pool));
  EXPECT_TRUE(is_free_of_var(y, x, pool));
  EXPECT_FALSE(is_free_of_var(pool.func("sin", {pool.mul({y, xpow(2)})}), x, pool));
  // Only the arithmetic kinds are entered: a Piecewise mentioning x is a leaf.
  const ExprId pw = pool.piecewise({{pool.lt(x, pool.integer_i32(0)), x}}, xpow(2));
  EXPECT_TRUE(is_free_of_var(pw, x, pool));
  EXPECT_EQ(expr_degree_in_var(pool.add({pw, x}), x, pool), 1U);
}

TEST_F(AlgQueryTest, RadicandCoefficients) {
  auto q = quadratic_radicand_coeffs(parse("x^2 + 2*x + 3"), x, pool);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ((*q)[0], pool.integer_i32(1));
  EXPECT_EQ((*q)[1], pool.integer_i32(2));
  EXPECT_EQ((*q)[2], pool.integer_i32(3));
  EXPECT_FALSE(quadratic_radicand_coeffs(parse("2*x + 3"), x, pool).has_value());
  EXPECT_FALSE(quadratic_radicand_coeffs(parse("x^2/2 + 1"), x, pool).has_value());

  auto l = linear_radicand_coeffs(parse("-4*x + 5"), x, pool);
  ASSERT_TRUE(l.has_value());
  EXPECT_EQ(l->first, pool.integer_i32(-4));
  EXPECT_EQ(l->second, pool.integer_i32(5));
  EXPECT_FALSE(linear_radicand_coeffs(pool.integer_i32(3), x, pool).has_value());

  auto c = expr_to_integer_coeffs(parse("x^3 - 2"), x, pool);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(*c, (std::vector<mpz_class>{-2, 0, 0, 1}));
  EXPECT_EQ(expr_to_integer_coeffs(pool.integer_i32(0), x, pool), std::vector<mpz_class>{});
  EXPECT_FALSE(expr_to_integer_coeffs(parse("sin(x)"), x, pool).has_value());
}

// ---- Towers ----------------------------------------------------------------------------------

const QPoly kT2m2{mpq_class(-2), 0, 1};  // t² − 2

TEST(QuadraticFieldSqrt, Denesting) {
  using R = std::optional<std::pair<mpq_class, mpq_class>>;
  struct Case {
    mpq_class b, a, c;
    R want;
  };
  const Case cases[] = {
      {3, -2, 2, R{{1, -1}}},  // 3 − 2√2 = (1 − √2)²
      {mpq_class(9, 4), 0, 2, R{{mpq_class(3, 2), 0}}},
      {2, 0, 8, R{{0, mpq_class(1, 2)}}},  // 2 = (θ/2)² with θ² = 8
      {3, 0, 2, std::nullopt},
      {2, 1, 2, std::nullopt},  // Δ = 2 is no square
      // Q[θ]/(θ²) is no field: nothing, also where b alone is a square.
      {4, 0, 0, std::nullopt},
      {2, 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto r = quadratic_field_sqrt(c.b, c.a, c.c);
    EXPECT_EQ(r, c.want) << c.b << " " << c.a << " " << c.c;
    if (r) {
      // (s + uθ)² = s² + u²c + 2su·θ
      EXPECT_EQ(r->first * r->first + r->second * r->second * c.c, c.b);
      EXPECT_EQ(2 * r->first * r->second, c.a);
    }
  }
}

TEST(AlgTower, EvalPolyAndSolver) {
  EXPECT_TRUE(alg_tower_eval_poly({}, {0, 1}, kT2m2).empty());
  EXPECT_EQ(alg_tower_eval_poly({mpq_class(5)}, {0, 1}, kT2m2), QPoly{5});
  // (t + 1)² = t² + 2t + 1 = 3 + 2t modulo t² − 2.
  EXPECT_EQ(alg_tower_eval_poly({1, 2, 1}, {0, 1}, kT2m2), (QPoly{3, 2}));
  EXPECT_EQ(alg_tower_square(kT2m2, {1, 1}), (QPoly{3, 2}));

  auto x = solve_rational_system({{2, 1}, {1, 3}}, {5, 10});  // 2a + b = 5, a + 3b = 10
  ASSERT_TRUE(x.has_value());
  EXPECT_EQ(*x, (std::vector<mpq_class>{1, 3}));
  EXPECT_FALSE(solve_rational_system({{1, 2}, {2, 4}}, {1, 1}).has_value());
}

// Checks that μ(g) = 0 and that g is pairwise distinct from the others.
void expect_distinct_roots(const TowerGaloisQuartic& q) {
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(alg_tower_eval_poly(q.minpoly, q.images[i], q.minpoly).empty()) << i;
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(q.images[i] == q.images[j]);
  }
}

TEST(AlgTower, CyclicQuarticHasFourAutomorphisms) {
  const QPoly d{2, 1};  // 2 + θ
  auto q = alg_tower_reduce(kT2m2, d);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->minpoly.degree(), 4);
  EXPECT_EQ(q->images[0], (QPoly{0, 1}));
  expect_distinct_roots(*q);
  // θ and y really are √2 and √(2 + θ) in the field of γ.
  EXPECT_EQ(alg_tower_square(q->minpoly, q->theta_in_gamma), QPoly{2});
  EXPECT_EQ(alg_tower_square(q->minpoly, q->y_in_gamma),
            field::qpoly_rem(quadratic_element_in_gamma(2, q->theta_in_gamma, 1, 1), q->minpoly));
  // σ: √(2 + √2) ↦ (1 − θ)·y, so σ² = τ: applying σ's image polynomial to itself gives τ(γ).
  const QPoly& s = q->images[2];
  EXPECT_EQ(alg_tower_eval_poly(s, s, q->minpoly), q->images[1]);
}

TEST(AlgTower, BiquadraticSkipsSingularCandidate) {
  auto p = tower_primitive_element(kT2m2, {3});
  ASSERT_TRUE(p.has_value());
  // o = 0 gives γ = √3 of degree 2; o = 1 gives √3 + √2 with μ = Z⁴ − 10Z² + 1.
  EXPECT_EQ(p->minpoly, (QPoly{1, 0, -10, 0, 1}));
  auto q = alg_tower_reduce(kT2m2, {3});
  ASSERT_TRUE(q.has_value());
  expect_distinct_roots(*q);
}

TEST(AlgTower, NonNormalQuarticFallsBackToOctic) {
  const QPoly d{1, 1};  // 1 + θ, norm −1
  EXPECT_FALSE(alg_tower_reduce(kT2m2, d).has_value());
  auto o = alg_tower_reduce_fallback(kT2m2, d);
  ASSERT_TRUE(o.has_value());
  const QPoly& mu = o->minpoly;
  EXPECT_EQ(mu.degree(), 8);
  EXPECT_EQ(alg_tower_square(mu, o->theta_in_gamma), QPoly{2});
  EXPECT_EQ(alg_tower_square(mu, o->y_in_gamma),
            field::qpoly_rem(quadratic_element_in_gamma(1, o->theta_in_gamma, 1, 1), mu));
  EXPECT_EQ(alg_tower_square(mu, o->ybar_in_gamma),
            field::qpoly_rem(quadratic_element_in_gamma(1, o->theta_in_gamma, 1, -1), mu));
  // y·ȳ = √N = √−1.
  const QPoly prod = field::qpoly_rem(field::qpoly_mul(o->y_in_gamma, o->ybar_in_gamma), mu);
  EXPECT_EQ(alg_tower_square(mu, prod), QPoly{-1});
}

TEST(AlgTower, OutsideTheQuadraticShape) {
  const QPoly zero;
  const QPoly with_t{mpq_class(-2), 1, 1};
  const QPoly cubic{mpq_class(-2), 0, 0, 1};
  for (const QPoly* m : {&kT2m2, &with_t, &cubic}) {
    const QPoly& d = m == &kT2m2 ? zero : QPoly{2, 1};
    EXPECT_FALSE(alg_tower_reduce(*m, d).has_value());
    EXPECT_FALSE(alg_tower_reduce_fallback(*m, d).has_value());
  }
  // The primitive element itself takes any degree from 2 up.
  EXPECT_TRUE(tower_primitive_element(cubic, {2, 1}).has_value());
  EXPECT_FALSE(tower_primitive_element({mpq_class(-2), 1}, {2}).has_value());
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
