#include "core/poly/puiseux/rational.hpp"

#include <gtest/gtest.h>

#include "core/base/limits.hpp"

namespace corvenna::poly::puiseux {
using field::QPoly;

namespace {

using Terms = std::vector<std::pair<mpq_class, mpq_class>>;

mpq_class q(long n, long d = 1) { return mpq_class(n, d); }

QBivariatePoly bivariate(
    std::initializer_list<std::tuple<mpq_class, std::uint32_t, mpq_class>> ts) {
  QBivariatePoly p;
  for (const auto& [v, k, c] : ts) p[{v, k}] += c;
  return p;
}

TEST(QpolyFactorOverQ, DistinctMonicFactorsWithoutX) {
  // x²·(x − 1)·(2x + 1)² = 4x⁵ + 0x⁴ − 3x³ − x²
  auto f = qpoly_factor_over_q({0, 0, -1, -3, 0, 4});
  ASSERT_EQ(f.size(), 2u);
  std::vector<QPoly> got{f[0].first, f[1].first};
  EXPECT_NE(std::ranges::find(got, QPoly{-1, 1}), got.end());
  EXPECT_NE(std::ranges::find(got, QPoly{q(1, 2), 1}), got.end());
  EXPECT_EQ(f[0].second, 1u);
  EXPECT_EQ(f[1].second, 1u);

  auto half = qpoly_factor_over_q({-1, 0, q(1, 2)});
  ASSERT_EQ(half.size(), 1u);
  EXPECT_EQ(half[0].first, (QPoly{-2, 0, 1}));
  EXPECT_EQ(half[0].second, 2u);

  for (const QPoly& p : {QPoly{5}, QPoly{0, 0, 0, 1}, QPoly{}, QPoly{0, 0}}) {
    EXPECT_TRUE(qpoly_factor_over_q(p).empty());
  }
}

TEST(QpolyRationalRoots, TrialOrderAndDegenerateInputs) {
  struct Case {
    QPoly p;
    std::vector<mpq_class> roots;
  };
  const std::vector<Case> cases = {
      {{0, 1, -3, 2}, {0, 1, q(1, 2)}},  // x(2x − 1)(x − 1)
      {{1, 0, 1}, {}},
      {{}, {}},
      {{0, 0, 1}, {0}},
      {{-1, 0, 1, 0}, {1, -1}},  // trailing zero ignored
      {{q(-1, 4), 0, 1}, {q(1, 2), q(-1, 2)}},
      {{0, -3, 6}, {0, q(1, 2)}},
  };
  for (const Case& c : cases) {
    std::vector<mpq_class> out;
    qpoly_rational_roots(out, c.p);
    EXPECT_EQ(out, c.roots);
  }
  // Appends to what is there and checks repeats only among its own roots.
  std::vector<mpq_class> out{q(7)};
  qpoly_rational_roots(out, {-1, 2, -1});  // −(x − 1)²
  EXPECT_EQ(out, (std::vector<mpq_class>{7, 1}));
}

TEST(QpolyRationalRoots, HugeCoefficientsFactorInsteadOfTrialDividing) {
  // (x − p)(x − 1) with p a 31-digit prime: √p trial divisions would never finish.
  const mpz_class p("1000000000000000000000000000057");
  std::vector<mpq_class> out;
  qpoly_rational_roots(out, {mpq_class(p), mpq_class(-p - 1), 1});
  EXPECT_EQ(out, (std::vector<mpq_class>{1, mpq_class(p)}));
}

TEST(ExponentMap, DenseForm) {
  EXPECT_EQ(qexponent_map_to_qpoly({{0, q(1)}, {3, q(-2)}}), (QPoly{1, 0, 0, -2}));
  EXPECT_TRUE(qexponent_map_to_qpoly({}).empty());
}

TEST(NewtonPolygon, Edges) {
  using Pts = std::vector<QBivariateKey>;
  EXPECT_TRUE(newton_polygon_edges(Pts{}).empty());
  EXPECT_TRUE(newton_polygon_edges(Pts{{1, 2}, {0, 2}}).empty());
  EXPECT_TRUE(newton_polygon_edges(Pts{{0, 0}, {0, 2}}).empty());  // horizontal: dropped

  auto cusp = newton_polygon_edges(Pts{{3, 0}, {0, 2}});
  ASSERT_EQ(cusp.size(), 1u);
  EXPECT_EQ(cusp[0].slope, q(3, 2));
  EXPECT_EQ(cusp[0].points, (Pts{{3, 0}, {0, 2}}));

  auto collinear = newton_polygon_edges(Pts{{2, 0}, {1, 1}, {0, 2}});
  ASSERT_EQ(collinear.size(), 1u);
  EXPECT_EQ(collinear[0].slope, 1);
  EXPECT_EQ(collinear[0].points.size(), 3u);

  auto above = newton_polygon_edges(Pts{{2, 0}, {5, 1}, {0, 2}, {2, 0}});
  ASSERT_EQ(above.size(), 1u);
  EXPECT_EQ(above[0].points, (Pts{{2, 0}, {0, 2}, {2, 0}}));

  // Two edges come out in descending slope: y(y − x)(y − x²)-like points.
  auto two = newton_polygon_edges(Pts{{3, 0}, {1, 1}, {0, 2}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].slope, 2);
  EXPECT_EQ(two[1].slope, 1);
}

TEST(QBivariate, ShiftSubstituteNormalize) {
  EXPECT_EQ(*qbivariate_shift_y(bivariate({{0, 2, 1}}), 1),
            bivariate({{0, 0, 1}, {0, 1, 2}, {0, 2, 1}}));
  EXPECT_EQ(*qbivariate_shift_y(bivariate({{0, 2, 1}, {0, 0, -1}}), 1),
            bivariate({{0, 1, 2}, {0, 2, 1}}));

  // y − x with μ = 1, c = 1: the constant terms cancel, leaving y.
  EXPECT_EQ(*q_bivariate_substitute_branch(bivariate({{0, 1, 1}, {1, 0, -1}}), 1, 1),
            bivariate({{0, 1, 1}}));
  // c = 0: (i, j) → (i + μj, j), then normalised.
  EXPECT_EQ(*q_bivariate_substitute_branch(bivariate({{0, 2, 1}, {1, 0, -1}}), q(1, 2), 0),
            bivariate({{0, 2, 1}, {0, 0, -1}}));
  // A term with j = 0 keeps its coefficient.
  EXPECT_EQ(*q_bivariate_substitute_branch(bivariate({{3, 0, 5}}), 2, 7), bivariate({{0, 0, 5}}));

  QBivariatePoly p = bivariate({{q(1, 2), 0, 1}, {q(3, 2), 1, 2}});
  q_bivariate_normalize_x(p);
  EXPECT_EQ(p, bivariate({{0, 0, 1}, {1, 1, 2}}));
  QBivariatePoly empty;
  q_bivariate_normalize_x(empty);
  EXPECT_TRUE(empty.empty());

  // Beyond the dense cap the binomial expansion is refused, not attempted.
  auto huge = bivariate({{0, 4000000000u, 1}});
  EXPECT_FALSE(qbivariate_shift_y(huge, 1));
  EXPECT_FALSE(q_bivariate_substitute_branch(huge, 1, 1));
}

TEST(PuiseuxRationalBranches, Recursion) {
  auto zero = *puiseux_rational_branches(bivariate({{0, 0, 0}}), 3, 0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_TRUE(zero[0].terms.empty());
  EXPECT_TRUE(zero[0].exact);

  // y·(y − x) = y² − xy
  auto yy = *puiseux_rational_branches(bivariate({{0, 2, 1}, {1, 1, -1}}), 3, 0);
  ASSERT_EQ(yy.size(), 2u);
  EXPECT_TRUE(yy[0].terms.empty() && yy[0].exact);
  EXPECT_EQ(yy[1].terms, (Terms{{1, 1}}));
  EXPECT_TRUE(yy[1].exact);

  auto cusp = *puiseux_rational_branches(bivariate({{0, 2, 1}, {3, 0, -1}}), 10, 0);
  ASSERT_EQ(cusp.size(), 2u);
  EXPECT_EQ(cusp[0].terms, (Terms{{q(3, 2), 1}}));
  EXPECT_EQ(cusp[1].terms, (Terms{{q(3, 2), -1}}));
  EXPECT_TRUE(cusp[0].exact && cusp[1].exact);

  EXPECT_TRUE(puiseux_rational_branches(bivariate({{0, 2, 1}, {2, 0, -2}}), 5, 0)->empty());

  // y − x − x² at order 3/2: cut inside, the term of exponent 2 kept for the caller to drop.
  auto cut = *puiseux_rational_branches(bivariate({{0, 1, 1}, {1, 0, -1}, {2, 0, -1}}), q(3, 2), 0);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].terms, (Terms{{1, 1}, {2, 1}}));
  EXPECT_FALSE(cut[0].exact);

  auto deep = *puiseux_rational_branches(bivariate({{0, 1, 1}, {1, 0, -1}}), 3, 65);
  ASSERT_EQ(deep.size(), 1u);
  EXPECT_TRUE(deep[0].terms.empty());
  EXPECT_FALSE(deep[0].exact);
}

TEST(PuiseuxRationalBranches, EndlessSeriesStopsAtDepthLimit) {
  // (1 − x)·y − x: y = x + x² + …, each level adds slope 1. A huge order must stop at the depth
  // limit instead of recursing once per unit of order.
  auto b = *puiseux_rational_branches(bivariate({{0, 1, 1}, {1, 1, -1}, {1, 0, -1}}), 1000000, 0);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_FALSE(b[0].exact);
  EXPECT_EQ(b[0].terms.size(), kPuiseuxMaxDepth + 1);
  EXPECT_EQ(b[0].terms.back(), (std::pair<mpq_class, mpq_class>{kPuiseuxMaxDepth + 1, 1}));
}

TEST(RationalPuiseuxExpansions, AtZeroAndAtCentre) {
  auto e = *rational_puiseux_expansions(std::vector<BivariateTerm>{{1, 0, q(-1)}, {0, 2, q(1)}}, 3);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].terms, (Terms{{q(1, 2), 1}}));
  EXPECT_EQ(e[1].terms, (Terms{{q(1, 2), -1}}));
  for (const auto& x : e) {
    EXPECT_EQ(x.ramification, 2u);
    EXPECT_FALSE(x.order);
  }

  // y − 1 − x, with x^7 normalised away: the terms x^1·(y − 1 − x).
  auto line = *rational_puiseux_expansions(
      std::vector<BivariateTerm>{{1, 1, q(1)}, {1, 0, q(-1)}, {2, 0, q(-1)}}, 5);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].terms, (Terms{{0, 1}, {1, 1}}));
  EXPECT_EQ(line[0].ramification, 1u);
  EXPECT_FALSE(line[0].order);

  auto at2 = *rational_puiseux_expansions_at(
      std::vector<BivariateTerm>{{0, 1, q(1)}, {1, 0, q(-1)}}, 2, 5);
  ASSERT_EQ(at2.size(), 1u);
  EXPECT_EQ(at2[0].terms, (Terms{{0, 2}, {1, 1}}));
  EXPECT_FALSE(at2[0].order);

  EXPECT_TRUE(rational_puiseux_expansions(std::vector<BivariateTerm>{{1, 1, q(0)}}, 3)->empty());
  EXPECT_TRUE(rational_puiseux_expansions(std::vector<BivariateTerm>{}, 3)->empty());
  // f(0, y) constant: no roots.
  EXPECT_TRUE(rational_puiseux_expansions(std::vector<BivariateTerm>{{0, 0, q(1)}, {1, 1, q(1)}}, 3)
                  ->empty());
}

TEST(RationalPuiseuxExpansions, TruncationDropsTermsAtOrder) {
  // y − 1 − x − x² at N = 2: inexact, the x² term dropped, order recorded.
  auto e = *rational_puiseux_expansions(
      std::vector<BivariateTerm>{
          {0, 1, q(1)}, {0, 0, q(-1)}, {1, 0, q(-1)}, {2, 0, q(-1)}, {1, 1, q(-1)}},
      2);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].terms.front(), (std::pair<mpq_class, mpq_class>{0, 1}));
  for (const auto& t : e[0].terms) EXPECT_LT(t.first, 2);
  EXPECT_EQ(e[0].order, q(2));

  // N = 0: an inexact expansion keeps nothing, not even (0, r).
  auto none = *rational_puiseux_expansions(
      std::vector<BivariateTerm>{{0, 1, q(1)}, {0, 0, q(-1)}, {1, 0, q(-1)}}, 0);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].terms.empty());
  EXPECT_EQ(none[0].ramification, 1u);
  EXPECT_EQ(none[0].order, q(0));
}

TEST(RationalPuiseuxExpansions, HugeExponentsRefused) {
  const std::vector<BivariateTerm> big{{4000000000u, 0, q(1)}, {0, 1, q(1)}};
  EXPECT_FALSE(rational_puiseux_expansions_at(big, 1, 3));
  EXPECT_FALSE(rational_puiseux_expansions(std::vector<BivariateTerm>{{0, 4000000000u, q(1)}}, 3));
}

}  // namespace
}  // namespace corvenna::poly::puiseux
