#include "core/integrate/algebraic/jacobian_torsion.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/core/nf_fixtures.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using risch::nf_test::Q;
using risch::testutil::P;

ResidueDivisorEntry place(long x, long y, mpq_class residue) {
  return {mpq_class(y), mpq_class(x), std::move(residue)};
}
ResidueDivisorEntry infinity(long residue) {
  ResidueDivisorEntry e;
  e.residue = residue;
  e.at_infinity = true;
  return e;
}

using V = TorsionVerdict;

const QPoly kX5MinusX = P({0, -1, 0, 0, 0, 1});
// x(x − 1)(x + 1)(x − 2)(x + 2)(x − 3): even degree, the root 0 goes to infinity.
const QPoly kSextic = P({0, -12, 4, 15, -5, -3, 1});

TEST(JacobianTorsion, EntryAnswers) {
  struct Case {
    const char* what;
    std::uint64_t n;
    QPoly p;
    std::vector<ResidueDivisorEntry> places;
    TorsionAnswer answer;
  };
  std::vector<Case> cases{
      {"cube root", 3, kX5MinusX, {place(0, 0, 1), place(1, 0, -1)}, {V::Undecided, 1}},
      {"genus 1", 2, P({1, 0, 0, 1}), {place(2, 3, 1), infinity(-1)}, {V::Undecided, 1}},
      {"all multiplicities zero",
       2,
       kX5MinusX,
       {place(0, 0, 0), place(1, 0, 0)},
       {V::Undecided, 1}},
      // Verified over Q: (0, 0) − (1, 0), two Weierstrass points, has order 2.
      {"(0, 0) − (1, 0)", 2, kX5MinusX, {place(0, 0, 1), place(1, 0, -1)}, {V::Torsion, 2}},
      {"(1/2)·(0, 0) − (1/2)·(1, 0)",
       2,
       kX5MinusX,
       {place(0, 0, mpq_class(1, 2)), place(1, 0, mpq_class(-1, 2))},
       {V::Torsion, 2}},
      // Divided by the gcd 2 first: the order is that of (0, 0) − (1, 0), not of its double.
      {"2·(0, 0) − 2·(1, 0)", 2, kX5MinusX, {place(0, 0, 2), place(1, 0, -2)}, {V::Torsion, 2}},
      {"a single Weierstrass point", 2, kX5MinusX, {place(0, 0, 1)}, {V::Torsion, 2}},
      {"even degree, root moved",
       2,
       kSextic,
       {place(1, 0, 1), place(-1, 0, -1), infinity(0)},
       {V::Torsion, 2}},
      {"even degree, residue at infinity",
       2,
       kSextic,
       {place(1, 0, 1), infinity(-1)},
       {V::Undecided, 1}},
      // The only rational root is the x of a point: it is divided out and nothing is left.
      {"even degree, no free root",
       2,
       P({0, 2, 0, 0, 0, 0, 1}),
       {place(0, 0, 1), place(1, 0, -1)},
       {V::Undecided, 1}},
  };
  // x^(2g + 3) + 1, one genus past the cap
  QPoly high = QPoly::monomial(1, 2 * kMaxJacobianGenus + 3);
  high.set_coeff(0, 1);
  cases.push_back(
      {"genus past the cap", 2, high, {place(0, 1, 1), infinity(-1)}, {V::Undecided, 1}});
  for (const Case& c : cases) {
    const TorsionAnswer a = jacobian_torsion_entry(c.n, c.p, c.places, {});
    EXPECT_EQ(a.first, c.answer.first) << c.what;
    if (a.first == V::Torsion) {
      EXPECT_EQ(a.second, c.answer.second) << c.what;
    }
  }
}

// (0, 1) − ∞ on y² = x⁵ + 1 has order 5 (div(y − 1) = 5·(0, 1) − 5·∞); (1, 1) − (0, 1) on
// y² = x⁵ − x + 1 must never come back as a false Torsion.
TEST(JacobianTorsion, NonTorsionIsNotClaimedTorsion) {
  const QPoly f = P({1, -1, 0, 0, 0, 1});
  const std::vector<ResidueDivisorEntry> d{place(1, 1, 1), place(0, 1, -1)};
  EXPECT_NE(jacobian_torsion_entry(2, f, d, {}).first, V::Torsion);
  const std::vector<ResidueDivisorEntry> t{place(0, 1, 1), infinity(-1)};
  const TorsionAnswer a = jacobian_torsion_entry(2, P({1, 0, 0, 0, 0, 1}), t, {});
  EXPECT_EQ(a.first, V::Torsion);
  EXPECT_EQ(a.second, 5u);
}

// The order search stops after max_steps additions: (0, 1) − ∞ on y² = x⁵ + 1 has order 5.
TEST(JacobianTorsion, OrderSearchLimit) {
  const QPoly f = P({1, 0, 0, 0, 0, 1});
  const std::vector<WeightedPoint> pt{{mpq_class(0), mpq_class(1), mpz_class(1)}};
  EXPECT_EQ(divisor_order_mod_p(f, pt, {}, 7), 5u);
  EXPECT_EQ(divisor_order_mod_p(f, pt, {}, 7, 5), 5u);
  std::uint64_t steps = 0;
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 7, 4, &steps));
  EXPECT_EQ(steps, 4u);
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 5, 4, &steps));  // x⁵ + 1 ≡ (x + 1)⁵: bad
  EXPECT_EQ(steps, 0u);
}

TEST(JacobianTorsion, CandidateOrder) {
  using Rec = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const auto verdict = [](const Rec& r) {
    const auto c = torsion_order_candidate(r);
    return std::holds_alternative<TorsionAnswer>(c) ? std::get<TorsionAnswer>(c).first : V::Torsion;
  };
  EXPECT_EQ(verdict({{5, 6}, {7, 4}}), V::NonTorsion);   // 2-adic valuations 1 and 2
  EXPECT_EQ(verdict({{3, 5}, {5, 10}}), V::NonTorsion);  // v₂ over p ≠ 2: 0 and 1
  EXPECT_EQ(verdict({{3, 1}, {5, 1}}), V::Torsion);
  // The 3-part is read at p ≠ 3; at p = 3 it may be smaller, never larger.
  EXPECT_EQ(std::get<std::uint64_t>(torsion_order_candidate(Rec{{3, 4}, {5, 12}, {7, 12}})), 12u);
  EXPECT_EQ(verdict({{3, 12}, {5, 4}, {7, 4}}), V::NonTorsion);
  EXPECT_EQ(verdict({{3, 4}, {5, 12}, {7, 4}}), V::NonTorsion);
  const std::uint64_t big = std::uint64_t{1} << 33;
  EXPECT_EQ(verdict({{3, big}, {5, big}}), V::Undecided);
  // 3⁴⁰ and 5²⁷ both fit a word; the candidate 3⁴⁰·5²⁷ does not.
  std::uint64_t p3 = 1;
  for (int i = 0; i < 40; ++i) p3 *= 3;
  std::uint64_t p5 = 1;
  for (int i = 0; i < 27; ++i) p5 *= 5;
  EXPECT_EQ(verdict({{5, p3}, {3, p5}}), V::NonTorsion);
}

TEST(JacobianTorsion, MoveRootToInfinity) {
  const std::vector<WeightedPoint> pts{{mpq_class(1), mpq_class(0), mpz_class(1)},
                                       {mpq_class(2), mpq_class(8), mpz_class(-1)}};
  const auto moved = move_root_to_infinity(P({0, -1, 0, 0, 0, 0, 1}), mpq_class(0), pts);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->first, P({1, 0, 0, 0, 0, -1}));  // X⁶·P(1/X) = 1 − X⁵
  EXPECT_EQ(moved->second[1].x, mpq_class(1, 2));
  EXPECT_EQ(moved->second[1].y, 1);  // 8·(1/2)³
  EXPECT_EQ(moved->second[1].multiplicity, -1);
  // A double root, and a point over the root, fail the change.
  EXPECT_FALSE(move_root_to_infinity(P({0, 0, 1, 0, 0, 0, 1}), mpq_class(0), {}));
  EXPECT_FALSE(move_root_to_infinity(P({0, -1, 0, 0, 0, 0, 1}), mpq_class(1), pts));
}

// Conjugate places: without the exact check, a divisor of Weierstrass points is torsion of the
// candidate order, anything else torsion only when the candidate is 1.
TEST(JacobianTorsion, AlgebraicPlaces) {
  // y² = x⁵ − 2x = x(x⁴ − 2): the places (±t, 0) over t² = √2 are not defined over Q; with
  // m(t) = t⁴ − 2 one embedding (t, 0) against (0, 0).
  const QPoly f = P({0, -2, 0, 0, 0, 1});
  const std::vector<ResidueDivisorEntry> origin{place(0, 0, -1)};
  const std::vector<AlgebraicPlace> roots{
      {P({-2, 0, 0, 0, 1}), P({0, 1}), P({}), mpz_class(1), false}};
  const TorsionAnswer a = jacobian_torsion_entry(2, f, origin, roots);
  EXPECT_EQ(a.first, V::Torsion);
  EXPECT_EQ(a.second, 2u);
  // (0, ±√2) − (1, ±√2) on y² = x⁵ − x + 2, one embedding each, is div(x/(x − 1)): every prime
  // sees the zero class, so the candidate order 1 is the answer.
  const QPoly t2 = P({-2, 0, 1});
  const std::vector<AlgebraicPlace> principal{{t2, P({0}), P({0, 1}), mpz_class(1), false},
                                              {t2, P({0}), P({0, -1}), mpz_class(1), false},
                                              {t2, P({1}), P({0, 1}), mpz_class(-1), false},
                                              {t2, P({1}), P({0, -1}), mpz_class(-1), false}};
  EXPECT_EQ(jacobian_torsion_entry(2, P({2, -1, 0, 0, 0, 1}), {}, principal),
            (TorsionAnswer{V::Torsion, 1}));
  // Even degree with algebraic places is not handled.
  EXPECT_EQ(jacobian_torsion_entry(2, kSextic, origin, roots).first, V::Undecided);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
