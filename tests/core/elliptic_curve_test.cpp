#include "core/integrate/algebraic/elliptic_curve.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/integrate/algebraic/weierstrass_maps.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;

namespace {

std::vector<mpq_class> slice(std::initializer_list<long> c) {
  std::vector<mpq_class> p;
  for (long v : c) p.emplace_back(v);
  return p;
}
QPoly poly(std::initializer_list<long> c) { return QPoly(slice(c)); }
mpq_class q(long n, long d = 1) {
  mpq_class r(n, d);
  r.canonicalize();
  return r;
}
CurvePoint pt(long x, long y) { return AffinePoint{q(x), q(y)}; }
bool same(const CurvePoint& a, const CurvePoint& b) {
  if (!a || !b) return !a && !b;
  return a->x == b->x && a->y == b->y;
}
LineFactor vert(long x) { return {q(x), std::nullopt}; }

// The model's change of variables carries a point of y² = P(x) onto Y² = X³ + aX + b.
TEST(EllipticModel, FromCubic) {
  struct Case {
    QPoly p;
    long a, b, lead, quad;
  };
  for (const Case& c : {Case{poly({1, 0, 0, 1}), 0, 1, 1, 0}, Case{poly({1, 0, 3, 2}), -3, 6, 2, 3},
                        Case{poly({1, 0, 3, 2, 0, 0}), -3, 6, 2, 3}}) {
    const auto m = elliptic_model_from_cubic(c.p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->a, c.a);
    EXPECT_EQ(m->b, c.b);
    EXPECT_EQ(m->lead, c.lead);
    EXPECT_EQ(m->quad, c.quad);
  }
  const auto m = elliptic_model_from_cubic(poly({1, 0, 0, 1}));
  EXPECT_EQ(ec_discriminant(*m), -432);
  EXPECT_TRUE(ec_is_nonsingular(*m));
  // (0, 1) on y² = 2x³ + 3x² + 1 goes to (1, 2) on Y² = X³ − 3X + 6.
  const auto m2 = elliptic_model_from_cubic(poly({1, 0, 3, 2}));
  const RationalPoint image = to_weierstrass_point(m2->lead, m2->quad, {q(0), q(1)});
  EXPECT_EQ(image, (RationalPoint{q(1), q(2)}));
  EXPECT_TRUE(ec_contains(*m2, AffinePoint{image.first, image.second}));
}

// Rational coefficients: with X = lead·x + quad/3, lead²·P(x) = X³ + a·X + b must hold for every
// x, and a cubic with a double root over Q is refused all the same.
TEST(EllipticModel, FromRationalCubic) {
  const std::vector<QPoly> cubics = {
      QPoly{q(1), q(-1, 3), q(5, 6), q(1, 4)},
      QPoly{q(-7, 9), q(2), q(-3, 10), q(-5, 2)},
      QPoly{q(3, 8), q(0), q(1, 7), q(6, 5)},
  };
  for (const QPoly& p : cubics) {
    const auto m = elliptic_model_from_cubic(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->lead, p.coeff(3));
    EXPECT_EQ(m->quad, p.coeff(2));
    for (long t = -3; t <= 3; ++t) {
      const mpq_class x = q(t, 2);
      const mpq_class px = ((p.coeff(3) * x + p.coeff(2)) * x + p.coeff(1)) * x + p.coeff(0);
      const mpq_class X = m->lead * x + m->quad / 3;
      EXPECT_EQ(m->lead * m->lead * px, X * X * X + m->a * X + m->b) << t;
    }
  }
  // (x − 1/2)²·(x + 1)/3
  EXPECT_FALSE(elliptic_model_from_cubic(QPoly{q(1, 12), q(-1, 4), q(0), q(1, 3)}));
}

TEST(EllipticModel, CubicRefusals) {
  EXPECT_FALSE(elliptic_model_from_cubic(poly({2, -3, 0, 1})));  // (x − 1)²(x + 2): singular
  EXPECT_FALSE(elliptic_model_from_cubic(poly({1, 0, 1})));
  EXPECT_FALSE(elliptic_model_from_cubic(poly({1, 0, 0, 0, 1})));
  EXPECT_FALSE(elliptic_model_from_cubic({}));
}

TEST(EllipticModel, QuarticRoot) {
  const auto r = quartic_root_to_cubic(poly({-1, 0, 0, 0, 1}), q(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, poly({1, 4, 6, 4}));
  const auto m = elliptic_model_from_quartic_root(poly({-1, 0, 0, 0, 1}), q(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->first.a, 4);
  EXPECT_EQ(m->first.b, 0);
  EXPECT_EQ(m->first.lead, 4);
  EXPECT_EQ(m->first.quad, 6);
  EXPECT_EQ(m->second, 1);
  // (−1, 0) on y² = x⁴ − 1 lands on the model.
  const RationalPoint image =
      quartic_to_weierstrass_point(q(1), m->first.lead, m->first.quad, {q(-1), q(0)});
  EXPECT_TRUE(ec_contains(m->first, AffinePoint{image.first, image.second}));

  EXPECT_FALSE(quartic_root_to_cubic(poly({1, 0, 0, 1}), q(-1)));        // degree 3
  EXPECT_FALSE(quartic_root_to_cubic(poly({1, 0, 0, 0, 0, 1}), q(-1)));  // degree 5
  EXPECT_FALSE(quartic_root_to_cubic(poly({1, 0, 0, 0, 1}), q(1)));      // x⁴ + 1 has no root
  EXPECT_FALSE(quartic_root_to_cubic(poly({-1, 0, 0, 0, 1}), q(2)));
  EXPECT_FALSE(elliptic_model_from_quartic_root(poly({-1, 0, 0, 0, 1}), q(2)));
}

TEST(EllipticModel, QuarticPoint) {
  const auto m = quartic_point_to_cubic(poly({1, 0, 0, 0, 1}), q(0), q(1));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->cubic, poly({0, 8, 0, -8}));
  EXPECT_EQ(m->beta, 0);
  EXPECT_EQ(m->c3, 0);
  EXPECT_EQ(m->c4, 1);
  const auto e = elliptic_model_from_cubic(m->cubic);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->a, -64);
  EXPECT_EQ(e->b, 0);
  EXPECT_EQ(e->lead, -8);
  EXPECT_EQ(e->quad, 0);
  EXPECT_FALSE(quartic_point_to_cubic(poly({1, 0, 0, 0, 1}), q(0), q(2)));
  EXPECT_FALSE(quartic_point_to_cubic(poly({1, 0, 0, 0, 1}), q(0), q(0)));
  EXPECT_FALSE(quartic_point_to_cubic(poly({1, 0, 0, 1}), q(0), q(1)));

  // y² = x⁴ + 3 through (1, 2): (−1, 2) goes to the root w = 1/2 of D.
  const auto m3 = quartic_point_to_cubic(poly({3, 0, 0, 0, 1}), q(1), q(2));
  ASSERT_TRUE(m3);
  EXPECT_EQ(m3->beta, 1);
  EXPECT_EQ(m3->cubic, poly({-4, 0, 24, -16}));
  const auto wz = quartic_point_map(*m3, q(-1), q(2));
  ASSERT_TRUE(wz);
  EXPECT_EQ(*wz, (RationalPoint{q(1, 2), q(0)}));
  EXPECT_FALSE(quartic_point_map(*m3, q(1), q(-2)));
  // Another point of the quartic, (−1, −2), satisfies z² = D(w).
  const auto wz2 = quartic_point_map(*m3, q(-1), q(-2));
  ASSERT_TRUE(wz2);
  const mpq_class w = wz2->first;
  EXPECT_EQ(wz2->second * wz2->second, -4 + 24 * w * w - 16 * w * w * w);
}

TEST(EllipticModel, MulSlices) {
  EXPECT_EQ(qpoly_mul_slices(slice({1, 1}), slice({1, 1})), slice({1, 2, 1}));
  EXPECT_EQ(qpoly_mul_slices(slice({0, 0}), slice({1})), slice({0, 0}));
  EXPECT_TRUE(qpoly_mul_slices({}, slice({1})).empty());
}

TEST(WeierstrassMaps, Points) {
  EXPECT_EQ(to_weierstrass_point(q(1), q(0), {q(5, 7), q(-3)}), (RationalPoint{q(5, 7), q(-3)}));
  EXPECT_EQ(to_weierstrass_point(q(2), q(3), {q(1), q(1)}), (RationalPoint{q(3), q(2)}));
  EXPECT_EQ(quartic_to_weierstrass_point(q(0), q(1), q(0), {q(2), q(4)}),
            (RationalPoint{q(1, 2), q(1)}));
  EXPECT_THROW((void)quartic_to_weierstrass_point(q(2), q(1), q(0), {q(2), q(4)}), FatalError);
}

class GroupLaw : public ::testing::Test {
 protected:
  EllipticModel e1 = *elliptic_model_from_cubic(poly({1, 0, 0, 1}));   // Y² = X³ + 1
  EllipticModel e2 = *elliptic_model_from_cubic(poly({-2, 0, 0, 1}));  // Y² = X³ − 2
};

TEST_F(GroupLaw, AddMulNeg) {
  EXPECT_TRUE(same(ec_add(e1, pt(2, 3), pt(2, -3)), std::nullopt));
  EXPECT_TRUE(same(ec_add(e1, std::nullopt, pt(2, 3)), pt(2, 3)));
  EXPECT_TRUE(same(ec_add(e1, pt(2, 3), std::nullopt), pt(2, 3)));
  EXPECT_TRUE(same(ec_add(e1, pt(2, 3), pt(2, 3)), pt(0, 1)));
  EXPECT_TRUE(same(ec_add(e1, pt(0, 1), pt(2, 3)), pt(-1, 0)));
  EXPECT_TRUE(same(ec_mul(e1, 0, pt(2, 3)), std::nullopt));
  EXPECT_TRUE(same(ec_mul(e1, 1, pt(2, 3)), pt(2, 3)));
  EXPECT_TRUE(same(ec_mul(e1, 3, pt(2, 3)), pt(-1, 0)));
  EXPECT_TRUE(same(ec_mul(e1, 5, pt(2, 3)), pt(2, -3)));
  EXPECT_TRUE(same(ec_mul(e1, std::numeric_limits<std::uint64_t>::max(), pt(-1, 0)), pt(-1, 0)));
  EXPECT_TRUE(same(ec_neg(pt(2, 3)), pt(2, -3)));
  EXPECT_TRUE(same(ec_neg(std::nullopt), std::nullopt));
  // Non-torsion points: the sum stays on the curve.
  const CurvePoint p = pt(3, 5);
  const CurvePoint s = ec_mul(e2, 7, p);
  EXPECT_TRUE(ec_contains(e2, s));
  EXPECT_TRUE(same(ec_add(e2, ec_mul(e2, 3, p), ec_mul(e2, 4, p)), s));
  EXPECT_FALSE(ec_contains(e2, pt(3, 4)));
  EXPECT_TRUE(ec_contains(e2, std::nullopt));
}

TEST_F(GroupLaw, TorsionOrder) {
  EXPECT_EQ(ec_torsion_order(e1, pt(2, 3)), 6U);
  EXPECT_EQ(ec_torsion_order(e1, pt(0, 1)), 3U);
  EXPECT_EQ(ec_torsion_order(e1, pt(-1, 0)), 2U);
  EXPECT_EQ(ec_torsion_order(e1, std::nullopt), 1U);
  EXPECT_EQ(ec_torsion_order(e2, pt(3, 5)), std::nullopt);
}

TEST_F(GroupLaw, Steps) {
  auto [q0, s0] = chord_step(e1, std::nullopt, pt(2, 3));
  EXPECT_TRUE(q0.numerator.empty() && q0.denominator.empty());
  EXPECT_TRUE(same(s0, pt(2, 3)));
  auto [q1, s1] = chord_step(e1, pt(2, 3), pt(2, -3));
  EXPECT_EQ(q1.numerator, std::vector<LineFactor>{vert(2)});
  EXPECT_TRUE(q1.denominator.empty());
  EXPECT_TRUE(same(s1, std::nullopt));
  auto [q2, s2] = tangent_step(e1, pt(-1, 0));
  EXPECT_EQ(q2.numerator, std::vector<LineFactor>{vert(-1)});
  EXPECT_TRUE(q2.denominator.empty());
  EXPECT_TRUE(same(s2, std::nullopt));
  // Tangent at (2, 3): slope 2, through (2, 3); 2·(2, 3) = (0, 1).
  auto [q3, s3] = chord_step(e1, pt(2, 3), pt(2, 3));
  EXPECT_EQ(q3.numerator, (std::vector<LineFactor>{{q(2), q(-1)}}));
  EXPECT_EQ(q3.denominator, std::vector<LineFactor>{vert(0)});
  EXPECT_TRUE(same(s3, pt(0, 1)));
  // Chord through (0, 1) and (2, 3): slope 1, intercept 1; the sum (−1, 0).
  auto [q4, s4] = chord_step(e1, pt(0, 1), pt(2, 3));
  EXPECT_EQ(q4.numerator, (std::vector<LineFactor>{{q(1), q(1)}}));
  EXPECT_EQ(q4.denominator, std::vector<LineFactor>{vert(-1)});
  EXPECT_TRUE(same(s4, pt(-1, 0)));
}

TEST_F(GroupLaw, DivisorFunction) {
  const CurvePoint p = pt(2, 3);
  const std::vector<WeightedCurvePoint> pair{{p, 1}, {ec_neg(p), 1}};
  auto f = divisor_function(e1, pair);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->numerator, std::vector<LineFactor>{vert(2)});
  EXPECT_TRUE(f->denominator.empty());

  EXPECT_FALSE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, 1}}));

  const std::vector<WeightedCurvePoint> doubled{{p, 2}, {pt(0, 1), -1}};
  f = divisor_function(e1, doubled);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->numerator, (std::vector<LineFactor>{{q(2), q(-1)}}));
  EXPECT_EQ(f->denominator, std::vector<LineFactor>{vert(0)});

  // 6·(P) is principal (P has order 6) and so is its negative.
  EXPECT_TRUE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, 6}}));
  EXPECT_TRUE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, -6}}));
  EXPECT_TRUE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, 3}, {pt(0, 1), 0}, {p, 3}}));

  // Multiplicities whose total would run for ever are refused, −2⁶³ included.
  const std::int64_t big = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, big}}));
  EXPECT_FALSE(divisor_function(
      e1, std::vector<WeightedCurvePoint>{{p, 6 * 683}, {p, -6 * 683}}));  // 8196 steps
  EXPECT_TRUE(divisor_function(e1, std::vector<WeightedCurvePoint>{{p, 6 * 341}, {p, -6 * 341}}));
  // A non-torsion point's multiples grow without bound: refused once the coordinates are too big.
  EXPECT_FALSE(
      divisor_function(e2, std::vector<WeightedCurvePoint>{{pt(3, 5), 2000}, {pt(3, 5), -2000}}));
  EXPECT_TRUE(
      divisor_function(e2, std::vector<WeightedCurvePoint>{{pt(3, 5), 20}, {pt(3, 5), -20}}));
}

TEST_F(GroupLaw, PointMultipleAndCancel) {
  const CurvePoint p = pt(2, 3);
  EXPECT_TRUE(point_multiple_function(e1, p, 0).numerator.empty());
  const LineQuotient one = point_multiple_function(e1, p, 1);
  EXPECT_TRUE(one.numerator.empty() && one.denominator.empty());
  // n = 2: the tangent over the vertical through 2·P.
  const LineQuotient two = point_multiple_function(e1, p, 2);
  EXPECT_EQ(two.numerator, (std::vector<LineFactor>{{q(2), q(-1)}}));
  EXPECT_EQ(two.denominator, std::vector<LineFactor>{vert(0)});
  // n = 3: the tangent at P over the vertical at 2·P = (0, 1), then the chord from (0, 1) to P
  // over the vertical at 3·P = (−1, 0).
  const LineQuotient three = point_multiple_function(e1, p, 3);
  EXPECT_EQ(three.numerator, (std::vector<LineFactor>{{q(2), q(-1)}, {q(1), q(1)}}));
  EXPECT_EQ(three.denominator, (std::vector<LineFactor>{vert(0), vert(-1)}));

  const LineFactor v = vert(1);
  const LineFactor l{q(1), q(2)};
  LineQuotient c{{v, v, l}, {v}};
  line_quotient_cancel(c);
  EXPECT_EQ(c.numerator, (std::vector<LineFactor>{v, l}));
  EXPECT_TRUE(c.denominator.empty());
  // A vertical and a line of equal coefficient are different factors.
  LineQuotient d{{LineFactor{q(1), std::nullopt}}, {LineFactor{q(1), q(0)}}};
  line_quotient_cancel(d);
  EXPECT_EQ(d.numerator.size(), 1U);
  EXPECT_EQ(d.denominator.size(), 1U);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
