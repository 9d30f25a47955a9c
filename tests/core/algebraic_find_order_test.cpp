#include "core/integrate/algebraic/find_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tests/core/nf_fixtures.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;

namespace {

using risch::nf_test::Q;
using risch::testutil::P;

ResidueDivisorEntry place(mpq_class x, mpq_class y, mpq_class residue) {
  return {std::move(y), std::move(x), std::move(residue)};
}
ResidueDivisorEntry infinity(mpq_class residue) {
  ResidueDivisorEntry e;
  e.residue = std::move(residue);
  e.at_infinity = true;
  return e;
}

using V = TorsionVerdict;

// Each road of find_order: genus 0 and 1 decided here (cubic, quartic through a root, quartic
// through a point), genus 2 by the Jacobian test. The quartics y² = x⁴ + x and y² = x − 2x⁴ are
// y² = x³ + 1 and y² = x³ − 2 with x ↦ 1/x, so (1/2, 3/4) is (2, 3) of order 6 and (1/3, 5/9)
// is (3, 5) of infinite order.
TEST(FindOrder, Verdicts) {
  struct Case {
    const char* what;
    QPoly p;
    std::vector<ResidueDivisorEntry> divisor;
    V verdict;
  };
  const std::vector<Case> cases{
      {"empty divisor, constant P", P({5}), {}, V::Torsion},
      {"zero residues, non-squarefree P", P({0, 0, -1, 1}), {place(Q(1), Q(0), Q(0))}, V::Torsion},
      {"residue sum 2",
       P({1, 0, 0, 1}),
       {place(Q(2), Q(3), Q(1)), place(Q(0), Q(1), Q(1))},
       V::Undecided},
      {"genus 0", P({1, 0, 1}), {place(Q(0), Q(1), Q(1)), place(Q(0), Q(-1), Q(-1))}, V::Torsion},
      {"not squarefree",
       P({0, 0, -1, 1}),
       {place(Q(1), Q(0), Q(1)), infinity(Q(-1))},
       V::Undecided},
      {"(2, 3) on x³ + 1", P({1, 0, 0, 1}), {place(Q(2), Q(3), Q(1)), infinity(Q(-1))}, V::Torsion},
      {"(3, 5) on x³ − 2",
       P({-2, 0, 0, 1}),
       {place(Q(3), Q(5), Q(1)), infinity(Q(-1))},
       V::NonTorsion},
      {"rational residues 1/2, −1/2",
       P({1, 0, 0, 1}),
       {place(Q(2), Q(3), Q(1, 2)), infinity(Q(-1, 2))},
       V::Torsion},
      {"quartic root road, torsion",
       P({0, 1, 0, 0, 1}),
       {place(Q(1, 2), Q(3, 4), Q(1)), place(Q(0), Q(0), Q(-1))},
       V::Torsion},
      {"quartic root road, non-torsion",
       P({0, 1, 0, 0, -2}),
       {place(Q(1, 3), Q(5, 9), Q(1)), place(Q(0), Q(0), Q(-1))},
       V::NonTorsion},
      {"quartic, residue at infinity",
       P({0, 1, 0, 0, 1}),
       {place(Q(1, 2), Q(3, 4), Q(1)), infinity(Q(-1))},
       V::Undecided},
      {"quartic, zero residue at infinity ignored",
       P({0, 1, 0, 0, 1}),
       {place(Q(1, 2), Q(3, 4), Q(1)), infinity(Q(0)), place(Q(0), Q(0), Q(-1))},
       V::Torsion},
      {"quartic point road, place over the chosen point",
       P({1, 1, 0, 0, 1}),
       {place(Q(-1), Q(1), Q(1)), place(Q(0), Q(1), Q(-1))},
       V::Undecided},
      {"genus 2: (0, 0) − (1, 0) on x⁵ − x",
       P({0, -1, 0, 0, 0, 1}),
       {place(Q(0), Q(0), Q(1)), place(Q(1), Q(0), Q(-1))},
       V::Torsion},
  };
  for (const Case& c : cases) EXPECT_EQ(find_order(c.p, c.divisor), c.verdict) << c.what;
}

// The third road (no rational root) decides: (0, ±1) on y² = x⁴ + x + 1, whose small point is
// (−1, 1); every mapped place lies on the model.
// Points of every order Mazur allows from 4 on, from Tate's normal form
// y² + (1 − c)xy − by = x³ − bx² as Y² = 4x³ + b₂x² + 2b₄x + b₆ with Y = 2y + (1 − c)x − b, the
// point (0, −b); the orders were checked by chord-and-tangent arithmetic in exact fractions
// outside this code. Every multiple of a torsion point is torsion; points of infinite order stay
// NonTorsion whatever their multiplicity.
TEST(FindOrder, MazurOrders) {
  struct Case {
    int order;
    QPoly p;
    mpq_class y;
  };
  const std::vector<Case> torsion{
      {4, P({9, -6, -11, 4}), -3},          {5, P({4, 4, -7, 4}), -2},
      {6, P({36, 12, -23, 4}), -6},         {7, P({16, 8, -15, 4}), -4},
      {8, {9, 3, mpq_class(-47, 4), 4}, -3}, {9, P({144, 72, -39, 4}), -12},
      {10, P({576, 240, -71, 4}), -24},     {12, P({44100, -18060, 1009, 4}), -210},
  };
  for (const auto& c : torsion) {
    for (const long m : {1L, -1L, 5L}) {
      const std::vector<ResidueDivisorEntry> d{place(0, c.y, m), infinity(-m)};
      EXPECT_EQ(find_order(c.p, d), V::Torsion) << "order " << c.order << " m " << m;
    }
  }
  // Orders 2 and 3 on y² = x³ + 1: (−1, 0) and (0, 1).
  for (const auto& [x, y] : {std::pair{-1L, 0L}, std::pair{0L, 1L}}) {
    const std::vector<ResidueDivisorEntry> d{place(x, y, 1), infinity(-1)};
    EXPECT_EQ(find_order(P({1, 0, 0, 1}), d), V::Torsion) << x;
  }
  const std::vector<std::pair<QPoly, std::pair<long, long>>> free_points{
      {P({2, 0, 0, 1}), {-1, 1}}, {P({-2, 0, 0, 1}), {3, 5}}};
  for (const auto& [p, pt] : free_points) {
    for (const long m : {1L, 2L}) {
      const std::vector<ResidueDivisorEntry> d{place(pt.first, pt.second, m), infinity(-m)};
      EXPECT_EQ(find_order(p, d), V::NonTorsion) << pt.first << " m " << m;
    }
  }
}

TEST(FindOrder, QuarticThroughAPoint) {
  const QPoly p = P({1, 1, 0, 0, 1});
  ASSERT_FALSE(qpoly_rational_root(p));
  const auto pt = quartic_small_point(p);
  ASSERT_TRUE(pt);
  EXPECT_EQ(*pt, (std::pair{Q(-1), Q(1)}));
  const auto model = quartic_point_to_cubic(p, pt->first, pt->second);
  ASSERT_TRUE(model);
  const auto ec = elliptic_model_from_cubic(model->cubic);
  ASSERT_TRUE(ec);
  const PlacePointMap map = place_point_via_point(*model);
  for (const auto& e : {place(Q(0), Q(1), Q(1)), place(Q(0), Q(-1), Q(1)), place(Q(1), Q(0), Q(1))})
    EXPECT_EQ(ec_contains(*ec, map(e)), e.y != 0);
  EXPECT_FALSE(map(infinity(Q(1))));
  const std::vector<ResidueDivisorEntry> d{place(Q(0), Q(1), Q(1)), place(Q(0), Q(-1), Q(-1))};
  EXPECT_NE(find_order(p, d), V::Undecided);
}

// Multiplicities past 64 bits, and multiples of a point of infinite order whose coordinates would
// need gigabytes, answer Undecided instead of running away.
TEST(FindOrder, BoundedMultiplicities) {
  const mpq_class big(mpz_class(1) << 64);
  const std::vector<ResidueDivisorEntry> wide{place(Q(2), Q(3), big), place(Q(0), Q(1), Q(1)),
                                              infinity(-big - 1)};
  EXPECT_EQ(find_order(P({1, 0, 0, 1}), wide), V::Undecided);
  const mpq_class k(mpz_class(1) << 40);
  const std::vector<ResidueDivisorEntry> tall{place(Q(3), Q(5), k), place(Q(3), Q(-5), Q(1)),
                                              infinity(-k - 1)};
  EXPECT_EQ(find_order(P({-2, 0, 0, 1}), tall), V::Undecided);
  // The extreme multiplicity −2⁶³ on a torsion point is still decided.
  const mpq_class low(-(mpz_class(1) << 63));
  const std::vector<ResidueDivisorEntry> edge{place(Q(2), Q(3), low), infinity(-low)};
  EXPECT_EQ(find_order(P({1, 0, 0, 1}), edge), V::Torsion);
}

TEST(FindOrder, SuperellipticGenus) {
  struct Case {
    std::uint64_t n;
    QPoly p;
    std::optional<std::uint64_t> genus;
  };
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c :
       {Case{2, P({1, 1}), 0}, Case{2, P({1, 0, 1}), 0}, Case{2, P({1, 0, 0, 1}), 1},
        Case{2, P({1, 0, 0, 0, 1}), 1}, Case{2, P({0, -1, 0, 0, 0, 1}), 2},
        Case{2, P({1, 0, 0, 0, 0, 0, 1}), 2}, Case{3, P({1, 0, 0, 1}), 1},
        Case{1, P({1, 0, 0, 1}), std::nullopt}, Case{2, P({5}), std::nullopt},
        Case{2, P({}), std::nullopt}, Case{2, P({0, 0, -1, 1}), std::nullopt},
        Case{top, P({1, 0, 0, 1}), top - 2},  // gcd(2⁶⁴ − 1, 3) = 3
        Case{top, P({1, 0, 0, 0, 0, 1}), std::nullopt}})
    EXPECT_EQ(superelliptic_genus(c.n, c.p), c.genus) << c.n << " " << c.p.size();
}

TEST(FindOrder, RationalRootsAndPoints) {
  EXPECT_EQ(qpoly_rational_root(P({1, -3, 2})), Q(1));  // 1 before 1/2
  EXPECT_FALSE(qpoly_rational_root(P({-2, 0, 1})));
  EXPECT_EQ(qpoly_rational_root(P({0, -1, 1})), Q(0));
  EXPECT_EQ(qpoly_rational_root(P({3, 2})), Q(-3, 2));
  EXPECT_FALSE(qpoly_rational_root(P({7})));
  EXPECT_EQ(qpoly_rational_root(QPoly{mpq_class(1, 3), mpq_class(-1, 2)}), Q(2, 3));
  // A coefficient of two 50-bit primes is factored; one past kMaxFactorBits is not tried.
  const mpz_class semiprime = mpz_class("1125899906842597") * mpz_class("1125899906842679");
  EXPECT_EQ(qpoly_rational_root(QPoly{mpq_class(-semiprime), mpq_class(1)}), mpq_class(semiprime));
  EXPECT_FALSE(qpoly_rational_root(QPoly{mpq_class(-(mpz_class(1) << 200)), mpq_class(1)}));

  EXPECT_EQ(quartic_small_point(P({1, 0, 0, 0, 1})), (std::pair{Q(0), Q(1)}));
  EXPECT_FALSE(quartic_small_point(P({-1, 0, 0, 0, -1})));
  EXPECT_FALSE(quartic_small_point(P({1, 0, 0, 1})));

  const auto d = abs_divisors(mpz_class(-12));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<mpz_class>{1, 12, 2, 6, 3, 4}));
  EXPECT_EQ(abs_divisors(mpz_class(1)), std::vector<mpz_class>{1});
  EXPECT_EQ(abs_divisors(mpz_class(0)), std::vector<mpz_class>{1});
  EXPECT_FALSE(abs_divisors(mpz_class(1) << 200));
}

TEST(FindOrder, PlaceMaps) {
  const auto cubic = elliptic_model_from_cubic(P({1, 0, 3, 2}));  // y² = 2x³ + 3x² + 1
  ASSERT_TRUE(cubic);
  const PlacePointMap m = place_point_cubic(*cubic);
  const CurvePoint image = m(place(Q(0), Q(1), Q(1)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->x, 1);
  EXPECT_EQ(image->y, 2);
  EXPECT_FALSE(m(infinity(Q(1))));
  const auto root = elliptic_model_from_quartic_root(P({0, 1, 0, 0, 1}), Q(0));
  ASSERT_TRUE(root);
  const PlacePointMap r = place_point_via_root(Q(0), root->first);
  EXPECT_FALSE(r(place(Q(0), Q(0), Q(1))));  // the root goes to O
  EXPECT_TRUE(ec_contains(root->first, r(place(Q(1, 2), Q(3, 4), Q(1)))));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
