#include "core/poly/real_roots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/parse/parse.hpp"

namespace corvenna::poly {
namespace {

using flint::FlintPoly;

FlintPoly from_coeffs(std::vector<std::int64_t> c) { return FlintPoly::from_i64_coeffs(c); }

FlintPoly product_of_linear(const std::vector<std::pair<std::int64_t, std::int64_t>>& roots) {
  // Each pair (a, b) stands for the factor b*x - a (root a/b).
  FlintPoly p = from_coeffs({1});
  for (auto [a, b] : roots) p = p.mul(from_coeffs({-a, b}));
  return p;
}

// Every interval holds exactly one distinct real root of p: a point interval is a root; an open one
// has a sign change at its ends and its interior is free of other roots (Sturm-free check through
// the square-free part's value count at a fine grid is not exact, so the known roots are used).
void expect_isolates(const FlintPoly& p, const std::vector<mpq_class>& known_roots) {
  auto got = isolate_real_roots(p);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), known_roots.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const RootInterval& r = (*got)[i];
    const mpq_class& x = known_roots[i];
    if (r.lo == r.hi) {
      EXPECT_EQ(r.lo, x);
    } else {
      EXPECT_LT(r.lo, x);
      EXPECT_LT(x, r.hi);
    }
    if (i > 0) {
      EXPECT_LE((*got)[i - 1].hi, r.lo);
    }
  }
}

struct Case {
  std::vector<std::int64_t> coeffs;
  std::vector<std::pair<std::string, std::string>> intervals;  // "lo", "hi"
};

class IsolateTable : public ::testing::TestWithParam<Case> {};

TEST_P(IsolateTable, GivesTheIntervals) {
  auto got = isolate_real_roots(from_coeffs(GetParam().coeffs));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), GetParam().intervals.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    EXPECT_EQ((*got)[i].lo, mpq_class(GetParam().intervals[i].first)) << i;
    EXPECT_EQ((*got)[i].hi, mpq_class(GetParam().intervals[i].second)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    RealRoots, IsolateTable,
    ::testing::Values(Case{{7}, {}}, Case{{0, 1}, {{"0", "0"}}},
                      Case{{-4, 0, 1}, {{"-2", "-2"}, {"2", "2"}}},
                      Case{{-2, 0, 1}, {{"-2", "-1"}, {"1", "2"}}},
                      // (x - 1)^2 (x + 3) and (x - 1)(x + 3): repeated roots once
                      Case{{3, -5, 1, 1}, {{"-3", "-3"}, {"1", "1"}}},
                      Case{{-3, 2, 1}, {{"-3", "-3"}, {"1", "1"}}}, Case{{-3, 2}, {{"3/2", "3/2"}}},
                      Case{{2, 0, -1}, {{"-2", "-1"}, {"1", "2"}}}));

TEST(RealRoots, ZeroPolynomialIsRefused) {
  auto r = isolate_real_roots(FlintPoly());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "zero polynomial has infinitely many roots (E-ROOT-002)");
}

TEST(RealRoots, ExpressionsConvertOverTheRationals) {
  kernel::ExprPool pool;
  parse::NameMap names;
  const kernel::ExprId x = *parse::parse_expr("x", pool, names);
  // x/2 - 1 with the half as a Rational node.
  const kernel::ExprId half_x = pool.mul({pool.rational_i32(1, 2), x});
  auto r = real_roots(pool, pool.add({half_x, pool.integer_i32(-1)}), x);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].lo, 2);
  EXPECT_EQ((*r)[0].hi, 2);
  auto bad = real_roots(pool, *parse::parse_expr("sin(x)", pool, names), x);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(),
            "not a polynomial: function 'sin' cannot appear in a polynomial");
}

TEST(RealRoots, ExactTextsOfTheEnds) {
  const RootInterval r{mpq_class(-1, 2), mpq_class(3)};
  EXPECT_EQ(r.lo_exact(), (std::pair<std::string, std::string>{"-1", "2"}));
  EXPECT_EQ(r.hi_exact(), (std::pair<std::string, std::string>{"3", "1"}));
  EXPECT_EQ(r.lo_f64(), -0.5);
  EXPECT_EQ(r.width(), mpq_class(7, 2));
}

// Random products of distinct linear factors: one interval per root, each holding it.
TEST(RealRoots, RandomFactorProductsAreIsolated) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<std::int64_t, std::int64_t>> factors;
    std::vector<mpq_class> roots;
    const int n = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      const std::int64_t a = static_cast<std::int64_t>(rng() % 61) - 30,
                         b = 1 + static_cast<std::int64_t>(rng() % 7);
      mpq_class q(a, b);
      q.canonicalize();
      if (std::find(roots.begin(), roots.end(), q) != roots.end()) continue;
      roots.push_back(q);
      factors.emplace_back(a, b);
    }
    std::sort(roots.begin(), roots.end());
    // Repeat the first factor to check the square-free step, and add x^2 + 1 (no real roots).
    FlintPoly p =
        product_of_linear(factors).mul(from_coeffs({-factors[0].first, factors[0].second}));
    p = p.mul(from_coeffs({1, 0, 1}));
    expect_isolates(p, roots);
  }
}

// Mignotte's x^n - 2(a x - 1)^2 has two roots within about a^(-n/2) of 1/a; the search must finish
// with all of them instead of stopping at a step cap with a short list.
TEST(RealRoots, ClusteredMignotteRootsAreAllFound) {
  for (const int n : {20, 41}) {
    std::vector<std::int64_t> c(n + 1, 0);
    const std::int64_t a = 50;
    c[0] = -2;
    c[1] = 4 * a;
    c[2] = -2 * a * a;
    c[n] = 1;
    const FlintPoly p = from_coeffs(c);
    auto got = isolate_real_roots(p);
    ASSERT_TRUE(got.has_value());
    // Descartes on p(x) and p(-x) bounds the count; the sign changes at the ends confirm each.
    std::size_t expected = n % 2 == 0 ? 4 : 3;
    EXPECT_EQ(got->size(), expected) << n;
    for (const RootInterval& r : *got) {
      if (r.lo == r.hi) continue;
      EXPECT_LT(sgn(p.eval_rational(r.lo)) * sgn(p.eval_rational(r.hi)), 0);
    }
  }
}

TEST(RealRoots, LargeRootsAreReachedBySkips) {
  // (x - 10^9)(x - 10^9 - 1)(x + 3): unit-step subdivision would need about 10^9 items.
  const FlintPoly p = product_of_linear({{1000000000, 1}, {1000000001, 1}, {-3, 1}});
  expect_isolates(p, {mpq_class(-3), mpq_class(1000000000), mpq_class(1000000001)});
}

TEST(RefineRoot, HalvesToTheRequestedWidth) {
  const FlintPoly p = from_coeffs({-2, 0, 1});
  const RootInterval r{mpq_class(1), mpq_class(2)};
  const ball::ArbBall b30 = refine_root(p, r, 30);
  EXPECT_EQ(b30.rad(), std::ldexp(1.0, -31));
  EXPECT_LE(std::fabs(b30.mid() - std::sqrt(2.0)), std::ldexp(1.0, -31));
  EXPECT_EQ(b30.prec(), 53u);
  // 53 bits: the final interval is one ulp wide; the ball still holds all of it, sqrt(2) included.
  const ball::ArbBall b53 = refine_root(p, r, 53);
  EXPECT_EQ(b53.rad(), std::ldexp(1.0, -53));
  mpq_class lo(b53.mid()), hi(b53.mid());
  lo -= b53.rad();
  hi += b53.rad();
  EXPECT_LT(lo * lo, 2);
  EXPECT_GT(hi * hi, 2);
}

TEST(RefineRoot, PointIntervalsAreExactOrRoundedOutward) {
  const FlintPoly p = from_coeffs({-4, 0, 1});
  EXPECT_EQ(refine_root(p, {mpq_class(2), mpq_class(2)}, 53).rad(), 0.0);
  // 1/3 is no double: the radius covers the rounding.
  const ball::ArbBall third =
      refine_root(from_coeffs({-1, 3}), {mpq_class(1, 3), mpq_class(1, 3)}, 53);
  EXPECT_GT(third.rad(), 0.0);
  EXPECT_LE(mpq_class(third.mid()) - third.rad(), mpq_class(1, 3));
  EXPECT_GE(mpq_class(third.mid()) + third.rad(), mpq_class(1, 3));
}

// Doubles overflow for a coefficient of 10^400 and Horner in doubles would pick halves from
// infinities; exact signs keep the root inside.
TEST(RefineRoot, HugeCoefficientsKeepTheRootInside) {
  mpz_class big;
  mpz_ui_pow_ui(big.get_mpz_t(), 10, 400);
  // x^3 - 10^400 (x - 1) - 1 has a root just above 1; isolate and refine.
  std::vector<mpz_class> c = {big - 1, -big, 0, 1};
  const FlintPoly p = FlintPoly::from_integer_coeffs(c);
  auto roots = isolate_real_roots(p);
  ASSERT_TRUE(roots.has_value());
  for (const RootInterval& r : *roots) {
    const ball::ArbBall b = refine_root(p, r, 53);
    if (!std::isfinite(b.rad())) continue;  // ends beyond the doubles: the whole line
    const mpq_class lo = mpq_class(b.mid()) - b.rad(), hi = mpq_class(b.mid()) + b.rad();
    if (r.lo == r.hi) continue;
    EXPECT_LE(sgn(p.eval_rational(lo)) * sgn(p.eval_rational(hi)), 0);
  }
}

}  // namespace
}  // namespace corvenna::poly
