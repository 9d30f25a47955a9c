#include "core/integrate/algebraic/mumford.hpp"

#include <gtest/gtest.h>

#include <vector>

#include <flint/fq_nmod.h>

#include "core/integrate/algebraic/jacobian_modp.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;

namespace {

QPoly q(std::vector<long> c) {
  std::vector<mpq_class> out;
  for (long v : c) out.emplace_back(v);
  return QPoly(out);
}

NmodPoly P(std::uint64_t p, std::vector<std::uint64_t> c) { return NmodPoly::from_coeffs(p, c); }

std::uint64_t mod(long v, std::uint64_t p) {
  const long m = static_cast<long>(p);
  return static_cast<std::uint64_t>((v % m + m) % m);
}

// The affine points of y² = f(x) over F_p, by trying every pair.
std::vector<std::pair<std::uint64_t, std::uint64_t>> affine_points(const std::vector<long>& f,
                                                                   std::uint64_t p) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (std::uint64_t x = 0; x < p; ++x) {
    std::uint64_t v = 0;
    for (std::size_t i = f.size(); i-- > 0;) v = (v * x + mod(f[i], p)) % p;
    for (std::uint64_t y = 0; y < p; ++y)
      if (y * y % p == v) out.emplace_back(x, y);
  }
  return out;
}

// The number of points of y² = f(x) over F_{p²}, the one at infinity included, with FLINT's
// arithmetic in F_{p²}.
std::uint64_t points_over_p2(const std::vector<long>& f, std::uint64_t p) {
  fmpz_t pz;
  fmpz_init_set_ui(pz, p);
  fq_nmod_ctx_t ctx;
  fq_nmod_ctx_init(ctx, pz, 2, "t");
  fq_nmod_t x, v, c;
  fq_nmod_init(x, ctx);
  fq_nmod_init(v, ctx);
  fq_nmod_init(c, ctx);
  std::uint64_t n = 1;
  for (std::uint64_t a = 0; a < p; ++a) {
    for (std::uint64_t b = 0; b < p; ++b) {
      fq_nmod_zero(x, ctx);
      nmod_poly_set_coeff_ui(x, 0, a);
      nmod_poly_set_coeff_ui(x, 1, b);
      fq_nmod_zero(v, ctx);
      for (std::size_t i = f.size(); i-- > 0;) {
        fq_nmod_mul(v, v, x, ctx);
        fq_nmod_set_ui(c, mod(f[i], p), ctx);
        fq_nmod_add(v, v, c, ctx);
      }
      n += fq_nmod_is_zero(v, ctx) ? 1 : (fq_nmod_is_square(v, ctx) ? 2 : 0);
    }
  }
  fq_nmod_clear(c, ctx);
  fq_nmod_clear(v, ctx);
  fq_nmod_clear(x, ctx);
  fq_nmod_ctx_clear(ctx);
  fmpz_clear(pz);
  return n;
}

// y² = x⁵ − x + 4 over F_13: the points (0, 2), (1, 2), (−1, 2).
struct Genus2 : ::testing::Test {
  static constexpr std::uint64_t p = 13;
  FpCurve c{P(p, {4, p - 1, 0, 0, 0, 1}), p, 2};
  FpDivisor P1 = fp_point_divisor(p, 0, 2);
  FpDivisor P2 = fp_point_divisor(p, 1, 2);
  FpDivisor P3 = fp_point_divisor(p, p - 1, 2);
  [[nodiscard]] bool is_zero(const FpDivisor& d) const { return d.u.degree() <= 0; }
};

TEST_F(Genus2, GroupLaws) {
  const FpDivisor D = fp_divisor_add(c, fp_divisor_add(c, P1, P2), P3);
  EXPECT_EQ(D.u.degree(), 2);  // reduced to at most g points
  const FpDivisor zero = fp_divisor_zero(p);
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
  FpDivisor sum = fp_divisor_zero(p);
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
  const FpCurve c{P(7, {0, 6, 0, 0, 0, 1}), 7, 2};
  const FpDivisor d =
      fp_divisor_add(c, fp_point_divisor(7, 0, 0), fp_divisor_neg(7, fp_point_divisor(7, 1, 0)));
  EXPECT_EQ(d.u.degree(), 2);
  EXPECT_EQ(fp_divisor_mul(c, 2, d).u.degree(), 0);
  EXPECT_EQ(fp_divisor_add(c, fp_point_divisor(7, 0, 0), fp_point_divisor(7, 0, 0)).u.degree(), 0);
  const QCurve qc{q({0, -1, 0, 0, 0, 1}), 2};
  const QDivisor qd = q_divisor_add(qc, QDivisor{q({0, 1}), {}}, QDivisor{q({-1, 1}), {}});
  EXPECT_EQ(q_divisor_mul(qc, 2, qd).u.degree(), 0);
}

TEST(Mumford, XgcdOfPolynomialWithItself) {
  const NmodPoly a = P(7, {1, 2, 3});  // 3x² + 2x + 1 mod 7
  auto [g, s, t] = a.xgcd(a);
  EXPECT_EQ(g, P(7, {5, 3, 1}));  // a / 3
  EXPECT_EQ(s.mul(a).add(t.mul(a)), g);
  auto [g0, s0, t0] = NmodPoly(7).xgcd(NmodPoly(7));
  EXPECT_TRUE(g0.is_zero() && s0.is_zero() && t0.is_zero());
  // gcd(x² − 1, x + 1) = x + 1
  auto [qg, qs, qt] = field::qpoly_xgcd(q({-1, 0, 1}), q({1, 1}));
  EXPECT_EQ(qg, q({1, 1}));
  EXPECT_TRUE(
      field::qpoly_add(field::qpoly_mul(qs, q({-1, 0, 1})), field::qpoly_mul(qt, q({1, 1}))) == qg);
}

TEST(JacobianModP, RationalReduction) {
  EXPECT_EQ(rational_mod_p(mpq_class(1, 2), 7), 4u);
  EXPECT_EQ(rational_mod_p(mpq_class(-3), 7), 4u);
  EXPECT_FALSE(rational_mod_p(mpq_class(1, 14), 7));
  EXPECT_EQ(qpoly_mod_p(q({7, 14}), 7), NmodPoly(7));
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
  EXPECT_EQ(c->f, P(7, {2, 0, 0, 0, 0, 1}));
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
  EXPECT_EQ(fp_divisor_mul(*c, *n, D).u.degree(), 0);
  for (std::uint64_t k = 1; k < *n; ++k) EXPECT_NE(fp_divisor_mul(*c, k, D).u.degree(), 0) << k;
}

TEST(JacobianModP, OrderSearchIsCapped) {
  // Genus 4 at p = 193: the bound is near 10⁹ and this point's order is past the cap.
  const QPoly f = q({3, 1, 0, 0, 0, 0, 0, 0, 0, 1});
  auto c = reduce_curve_mod_p(f, 193);
  ASSERT_TRUE(c);
  std::uint64_t Y = 1;
  const std::uint64_t r = c->f.eval(2);
  while (Y * Y % 193 != r) ++Y;
  const std::vector<WeightedPoint> pt{{mpq_class(2), mpq_class(Y), mpz_class(1)}};
  EXPECT_FALSE(divisor_order_mod_p(f, pt, {}, 193));
}

// The order of every class found must divide the size of the group, #J(F_p) = (N1² + N2)/2 − p
// in genus 2 (N_k the points over F_{p^k}), which is counted here without Cantor's arithmetic;
// and #J times the class is zero.
TEST(JacobianModP, OrdersDivideTheGroupSize) {
  const std::vector<std::vector<long>> curves{{4, -1, 0, 0, 0, 1}, {7, 2, 0, 3, 0, 1},
                                              {1, 1, 0, 0, 0, 1}};
  int checked = 0;
  for (const auto& f : curves) {
    const QPoly fq = q(f);
    for (std::uint64_t p : {7u, 11u, 13u, 17u, 19u, 23u}) {
      const auto curve = reduce_curve_mod_p(fq, p);
      if (!curve) continue;  // bad reduction
      const auto pts = affine_points(f, p);
      const std::uint64_t n1 = pts.size() + 1;
      const std::uint64_t J = (n1 * n1 + points_over_p2(f, p)) / 2 - p;
      for (std::size_t i = 0; i < pts.size(); ++i) {
        const auto [X, Y] = pts[i];
        const auto [X2, Y2] = pts[(i * 7 + 3) % pts.size()];
        const std::vector<WeightedPoint> one{{mpq_class(X), mpq_class(Y), mpz_class(1)}};
        const std::vector<WeightedPoint> two{{mpq_class(X), mpq_class(Y), mpz_class(1)},
                                             {mpq_class(X2), mpq_class(Y2), mpz_class(-2)}};
        for (const auto& D : {one, two}) {
          const auto n = divisor_order_mod_p(fq, D, {}, p);
          ASSERT_TRUE(n) << p;
          EXPECT_EQ(J % *n, 0u) << "p = " << p << ", #J = " << J << ", order " << *n;
        }
        EXPECT_EQ(fp_divisor_mul(*curve, J, fp_point_divisor(p, X, Y)).u.degree(), 0) << p;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 100);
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
