#include "core/integrate/algebraic/find_order.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace corvenna::integrate::algebraic {
namespace {

QPoly poly(std::initializer_list<long> c) {
  QPoly p;
  for (long v : c) p.emplace_back(v);
  return p;
}
mpq_class q(long n, long d = 1) {
  mpq_class r(n, d);
  r.canonicalize();
  return r;
}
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
      {"empty divisor, constant P", poly({5}), {}, V::Torsion},
      {"zero residues, non-squarefree P",
       poly({0, 0, -1, 1}),
       {place(q(1), q(0), q(0))},
       V::Torsion},
      {"residue sum 2",
       poly({1, 0, 0, 1}),
       {place(q(2), q(3), q(1)), place(q(0), q(1), q(1))},
       V::Undecided},
      {"genus 0",
       poly({1, 0, 1}),
       {place(q(0), q(1), q(1)), place(q(0), q(-1), q(-1))},
       V::Torsion},
      {"not squarefree",
       poly({0, 0, -1, 1}),
       {place(q(1), q(0), q(1)), infinity(q(-1))},
       V::Undecided},
      {"(2, 3) on x³ + 1",
       poly({1, 0, 0, 1}),
       {place(q(2), q(3), q(1)), infinity(q(-1))},
       V::Torsion},
      {"(3, 5) on x³ − 2",
       poly({-2, 0, 0, 1}),
       {place(q(3), q(5), q(1)), infinity(q(-1))},
       V::NonTorsion},
      {"rational residues 1/2, −1/2",
       poly({1, 0, 0, 1}),
       {place(q(2), q(3), q(1, 2)), infinity(q(-1, 2))},
       V::Torsion},
      {"quartic root road, torsion",
       poly({0, 1, 0, 0, 1}),
       {place(q(1, 2), q(3, 4), q(1)), place(q(0), q(0), q(-1))},
       V::Torsion},
      {"quartic root road, non-torsion",
       poly({0, 1, 0, 0, -2}),
       {place(q(1, 3), q(5, 9), q(1)), place(q(0), q(0), q(-1))},
       V::NonTorsion},
      {"quartic, residue at infinity",
       poly({0, 1, 0, 0, 1}),
       {place(q(1, 2), q(3, 4), q(1)), infinity(q(-1))},
       V::Undecided},
      {"quartic, zero residue at infinity ignored",
       poly({0, 1, 0, 0, 1}),
       {place(q(1, 2), q(3, 4), q(1)), infinity(q(0)), place(q(0), q(0), q(-1))},
       V::Torsion},
      {"quartic point road, place over the chosen point",
       poly({1, 1, 0, 0, 1}),
       {place(q(-1), q(1), q(1)), place(q(0), q(1), q(-1))},
       V::Undecided},
      {"genus 2: (0, 0) − (1, 0) on x⁵ − x",
       poly({0, -1, 0, 0, 0, 1}),
       {place(q(0), q(0), q(1)), place(q(1), q(0), q(-1))},
       V::Torsion},
  };
  for (const Case& c : cases) EXPECT_EQ(find_order(c.p, c.divisor), c.verdict) << c.what;
}

// The third road (no rational root) decides: (0, ±1) on y² = x⁴ + x + 1, whose small point is
// (−1, 1); every mapped place lies on the model.
TEST(FindOrder, QuarticThroughAPoint) {
  const QPoly p = poly({1, 1, 0, 0, 1});
  ASSERT_FALSE(qpoly_rational_root(p));
  const auto pt = quartic_small_point(p);
  ASSERT_TRUE(pt);
  EXPECT_EQ(*pt, (std::pair{q(-1), q(1)}));
  const auto model = quartic_point_to_cubic(p, pt->first, pt->second);
  ASSERT_TRUE(model);
  const auto ec = elliptic_model_from_cubic(model->cubic);
  ASSERT_TRUE(ec);
  const PlacePointMap map = place_point_via_point(*model);
  for (const auto& e : {place(q(0), q(1), q(1)), place(q(0), q(-1), q(1)), place(q(1), q(0), q(1))})
    EXPECT_EQ(ec_contains(*ec, map(e)), e.y != 0);
  EXPECT_FALSE(map(infinity(q(1))));
  const std::vector<ResidueDivisorEntry> d{place(q(0), q(1), q(1)), place(q(0), q(-1), q(-1))};
  EXPECT_NE(find_order(p, d), V::Undecided);
}

// Multiplicities past 64 bits, and multiples of a point of infinite order whose coordinates would
// need gigabytes, answer Undecided instead of running away.
TEST(FindOrder, BoundedMultiplicities) {
  const mpq_class big(mpz_class(1) << 64);
  const std::vector<ResidueDivisorEntry> wide{place(q(2), q(3), big), place(q(0), q(1), q(1)),
                                              infinity(-big - 1)};
  EXPECT_EQ(find_order(poly({1, 0, 0, 1}), wide), V::Undecided);
  const mpq_class k(mpz_class(1) << 40);
  const std::vector<ResidueDivisorEntry> tall{place(q(3), q(5), k), place(q(3), q(-5), q(1)),
                                              infinity(-k - 1)};
  EXPECT_EQ(find_order(poly({-2, 0, 0, 1}), tall), V::Undecided);
  // The extreme multiplicity −2⁶³ on a torsion point is still decided.
  const mpq_class low(-(mpz_class(1) << 63));
  const std::vector<ResidueDivisorEntry> edge{place(q(2), q(3), low), infinity(-low)};
  EXPECT_EQ(find_order(poly({1, 0, 0, 1}), edge), V::Torsion);
}

TEST(FindOrder, SuperellipticGenus) {
  struct Case {
    std::uint64_t n;
    QPoly p;
    std::optional<std::uint64_t> genus;
  };
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  for (const Case& c :
       {Case{2, poly({1, 1}), 0}, Case{2, poly({1, 0, 1}), 0}, Case{2, poly({1, 0, 0, 1}), 1},
        Case{2, poly({1, 0, 0, 0, 1}), 1}, Case{2, poly({0, -1, 0, 0, 0, 1}), 2},
        Case{2, poly({1, 0, 0, 0, 0, 0, 1}), 2}, Case{3, poly({1, 0, 0, 1}), 1},
        Case{1, poly({1, 0, 0, 1}), std::nullopt}, Case{2, poly({5}), std::nullopt},
        Case{2, poly({}), std::nullopt}, Case{2, poly({0, 0, -1, 1}), std::nullopt},
        Case{top, poly({1, 0, 0, 1}), top - 2},  // gcd(2⁶⁴ − 1, 3) = 3
        Case{top, poly({1, 0, 0, 0, 0, 1}), std::nullopt}})
    EXPECT_EQ(superelliptic_genus(c.n, c.p), c.genus) << c.n << " " << c.p.size();
}

TEST(FindOrder, RationalRootsAndPoints) {
  EXPECT_EQ(qpoly_rational_root(poly({1, -3, 2})), q(1));  // 1 before 1/2
  EXPECT_FALSE(qpoly_rational_root(poly({-2, 0, 1})));
  EXPECT_EQ(qpoly_rational_root(poly({0, -1, 1})), q(0));
  EXPECT_EQ(qpoly_rational_root(poly({3, 2})), q(-3, 2));
  EXPECT_FALSE(qpoly_rational_root(poly({7})));
  EXPECT_EQ(qpoly_rational_root(QPoly{mpq_class(1, 3), mpq_class(-1, 2)}), q(2, 3));
  // A coefficient of two 50-bit primes is factored; one past kMaxFactorBits is not tried.
  const mpz_class semiprime = mpz_class("1125899906842597") * mpz_class("1125899906842679");
  EXPECT_EQ(qpoly_rational_root(QPoly{mpq_class(-semiprime), mpq_class(1)}), mpq_class(semiprime));
  EXPECT_FALSE(qpoly_rational_root(QPoly{mpq_class(-(mpz_class(1) << 200)), mpq_class(1)}));

  EXPECT_EQ(quartic_small_point(poly({1, 0, 0, 0, 1})), (std::pair{q(0), q(1)}));
  EXPECT_FALSE(quartic_small_point(poly({-1, 0, 0, 0, -1})));
  EXPECT_FALSE(quartic_small_point(poly({1, 0, 0, 1})));

  const auto d = abs_divisors(mpz_class(-12));
  ASSERT_TRUE(d);
  EXPECT_EQ(*d, (std::vector<mpz_class>{1, 12, 2, 6, 3, 4}));
  EXPECT_EQ(abs_divisors(mpz_class(1)), std::vector<mpz_class>{1});
  EXPECT_EQ(abs_divisors(mpz_class(0)), std::vector<mpz_class>{1});
  EXPECT_FALSE(abs_divisors(mpz_class(1) << 200));
}

TEST(FindOrder, PlaceMaps) {
  const auto cubic = elliptic_model_from_cubic(poly({1, 0, 3, 2}));  // y² = 2x³ + 3x² + 1
  ASSERT_TRUE(cubic);
  const PlacePointMap m = place_point_cubic(*cubic);
  const CurvePoint image = m(place(q(0), q(1), q(1)));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->x, 1);
  EXPECT_EQ(image->y, 2);
  EXPECT_FALSE(m(infinity(q(1))));
  const auto root = elliptic_model_from_quartic_root(poly({0, 1, 0, 0, 1}), q(0));
  ASSERT_TRUE(root);
  const PlacePointMap r = place_point_via_root(q(0), root->first);
  EXPECT_FALSE(r(place(q(0), q(0), q(1))));  // the root goes to O
  EXPECT_TRUE(ec_contains(root->first, r(place(q(1, 2), q(3, 4), q(1)))));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
