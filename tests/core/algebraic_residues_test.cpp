#include "core/integrate/algebraic/residues.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace corvenna::integrate::algebraic {
using field::QPoly;
using field::RatFn;

namespace {

mpq_class q(long n, long d = 1) { return mpq_class(n, d); }

QPoly poly(std::vector<mpq_class> c) { return QPoly(c); }

RatFn ratfn(std::vector<mpq_class> num, std::vector<mpq_class> den = {1}) {
  return RatFn::make(QPoly(num), QPoly(den));
}

// (0, B): the integrand of the square-root driver.
AlgIntegrand weight(std::vector<mpq_class> num, std::vector<mpq_class> den = {1}) {
  return {RatFn{}, ratfn(std::move(num), std::move(den))};
}

// (x, y, residue, branch, ramification, at infinity) of each entry.
struct Want {
  mpq_class x, y, residue;
  std::uint64_t branch;
  std::int64_t e;
  bool inf;
};

void expect_entries(const std::vector<ResidueDivisorEntry>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].x, want[i].x);
    EXPECT_EQ(got[i].y, want[i].y);
    EXPECT_EQ(got[i].residue, want[i].residue);
    EXPECT_EQ(got[i].branch, want[i].branch);
    EXPECT_EQ(got[i].ramification, want[i].e);
    EXPECT_EQ(got[i].at_infinity, want[i].inf);
  }
}

// An integrand on yⁿ = P with what an operation should answer for it.
template <class W>
struct CurveCase {
  std::uint64_t n;
  QPoly P;
  AlgIntegrand f;
  W want;
};

TEST(QpolyRationalRootsAll, Cases) {
  struct Case {
    QPoly p;
    std::vector<mpq_class> want;
  };
  const std::vector<Case> cases{
      {poly({0, -1, 2}), {0, q(1, 2)}}, {poly({4}), {}}, {poly({0, 0, 0, 1}), {0}}, {poly({}), {}},
      {poly({-2, 0, 1, 0}), {}},  // trailing zero, irrational roots
  };
  for (const auto& c : cases) EXPECT_EQ(qpoly_rational_roots_all(c.p), c.want);
  // A root of thirty digits beside irrational ones: read from the factorisation.
  const mpq_class big(mpz_class("1000000000000000000000000000057"), 7);
  QPoly p = field::qpoly_mul(poly({-big, 1}), poly({1, 3}));
  p = field::qpoly_mul(field::qpoly_mul(p, poly({-2, 0, 1})), poly({0, 1}));
  EXPECT_EQ(qpoly_rational_roots_all(p), (std::vector<mpq_class>{0, q(-1, 3), big}));
}

TEST(FiniteEntries, RationalPlacesOverPolesAndBranchPoints) {
  // y/(x − 3) on y² = x³ − 2: the places (3, ±5) carry ±5.
  expect_entries(finite_rational_residue_entries(2, poly({-2, 0, 0, 1}), weight({1}, {-3, 1})),
                 {{3, 5, 5, 0, 1, false}, {3, -5, -5, 1, 1, false}});
  // A pole of order five at (2, ±3) on y² = x³ + 1: the residue is the t⁴ coefficient of y.
  const QPoly x5m2 = poly({-32, 80, -80, 40, -10, 1});  // (x − 2)⁵
  expect_entries(
      finite_rational_residue_entries(2, poly({1, 0, 0, 1}), weight({1}, x5m2.to_vector())),
      {{2, 3, q(1, 54), 0, 1, false}, {2, -3, q(-1, 54), 1, 1, false}});
  // 1/(x + 1) on y² = x³ + 1 has its pole at a branch point: no residue there. x = −1 is a root
  // of P and of the denominator and is examined once.
  EXPECT_TRUE(finite_rational_residue_entries(2, poly({1, 0, 0, 1}), weight({1}, {1, 1})).empty());
  // dx/x on y² = x³ + 1: residue 1 at each of the places (0, ±1).
  expect_entries(
      finite_rational_residue_entries(2, poly({1, 0, 0, 1}), {ratfn({1}, {0, 1}), RatFn{}}),
      {{0, 1, 1, 0, 1, false}, {0, -1, 1, 1, 1, false}});
  EXPECT_TRUE(finite_rational_residue_entries(1, poly({1, 1}), weight({1}, {0, 1})).empty());
}

TEST(FiniteEntries, RamifiedPlacesAreCountedOnceEach) {
  // Over x = 0 of y² = x(x + 1) one place of ramification 2 shows two branches (t → −t) and is
  // read once: dx/x has residue 2 there.
  expect_entries(finite_rational_residue_entries(2, poly({0, 1, 1}), {ratfn({1}, {0, 1})}),
                 {{0, 0, 2, 0, 2, false}});
  // y⁶ = x²(x + 1): two places of ramification 3 over 0 (y³ = ±x·√(x + 1)), each with one
  // rational branch; dx/x has residue 3 at both.
  expect_entries(finite_rational_residue_entries(6, poly({0, 0, 1, 1}), {ratfn({1}, {0, 1})}),
                 {{0, 0, 3, 0, 3, false}, {0, 0, 3, 1, 3, false}});
}

TEST(InfiniteEntries, UnramifiedRamifiedAndHighDegreeWeights) {
  // y on y² = x² + 1: y = ±(x + 1/(2x) + …), residues ∓1/2 at the two places.
  expect_entries(infinite_residue_entries(2, poly({1, 0, 1}), weight({1})),
                 {{0, 0, q(-1, 2), 0, 1, true}, {0, 0, q(1, 2), 1, 1, true}});
  // dx/x on y² = x³ + 1: one ramified place, x = t⁻², residue −2.
  expect_entries(infinite_residue_entries(2, poly({1, 0, 0, 1}), {ratfn({1}, {0, 1})}),
                 {{0, 0, -2, 0, 2, true}});
  // x²⁵·y on y² = x⁴ + 1: the x⁻¹ term of x²⁷·(1 + x⁻⁴)^(1/2) is C(1/2, 7) = 33/2048, deeper
  // than the default series order reaches.
  std::vector<mpq_class> x25(26, 0);
  x25[25] = 1;
  expect_entries(infinite_residue_entries(2, poly({1, 0, 0, 0, 1}), weight(x25)),
                 {{0, 0, q(-33, 2048), 0, 1, true}, {0, 0, q(33, 2048), 1, 1, true}});
  EXPECT_TRUE(infinite_residue_entries(2, poly({}), weight({1})).empty());
  EXPECT_TRUE(branches_at_infinity(2, poly({}), 5).empty());
  EXPECT_TRUE(infinite_residue_entries(2, poly({1, 0, 1}), weight({})).empty());
}

TEST(JoinedLists, FiniteFirstAndWithoutY) {
  const QPoly P = poly({1, 0, 0, 1});
  const AlgIntegrand dx_over_x{ratfn({1}, {0, 1})};
  const auto entries = residue_divisor_entries(2, P, dx_over_x);
  expect_entries(entries,
                 {{0, 1, 1, 0, 1, false}, {0, -1, 1, 1, 1, false}, {0, 0, -2, 0, 2, true}});
  const auto places = place_residues(2, P, dx_over_x);
  ASSERT_EQ(places.size(), 3u);
  EXPECT_TRUE(places[2].at_infinity);
  EXPECT_EQ(places[2].ramification, 2);
  EXPECT_EQ(place_residue_sum(places), 0);
  EXPECT_EQ(finite_place_residues(2, P, dx_over_x).size(), 2u);
  EXPECT_EQ(infinite_place_residues(2, P, dx_over_x).size(), 1u);
  EXPECT_EQ(place_residue_sum({}), 0);
}

TEST(ResidueComponents, IrrationalPolesOnly) {
  const QPoly x3p1 = poly({1, 0, 0, 1});
  const std::vector<CurveCase<std::vector<ResidueComponent>>> cases{
      {2, x3p1, weight({1}, {-2, 0, 1}), {{poly({-2, 0, 1}), {}, poly({0, q(1, 4)}), 2}}},
      {2, poly({-2, 0, 0, 1}), weight({1}, {-3, 1}), {}},  // P(3) = 25: rational places
      {2, x3p1, weight({1}, {-2, 1}), {}},                 // P(2) = 9
      {2, poly({2, 0, 0, 1}), weight({1}, {-2, 1}), {{poly({-2, 1}), {}, poly({1}), 1}}},
      {2, x3p1, weight({1}, {1, 1}), {}},      // x + 1 divides P
      {2, x3p1, weight({1}, {1, -2, 1}), {}},  // a double pole
      {3, x3p1, weight({1}, {-2, 0, 1}), {}},  // only y² = P
      // The factor x is not dropped: P(0) = 3 is no square, so x gets its own component.
      {2,
       poly({3, 0, 0, 1}),
       weight({1}, {0, -2, 0, 1}),
       {{poly({0, 1}), {}, poly({q(-1, 2)}), 1}, {poly({-2, 0, 1}), {}, poly({q(1, 4)}), 2}}},
      // The y⁰ part gives alpha: 1/(x² − 2) has residue x/4 at the roots.
      {2, x3p1, {ratfn({1}, {-2, 0, 1})}, {{poly({-2, 0, 1}), poly({0, q(1, 4)}), {}, 2}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto got = residue_components(cases[i].n, cases[i].P, cases[i].f);
    ASSERT_EQ(got.size(), cases[i].want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].pole_poly, cases[i].want[k].pole_poly);
      EXPECT_EQ(got[k].alpha, cases[i].want[k].alpha);
      EXPECT_EQ(got[k].beta, cases[i].want[k].beta);
      EXPECT_EQ(got[k].degree, cases[i].want[k].degree);
    }
  }
}

TEST(TotalResidueSum, SumsWhatIsCompleteAndRefusesMissingPlaces) {
  const QPoly x3p1 = poly({1, 0, 0, 1});
  const std::vector<CurveCase<std::optional<mpq_class>>> cases{
      {2, x3p1, weight({1}), mpq_class(0)},           // no finite pole
      {2, x3p1, weight({1}, {1, 1}), mpq_class(0)},   // pole at a branch point
      {2, x3p1, {ratfn({1}, {0, 1})}, mpq_class(0)},  // dx/x: 1 + 1 − 2
      // A double pole over x = 1 with P(1) = 2: the places (1, ±√2) carry ±(3/4)·√2 and are in
      // no list.
      {2, x3p1, weight({1}, {1, -2, 1}), std::nullopt},
      // The same at x = 2, P(2) = 9: rational places with residues ±2.
      {2, x3p1, weight({1}, {4, -4, 1}), mpq_class(0)},
      // Simple irrational poles, x among them: covered by components.
      {2, poly({3, 0, 0, 1}), weight({1}, {0, -2, 0, 1}), mpq_class(0)},
      {2, x3p1, {ratfn({1}, {-2, 0, 1})}, mpq_class(0)},  // 2·Tr(x/4) = 0
      // Irrational places at infinity on y² = 2x⁶ + 1: y dx has residue 0 there (y = √2·x³ +
      // O(x⁻³)), y/x⁴ has ±√2.
      {2, poly({1, 0, 0, 0, 0, 0, 2}), weight({1}), mpq_class(0)},
      {2, poly({1, 0, 0, 0, 0, 0, 2}), weight({1}, {0, 0, 0, 0, 1}), std::nullopt},
      // y⁶ = x²(x + 1): the two places at infinity with y² = ω·x (ω³ = 1, ω ≠ 1) are irrational.
      {6, poly({0, 0, 1, 1}), {ratfn({1}, {0, 1})}, std::nullopt},
      // Irrational poles need components, which only y² = P has.
      {3, poly({1, 1}), weight({1}, {-2, 0, 1}), std::nullopt},
      // Roots of P with an even power of y over them can carry residues no list holds.
      {2, poly({-6, -2, 3, 1}), {ratfn({1}, {-2, 0, 1})}, std::nullopt},  // (x² − 2)(x + 3)
      {1, poly({1, 1}), weight({1}), std::nullopt},
      {2, poly({}), weight({1}), std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(total_residue_sum(cases[i].n, cases[i].P, cases[i].f), cases[i].want);
  }
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
