#include "core/integrate/algebraic/mumford.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/integrate/algebraic/jacobian_modp.hpp"

namespace corvenna::integrate::algebraic {
namespace {

QPoly q(std::vector<long> c) {
  QPoly out;
  for (long v : c) out.emplace_back(v);
  return out;
}

// y² = x⁵ − x + 4 over F_13: the points (0, 2), (1, 2), (−1, 2).
struct Genus2 : ::testing::Test {
  static constexpr std::uint64_t p = 13;
  FpCurve c{{4, p - 1, 0, 0, 0, 1}, p, 2};
  FpDivisor P1 = fp_point_divisor(p, 0, 2);
  FpDivisor P2 = fp_point_divisor(p, 1, 2);
  FpDivisor P3 = fp_point_divisor(p, p - 1, 2);
  [[nodiscard]] bool is_zero(const FpDivisor& d) const {
    return fp_poly_degree(d.u).value_or(0) == 0;
  }
};

TEST_F(Genus2, GroupLaws) {
  const FpDivisor D = fp_divisor_add(c, fp_divisor_add(c, P1, P2), P3);
  EXPECT_EQ(fp_poly_degree(D.u), 2u);  // reduced to at most g points
  const FpDivisor zero;
  const FpDivisor same = fp_divisor_add(c, zero, D);
  EXPECT_EQ(same.u, D.u);
  EXPECT_EQ(same.v, D.v);
  EXPECT_TRUE(is_zero(fp_divisor_add(c, D, fp_divisor_neg(p, D))));
  EXPECT_TRUE(is_zero(fp_divisor_mul(c, 0, D)));
  EXPECT_EQ(fp_divisor_mul(c, 1, D).u, D.u);
  // Associativity and k·D by doubling agree with repeated addition.
  const FpDivisor a = fp_divisor_add(c, fp_divisor_add(c, P1, P3), P2);
  EXPECT_EQ(a.u, D.u);
  EXPECT_EQ(a.v, D.v);
  FpDivisor sum;
  for (int k = 0; k < 13; ++k) sum = fp_divisor_add(c, sum, D);
  const FpDivisor m = fp_divisor_mul(c, 13, D);
  EXPECT_EQ(m.u, sum.u);
  EXPECT_EQ(m.v, sum.v);
}

TEST_F(Genus2, RationalCopyReducesToModularCopy) {
  const QCurve qc{q({4, -1, 0, 0, 0, 1}), 2};
  auto qpt = [](long X, long Y) { return QDivisor{q({-X, 1}), q({Y})}; };
  const QDivisor D = q_divisor_add(qc, q_divisor_add(qc, qpt(0, 2), qpt(1, 2)), qpt(-1, 2));
  const FpDivisor E = fp_divisor_add(c, fp_divisor_add(c, P1, P2), P3);
  for (std::uint64_t k : {1u, 2u, 3u, 5u}) {
    const QDivisor kq = q_divisor_mul(qc, k, D);
    const FpDivisor kf = fp_divisor_mul(c, k, E);
    EXPECT_EQ(qpoly_mod_p(kq.u, p), kf.u) << k;
    EXPECT_EQ(qpoly_mod_p(kq.v, p), kf.v) << k;
  }
}

TEST(Mumford, WeierstrassPointsAreTwoTorsion) {
  // y² = x⁵ − x: (0, 0) − (1, 0) has order 2, over F_7 and over Q.
  const FpCurve c{{0, 6, 0, 0, 0, 1}, 7, 2};
  const FpDivisor d =
      fp_divisor_add(c, fp_point_divisor(7, 0, 0), fp_divisor_neg(7, fp_point_divisor(7, 1, 0)));
  EXPECT_EQ(fp_poly_degree(d.u), 2u);
  EXPECT_EQ(fp_poly_degree(fp_divisor_mul(c, 2, d).u), 0u);
  EXPECT_EQ(
      fp_poly_degree(fp_divisor_add(c, fp_point_divisor(7, 0, 0), fp_point_divisor(7, 0, 0)).u),
      0u);
  const QCurve qc{q({0, -1, 0, 0, 0, 1}), 2};
  const QDivisor qd = q_divisor_add(qc, QDivisor{q({0, 1}), {}}, QDivisor{q({-1, 1}), {}});
  EXPECT_EQ(poly::qpoly_degree(q_divisor_mul(qc, 2, qd).u), 0);
}

TEST(Mumford, XgcdOfPolynomialWithItself) {
  const FpPoly a{1, 2, 3};  // 3x² + 2x + 1 mod 7
  auto [g, s, t] = fp_poly_xgcd(a, a, 7);
  EXPECT_EQ(g, fp_poly_monic(a, 7).first);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(t, FpPoly{fp_inv(3, 7)});
  auto [g0, s0, t0] = fp_poly_xgcd({}, {}, 7);
  EXPECT_TRUE(g0.empty() && s0.empty() && t0.empty());
  auto [qg, qs, qt] = qpoly_xgcd(q({-1, 0, 1}), q({1, 1}));  // gcd(x² − 1, x + 1) = x + 1
  EXPECT_EQ(qg, q({1, 1}));
  EXPECT_TRUE(poly::qpoly_eq(
      poly::qpoly_add(poly::qpoly_mul(qs, q({-1, 0, 1})), poly::qpoly_mul(qt, q({1, 1}))), qg));
}

TEST(JacobianModP, RationalReduction) {
  EXPECT_EQ(rational_mod_p(mpq_class(1, 2), 7), 4u);
  EXPECT_EQ(rational_mod_p(mpq_class(-3), 7), 4u);
  EXPECT_FALSE(rational_mod_p(mpq_class(1, 14), 7));
  EXPECT_EQ(qpoly_mod_p(q({7, 14}), 7), FpPoly{});
  EXPECT_FALSE(qpoly_mod_p(QPoly{mpq_class(1), mpq_class(1, 7)}, 7));
}

TEST(JacobianModP, BadReductionRejectsThePrime) {
  // x⁵ + 3x is x⁵ at p = 3 (singular) but square-free at p = 5.
  EXPECT_FALSE(reduce_curve_mod_p(q({0, 3, 0, 0, 0, 1}), 3));
  EXPECT_TRUE(reduce_curve_mod_p(q({0, 3, 0, 0, 0, 1}), 5));
  EXPECT_FALSE(reduce_curve_mod_p(q({1, 1, 0, 0, 0, 3}), 3));  // the degree drops
  // The monic model of 2x⁵ + 1 at p = 7: F = X⁵ + 2⁴.
  auto c = reduce_curve_mod_p(q({1, 0, 0, 0, 0, 2}), 7);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->f, (FpPoly{2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(c->genus, 2u);
  const QPoly f = q({0, -1, 0, 0, 0, 1});
  const std::vector<WeightedPoint> bad{{mpq_class(0), mpq_class(1, 7), mpz_class(1)}};
  EXPECT_FALSE(divisor_order_mod_p(f, bad, {}, 7));
  const std::vector<WeightedPoint> off{{mpq_class(2), mpq_class(1), mpz_class(1)}};
  EXPECT_FALSE(divisor_order_mod_p(f, off, {}, 7));
  const std::vector<WeightedPoint> huge{{mpq_class(0), mpq_class(0), mpz_class(1) << 64}};
  EXPECT_FALSE(divisor_order_mod_p(f, huge, {}, 7));
}

TEST(JacobianModP, Orders) {
  const QPoly f = q({0, -1, 0, 0, 0, 1});
  const std::vector<WeightedPoint> pts{{mpq_class(0), mpq_class(0), mpz_class(1)},
                                       {mpq_class(1), mpq_class(0), mpz_class(-1)}};
  for (std::uint64_t p : {3u, 5u, 7u, 11u}) EXPECT_EQ(divisor_order_mod_p(f, pts, {}, p), 2u) << p;
  // A class that is zero from the start: (0, 0) twice.
  const std::vector<WeightedPoint> twice{{mpq_class(0), mpq_class(0), mpz_class(2)}};
  EXPECT_EQ(divisor_order_mod_p(f, twice, {}, 7), 1u);
  // Every multiple of a point's class agrees with the order found.
  const QPoly g = q({4, -1, 0, 0, 0, 1});
  const std::vector<WeightedPoint> one{{mpq_class(0), mpq_class(2), mpz_class(1)}};
  auto n = divisor_order_mod_p(g, one, {}, 13);
  ASSERT_TRUE(n);
  auto c = reduce_curve_mod_p(g, 13);
  const FpDivisor D = fp_point_divisor(13, 0, 2);
  EXPECT_EQ(fp_poly_degree(fp_divisor_mul(*c, *n, D).u), 0u);
  for (std::uint64_t k = 1; k < *n; ++k)
    EXPECT_NE(fp_poly_degree(fp_divisor_mul(*c, k, D).u), 0u) << k;
}

TEST(JacobianModP, OrderSearchIsCapped) {
  // Genus 4 at p = 193: the bound is near 10⁹ and this point's order is past the cap.
  QPoly f(10);
  f[0] = 3;
  f[1] = 1;
  f[9] = 1;
  auto c = reduce_curve_mod_p(f, 193);
  ASSERT_TRUE(c);
  std::uint64_t Y = 1;
  const std::uint64_t r = fp_poly_eval(c->f, 2, 193);
  while (fp_mul(Y, Y, 193) != r) ++Y;
  const std::vector<WeightedPoint> pt{{mpq_class(2), mpq_class(Y), mpz_class(1)}};
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 193));
}

TEST(JacobianModP, AlgebraicPlaces) {
  // The Weierstrass points x² + 1 = 0 of y² = x⁵ − x.
  const QPoly f = q({0, -1, 0, 0, 0, 1});
  std::vector<AlgebraicPlace> pl{{q({1, 0, 1}), q({0, 1}), {}, mpz_class(1), false}};
  EXPECT_FALSE(divisor_order_mod_p(f, {}, pl, 3));   // no roots of t² + 1 mod 3
  EXPECT_EQ(divisor_order_mod_p(f, {}, pl, 5), 2u);  // only t = 2
  pl[0].all_conjugates = true;
  EXPECT_EQ(divisor_order_mod_p(f, {}, pl, 5), 2u);  // the class of x² + 1
  pl[0].coefficient = 2;
  EXPECT_EQ(divisor_order_mod_p(f, {}, pl, 5), 1u);
  pl[0].minpoly = q({3});
  EXPECT_FALSE(divisor_order_mod_p(f, {}, pl, 5));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
