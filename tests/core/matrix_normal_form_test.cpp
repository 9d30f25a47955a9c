// The extended Euclid over Q[x] the transforms are built from, and the Smith and Hermite forms
// over Q[x] and over the integers.
#include <gtest/gtest.h>

#include <random>

#include "core/base/fatal.hpp"
#include "core/matrix/normal_form.hpp"
#include "core/matrix/smith.hpp"
#include "core/matrix/smith_poly.hpp"

namespace corvenna::matrix {
using field::QPoly;
using field::qpoly_one;

namespace {

using P = QPoly;

P poly(std::vector<mpq_class> c) { return QPoly(std::move(c)); }
const P X = poly({0, 1});

RatPolyMatrix pm(PolyRows rows) { return *RatPolyMatrix::from_rows(std::move(rows)); }
IntMatrix im(std::vector<std::vector<std::int64_t>> rows) {
  return *IntMatrix::from_i64_rows(std::move(rows));
}

TEST(QPolyEuclid, DivisionAndGcd) {
  auto [q, r] = qpoly_divrem(poly({1, 0, 0, 1}), poly({0, 2}));
  EXPECT_EQ(q, poly({0, 0, mpq_class(1, 2)}));
  EXPECT_EQ(r, poly({1}));
  EXPECT_EQ(qpoly_rem(X, poly({0, 0, 1})), X);
  EXPECT_EQ(*qpoly_exact_div(poly({-1, 0, 1}), poly({-1, 1})), poly({1, 1}));
  EXPECT_FALSE(qpoly_exact_div(X, poly({1, 1})));
  EXPECT_FALSE(qpoly_exact_div(X, P{}));
  EXPECT_THROW((void)qpoly_divrem(X, P{}), FatalError);
  EXPECT_EQ(qpoly_gcd(poly({2, 2}), poly({4, 4})), poly({1, 1}));
  EXPECT_TRUE(qpoly_gcd(P{}, P{}).empty());
  EXPECT_EQ(qpoly_mul(poly({1, 1}), poly({-1, 1})), poly({-1, 0, 1}));
    EXPECT_TRUE(qpoly_sub(X, X).empty());
}

TEST(QPolyEuclid, ExtendedEuclidCofactors) {
  struct Case {
    P a, b, s, t, g;
  };
  for (const Case& c : std::vector<Case>{
           {X, poly({1, 1}), poly({-1}), poly({1}), poly({1})},
           {P{}, P{}, P{}, poly({1}), P{}},
           {poly({0, 2}), P{}, poly({mpq_class(1, 2)}), P{}, X},
           {P{}, poly({0, 2}), P{}, poly({mpq_class(1, 2)}), X},
           {poly({0, 0, 4}), poly({0, 2}), P{}, poly({mpq_class(1, 2)}), X},
       }) {
    auto [g, s, t] = field::qpoly_xgcd(c.a, c.b);
    EXPECT_EQ(s, c.s);
    EXPECT_EQ(t, c.t);
    EXPECT_EQ(g, c.g);
  }
  // s·a + t·b = g on a pair with a longer remainder sequence.
  const P a = poly({-6, 11, -6, 1}), b = poly({2, -3, 1, 0, 1});
  auto [g, s, t] = field::qpoly_xgcd(a, b);
  EXPECT_EQ(qpoly_add(qpoly_mul(s, a), qpoly_mul(t, b)), g);
}

bool smith_holds(const RatPolyMatrix& a, const SmithFormQx& f) {
  if (*(*f.u.mul(a)).mul(f.v) != f.s) return false;
  for (std::size_t i = 0; i < f.s.rows; ++i)
    for (std::size_t j = 0; j < f.s.cols; ++j)
      if (i != j && !f.s.get(i, j).empty()) return false;
  const std::size_t k = std::min(f.s.rows, f.s.cols);
  for (std::size_t i = 0; i < k; ++i) {
    const P& d = f.s.get(i, i);
    if (!d.empty() && d.leading() != 1) return false;
    if (i + 1 < k && !d.empty() && !qpoly_rem(f.s.get(i + 1, i + 1), d).empty())
      return false;
    if (i + 1 < k && d.empty() && !f.s.get(i + 1, i + 1).empty()) return false;
  }
  return true;
}

TEST(SmithQx, WorkedExamples) {
  const P x1 = poly({1, 1});
  auto f = smith_normal_form_qx(pm({{X, P{}}, {P{}, x1}}));
  EXPECT_EQ(f.s, pm({{qpoly_one(), P{}}, {P{}, poly({0, 1, 1})}}));
  EXPECT_EQ(f.u, pm({{poly({-1}), qpoly_one()}, {poly({-1, -1}), X}}));
  EXPECT_EQ(f.v, pm({{qpoly_one(), poly({-1, -1})}, {qpoly_one(), poly({0, -1})}}));
  auto z = smith_normal_form_qx(
      pm({{P{}, P{}, P{}}, {P{}, P{}, P{}}}));
  EXPECT_EQ(z.u, pm({{P{}, qpoly_one()}, {qpoly_one(), P{}}}));
  EXPECT_EQ(smith_normal_form_qx(pm({{poly({0, 2})}})).u, pm({{poly({mpq_class(1, 2)})}}));
  auto e = smith_normal_form_qx(RatPolyMatrix{{}, 0, 3});
  EXPECT_EQ(e.v, RatPolyMatrix::identity(3));
}

TEST(SmithQx, TransformsMultiplyBack) {
  const P x1 = poly({1, 1}), xm = poly({-1, 1});
  for (const RatPolyMatrix& a :
       {pm({{x1, qpoly_mul(x1, xm)}, {X, qpoly_one()}}), pm({{P{}, P{}}, {P{}, X}}),
        pm({{poly({2}), X, P{}}, {qpoly_mul(X, X), x1, poly({3})}}),
        pm({{X, qpoly_one(), P{}}, {P{}, X, qpoly_one()}, {poly({2}), poly({-1}), X}}),
        pm({{x1, P{}, P{}}, {P{}, x1, P{}}, {P{}, P{}, X}})}) {
    EXPECT_TRUE(smith_holds(a, smith_normal_form_qx(a)));
  }
}

TEST(HermiteQx, WorkedExamplesAndIdentity) {
  auto h = hermite_normal_form_qx(pm({{X}, {poly({1, 1})}}));
  EXPECT_EQ(h.h, pm({{P{}}, {qpoly_one()}}));
  EXPECT_EQ(h.w, pm({{poly({1, 1}), poly({0, -1})}, {poly({-1}), qpoly_one()}}));
  auto h23 = hermite_normal_form_qx(pm({{poly({2})}, {poly({3})}}));
  EXPECT_EQ(h23.w, pm({{poly({3}), poly({-2})}, {P{}, poly({mpq_class(1, 3)})}}));
  auto neg = hermite_normal_form_qx(pm({{poly({0, -2})}}));
  EXPECT_EQ(neg.h, pm({{poly({0, 2})}}));
  auto d = pm({{poly({2}), P{}}, {P{}, poly({3})}});
  EXPECT_EQ(hermite_normal_form_qx(d).h, d);
  auto a = pm({{X, qpoly_one(), poly({2})},
               {poly({1, 1}), X, P{}},
               {qpoly_one(), P{}, qpoly_mul(X, X)}});
  auto r = hermite_normal_form_qx(a);
  EXPECT_EQ(*r.w.mul(a), r.h);
}

TEST(IntegerForms, HermiteThroughFlint) {
  auto h = hermite_normal_form_int(im({{2, 4}, {6, 8}}));
  EXPECT_EQ(h.h, im({{2, 0}, {0, 4}}));
  EXPECT_EQ(h.u, im({{-2, 1}, {3, -1}}));
  auto e = hermite_normal_form_int(IntMatrix{{}, 0, 3});
  EXPECT_EQ(e.h.cols, 3u);
  EXPECT_EQ(e.u.rows, 0u);
  IntMatrix big =
      *IntMatrix::from_rows({{mpz_class("340282366920938463463374607431768211456"), 1}, {0, 1}});
  auto hb = hermite_normal_form_int(big);
  EXPECT_EQ(*hb.u.mul(big), hb.h);
}

mpz_class det(const IntRows& m) {  // small sizes only: cofactor expansion
  if (m.size() == 1) return m[0][0];
  mpz_class s = 0;
  for (std::size_t c = 0; c < m.size(); ++c) {
    IntRows sub;
    for (std::size_t r = 1; r < m.size(); ++r) {
      sub.emplace_back();
      for (std::size_t k = 0; k < m.size(); ++k)
        if (k != c) sub.back().push_back(m[r][k]);
    }
    s += (c % 2 == 0 ? 1 : -1) * m[0][c] * det(sub);
  }
  return s;
}

TEST(IntegerForms, SmithWorkedExamples) {
  struct Case {
    std::vector<std::vector<std::int64_t>> a;
    std::vector<std::vector<std::int64_t>> s;
  };
  for (const Case& c : std::vector<Case>{{{{2, 0}, {0, 3}}, {{1, 0}, {0, 6}}},
                                         {{{2, 4}, {6, 8}}, {{2, 0}, {0, 4}}},
                                         {{{0, 0}, {0, 3}}, {{3, 0}, {0, 0}}},
                                         {{{0, 0, 5}}, {{5, 0, 0}}},
                                         {{{-5}}, {{5}}}}) {
    auto f = *smith_normal_form_int_matrix(im(c.a));
    EXPECT_EQ(f.s, im(c.s));
    EXPECT_EQ(*(*f.u.mul(im(c.a))).mul(f.v), f.s);
  }
  auto e = *smith_normal_form_int_matrix(IntMatrix{{}, 0, 3});
  EXPECT_EQ(e.v, IntMatrix::identity(3));
}

TEST(IntegerForms, SmithOnRandomMatrices) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> v(-9, 9), dim(1, 4);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t m = dim(rng), n = dim(rng);
    IntRows a(m, std::vector<mpz_class>(n));
    for (auto& r : a)
      for (auto& e : r) e = trial % 3 == 0 ? 2 * v(rng) : v(rng);
    auto [s, u, w] = smith_normal_form_int(a);
    IntMatrix ma = *IntMatrix::from_rows(a), ms = *IntMatrix::from_rows(s),
              mu = *IntMatrix::from_rows(u), mw = *IntMatrix::from_rows(w);
    EXPECT_EQ(*(*mu.mul(ma)).mul(mw), ms);
    EXPECT_EQ(abs(det(u)), 1);
    EXPECT_EQ(abs(det(w)), 1);
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t j = 0; j < n; ++j)
        if (i != j) {
          EXPECT_EQ(s[i][j], 0) << "off-diagonal entry (" << i << ", " << j << ")";
        }
    for (std::size_t i = 0; i < std::min(m, n); ++i) {
      EXPECT_GE(s[i][i], 0);
      if (i + 1 == std::min(m, n)) continue;
      if (s[i][i] != 0) {
        EXPECT_TRUE(mpz_divisible_p(s[i + 1][i + 1].get_mpz_t(), s[i][i].get_mpz_t()));
      } else {
        EXPECT_EQ(s[i + 1][i + 1], 0);
      }
    }
  }
}

TEST(NormalFormMatrices, ShapeErrors) {
  auto e = IntMatrix::from_i64_rows({{1, 2}, {3}});
  EXPECT_EQ(e.error().debug(), "DimensionMismatch { row: 1, expected_cols: 2, got: 1 }");
  EXPECT_EQ(im({{1, 2, 3}}).mul(im({{1, 2, 3}})).error().debug(),
            "IncompatibleMultiply { left_cols: 3, right_rows: 1 }");
  EXPECT_EQ(im({{INT64_MIN}}).get(0, 0), mpz_class("-9223372036854775808"));
  EXPECT_EQ(IntMatrix::from_rows({{}, {}})->rows, 2u);
}

}  // namespace
}  // namespace corvenna::matrix
