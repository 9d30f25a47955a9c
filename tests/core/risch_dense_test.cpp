// Dense arithmetic over a coefficient field (dense.hpp) and Q(x) (RatFn).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/field/dense.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::risch {

using field::Poly;
using field::poly_add;
using field::poly_degree;
using field::poly_divrem;
using field::poly_ext_gcd;
using field::poly_inverse_mod;
using field::poly_mul;
using field::poly_scale;
using field::poly_sub;
using field::poly_trim;
using field::QPoly;
using field::RatFn;

namespace {

using namespace testutil;

// The rationals as a coefficient field: the smallest instance of the generic routines.
struct QField {
  using Elem = mpq_class;
  bool eq(const Elem& a, const Elem& b) const { return a == b; }
  Elem add(const Elem& a, const Elem& b) const { return a + b; }
  std::optional<Elem> inv(const Elem& a) const {
    if (sgn(a) == 0) return std::nullopt;
    return Elem(1 / a);
  }
  Elem mul(const Elem& a, const Elem& b) const { return a * b; }
  Elem neg(const Elem& a) const { return -a; }
  Elem one() const { return Elem(1); }
  Elem sub(const Elem& a, const Elem& b) const { return a - b; }
  Elem zero() const { return Elem(0); }
  bool is_zero(const Elem& a) const { return sgn(a) == 0; }
  Elem from_i64(std::int64_t n) const { return Elem(static_cast<long>(n)); }
};
static_assert(field::CoeffField<QField>);

const QField kQ;

// --- the generic routines over Q -------------------------------------------------------------

// They run on coefficient lists; these tests instantiate them at Q.
namespace over_q {

using QPoly = Poly<QField>;

QPoly P(std::initializer_list<std::int64_t> cs) {
  QPoly p;
  for (std::int64_t c : cs) p.push_back(QField{}.from_i64(c));
  return p;
}
QPoly PQ(std::initializer_list<const char*> cs) {
  QPoly p;
  for (const char* c : cs) p.emplace_back(c);
  return p;
}

TEST(DenseQ, DegreeAndTrim) {
  EXPECT_EQ(poly_degree(kQ, P({0, 0})), -1);
  EXPECT_EQ(poly_degree(kQ, QPoly{}), -1);
  EXPECT_EQ(poly_degree(kQ, P({1, 0, 2, 0})), 2);
  EXPECT_TRUE(poly_trim(kQ, P({0, 0})).empty());
  EXPECT_EQ(poly_trim(kQ, P({1, 0, 2, 0})), P({1, 0, 2}));
}

struct BinCase {
  const char* name;
  QPoly a, b, sum, diff, prod;
};

class DenseQBinary : public ::testing::TestWithParam<BinCase> {};

TEST_P(DenseQBinary, AddSubMulReturnTrimmed) {
  const BinCase& c = GetParam();
  EXPECT_EQ(poly_add(kQ, c.a, c.b), c.sum);
  EXPECT_EQ(poly_sub(kQ, c.a, c.b), c.diff);
  EXPECT_EQ(poly_mul(kQ, c.a, c.b), c.prod);
  EXPECT_EQ(poly_mul(kQ, c.b, c.a), c.prod);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenseQBinary,
    ::testing::Values(BinCase{"untrimmed_zero", P({1}), P({0, 0, 0}), P({1}), P({1}), {}},
                      BinCase{"empty_factor", P({1, 2}), {}, P({1, 2}), P({1, 2}), {}},
                      BinCase{"x_times_x", P({0, 1}), P({0, 1}), P({0, 2}), {}, P({0, 0, 1})},
                      BinCase{"padded_times_const", P({1, 0, 0}), P({2}), P({3}), P({-1}), P({2})},
                      // The top coefficients cancel: the sum loses two degrees.
                      BinCase{"cancelling_top", P({1, 1, 1}), P({0, -1, -1}), P({1}), P({1, 2, 2}),
                              P({0, -1, -2, -2, -1})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DenseQ, ScaleByZeroAndUntrimmed) {
  EXPECT_TRUE(poly_scale(kQ, P({1, 2}), mpq_class(0)).empty());
  EXPECT_TRUE(poly_scale(kQ, QPoly{}, mpq_class(3)).empty());
  EXPECT_EQ(poly_scale(kQ, P({1, 2, 0}), mpq_class(1, 2)), PQ({"1/2", "1"}));
}

struct DivCase {
  const char* name;
  QPoly a, b, quo, rem;
};

class DenseQDivrem : public ::testing::TestWithParam<DivCase> {};

TEST_P(DenseQDivrem, QuotientAndRemainder) {
  const DivCase& c = GetParam();
  auto [q, r] = poly_divrem(kQ, c.a, c.b);
  EXPECT_EQ(q, c.quo);
  EXPECT_EQ(r, c.rem);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DenseQDivrem,
    ::testing::Values(
        DivCase{"lower_degree_dividend", P({1, 2, 0}), P({0, 0, 1}), {}, P({1, 2})},
        DivCase{"by_constant", P({2, 4, 6}), P({4}), PQ({"1/2", "1", "3/2"}), {}},
        DivCase{"zero_dividend", {}, P({1, 1}), {}, {}},
        DivCase{"untrimmed_divisor", P({0, 1, 1}), P({1, 1, 0}), P({0, 1}), {}},
        // The divisor is not made monic: the quotient carries 1/2.
        DivCase{"non_monic_divisor", P({-1, 0, 1}), P({2, 2}), PQ({"-1/2", "1/2"}), {}},
        DivCase{"with_remainder", P({1, 0, 0, 1}), P({1, 0, 1}), P({0, 1}), P({1, -1})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DenseQ, DivisionByZeroStops) {
  expect_fatal([] { (void)poly_divrem(kQ, P({1, 1}), P({0, 0})); }, "polynomial division by zero");
  expect_fatal([] { (void)poly_divrem(kQ, P({1, 1}), QPoly{}); }, "polynomial division by zero");
}

TEST(DenseQ, ExtGcdDegenerateArguments) {
  {
    auto [g, s, t] = poly_ext_gcd(kQ, QPoly{}, P({0}));
    EXPECT_TRUE(g.empty());
    EXPECT_EQ(s, P({1}));
    EXPECT_TRUE(t.empty());
  }
  {
    auto [g, s, t] = poly_ext_gcd(kQ, P({2, 4}), QPoly{});
    EXPECT_EQ(g, PQ({"1/2", "1"}));
    EXPECT_EQ(s, PQ({"1/4"}));
    EXPECT_TRUE(t.empty());
  }
  {
    auto [g, s, t] = poly_ext_gcd(kQ, QPoly{}, P({3, 0, 3}));
    EXPECT_EQ(g, P({1, 0, 1}));
    EXPECT_TRUE(s.empty());
    EXPECT_EQ(t, PQ({"1/3"}));
  }
}

// Bézout identity and a monic gcd on seeded random pairs that share a known factor.
TEST(DenseQ, ExtGcdBezoutOnRandomPairs) {
  std::mt19937_64 rng(25);
  std::uniform_int_distribution<int> coef(-5, 5), deg(0, 4);
  auto rnd = [&] {
    QPoly p(deg(rng) + 1);
    for (auto& c : p) c = coef(rng);
    return p;
  };
  for (int round = 0; round < 40; ++round) {
    const QPoly common = poly_mul(kQ, rnd(), P({1, 1}));
    const QPoly a = poly_mul(kQ, rnd(), common), b = poly_mul(kQ, rnd(), common);
    auto [g, s, t] = poly_ext_gcd(kQ, a, b);
    EXPECT_EQ(poly_add(kQ, poly_mul(kQ, s, a), poly_mul(kQ, t, b)), g);
    if (a.empty() && b.empty()) continue;
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.back(), 1);
    EXPECT_TRUE(poly_divrem(kQ, a, g).second.empty());
    EXPECT_TRUE(poly_divrem(kQ, b, g).second.empty());
    EXPECT_TRUE(poly_divrem(kQ, g, common).second.empty()) << "round " << round;
  }
}

TEST(DenseQ, InverseMod) {
  const QPoly x2p1 = P({1, 0, 1});
  EXPECT_EQ(poly_inverse_mod(kQ, P({0, 1}), x2p1), P({0, -1}));
  EXPECT_EQ(poly_inverse_mod(kQ, P({2}), x2p1), PQ({"1/2"}));
  // Reduced below the modulus degree: (x^3)^-1 = x mod x^2 + 1.
  EXPECT_EQ(poly_inverse_mod(kQ, P({0, 0, 0, 1}), x2p1), P({0, 1}));
  EXPECT_FALSE(poly_inverse_mod(kQ, P({1, 1}), P({-1, 0, 1})));
  EXPECT_FALSE(poly_inverse_mod(kQ, QPoly{}, x2p1));
  // Every remainder modulo a unit is zero, the zero polynomial included.
  EXPECT_EQ(poly_inverse_mod(kQ, P({1, 2, 3}), P({5})), QPoly{});
  EXPECT_EQ(poly_inverse_mod(kQ, QPoly{}, P({5})), QPoly{});
}

}  // namespace over_q

// --- RatFn --------------------------------------------------------------------------------

struct MakeCase {
  const char* name;
  QPoly num, den, want_num, want_den;
};

class RatFnMake : public ::testing::TestWithParam<MakeCase> {};

TEST_P(RatFnMake, NormalForm) {
  const MakeCase& c = GetParam();
  const RatFn f = RatFn::make(c.num, c.den);
  EXPECT_EQ(f.num, c.want_num);
  EXPECT_EQ(f.den, c.want_den);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RatFnMake,
    ::testing::Values(
        MakeCase{"constant_factor_out", P({2, 4}), P({2, 0, 2}), P({1, 2}), P({1, 0, 1})},
        // The common factor x - 1 goes, and the constant denominator 2 moves into the numerator.
        MakeCase{"cancel_and_fold", P({-1, 0, 1}), P({-2, 2}), PQ({"1/2", "1/2"}), P({1})},
        MakeCase{"zero_numerator", {}, P({5, 1}), {}, P({1})},
        MakeCase{"untrimmed_numerator", P({1, 0, 0}), P({1}), P({1}), P({1})},
        MakeCase{"sign_in_numerator", P({-3}), P({0, 2}), PQ({"-3/2"}), P({0, 1})},
        MakeCase{"untrimmed_denominator", P({1}), P({0, 1, 0}), P({1}), P({0, 1})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RatFn, ZeroDenominatorStops) {
  expect_fatal([] { (void)RatFn::make(P({1}), P({0})); }, "RatFn: zero denominator");
  expect_fatal([] { (void)RatFn::make({}, {}); }, "RatFn: zero denominator");
}

TEST(RatFn, ConstructorsAndRecip) {
  EXPECT_TRUE(RatFn::from_i64(0).is_zero());
  EXPECT_EQ(RatFn::from_i64(0).den, P({1}));
  EXPECT_EQ(RatFn::from_i64(-3).num, P({-3}));
  EXPECT_EQ(RatFn::from_qpoly(P({0, 2, 0})).num, P({0, 2}));
  EXPECT_EQ(RatFn::from_rational(mpq_class(0)), RatFn{});
  EXPECT_FALSE(RatFn::recip(RatFn{}));
  const auto r = RatFn::recip(R(P({-2}), P({1, 1})));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->num, PQ({"-1/2", "-1/2"}));
  EXPECT_EQ(r->den, P({1}));
  // 1/(x/2) = 2/x: the new denominator is made monic again.
  const auto s = RatFn::recip(R(P({0, 1}), P({2})));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->num, P({2}));
  EXPECT_EQ(s->den, P({0, 1}));
}

TEST(RatFn, Derivative) {
  const RatFn d = RatFn::derivative(R(P({1}), P({0, 1})));
  EXPECT_EQ(d.num, P({-1}));
  EXPECT_EQ(d.den, P({0, 0, 1}));
  EXPECT_TRUE(RatFn::derivative(RatFn::from_i64(7)).is_zero());
  EXPECT_TRUE(RatFn::derivative(RatFn{}).is_zero());
  // (x/(x + 1))' = 1/(x + 1)^2, reduced.
  const RatFn e = RatFn::derivative(R(P({0, 1}), P({1, 1})));
  EXPECT_EQ(e, R(P({1}), P({1, 2, 1})));
}

TEST(RatFn, FieldIdentities) {
  const std::vector<RatFn> vals = {R(P({1}), P({0, 1})), R(P({-1, 0, 1}), P({2, 3})),
                                   R(PQ({"1/3", "2"}), P({1, 0, 1})), RatFn::from_i64(-5)};
  for (const RatFn& a : vals) {
    EXPECT_TRUE(RatFn::sub(a, a).is_zero());
    EXPECT_EQ(RatFn::sub(a, a).den, P({1}));
    EXPECT_EQ(RatFn::mul(a, *RatFn::recip(a)), RatFn::from_i64(1));
    for (const RatFn& b : vals) {
      EXPECT_EQ(RatFn::add(a, b), RatFn::add(b, a));
      EXPECT_EQ(RatFn::sub(RatFn::add(a, b), b), a);
      // Leibniz rule: the derivative is a derivation on Q(x).
      EXPECT_EQ(
          RatFn::derivative(RatFn::mul(a, b)),
          RatFn::add(RatFn::mul(RatFn::derivative(a), b), RatFn::mul(a, RatFn::derivative(b))));
    }
  }
  // 2/(2x) and 1/x share one normal form.
  EXPECT_EQ(R(P({2}), P({0, 2})), R(P({1}), P({0, 1})));
  EXPECT_NE(R(P({1}), P({0, 1})), R(P({-1}), P({0, 1})));
}

// --- the generic routines over Q(x) -------------------------------------------------------

TEST(DenseRatFn, DivremAndInverseOverQx) {
  const RatFn x = RatFn::from_qpoly(P({0, 1}));
  const RatFn one = RatFn::from_i64(1);
  // (y^2 - x) ÷ (x·y + 1) over Q(x).
  const RatFnPoly a = {RatFn::neg(x), RatFn{}, one};
  const RatFnPoly b = {one, x};
  auto [q, r] = ratfnpoly_divrem(a, b);
  EXPECT_EQ(ratfnpoly_add(ratfnpoly_mul(q, b), r), a);
  EXPECT_LT(ratfnpoly_degree(r), ratfnpoly_degree(b));
  EXPECT_EQ(q, (RatFnPoly{R(P({-1}), P({0, 0, 1})), R(P({1}), P({0, 1}))}));

  auto [g, s, t] = ratfnpoly_ext_gcd(a, b);
  EXPECT_EQ(g, RatFnPoly{one});
  EXPECT_EQ(ratfnpoly_add(ratfnpoly_mul(s, a), ratfnpoly_mul(t, b)), g);
  // y·y = x mod y^2 - x, so y^-1 = y/x.
  const auto inv = poly_inverse_mod(RatFnField{}, RatFnPoly{RatFn{}, one}, a);
  ASSERT_TRUE(inv);
  EXPECT_EQ(*inv, (RatFnPoly{RatFn{}, R(P({1}), P({0, 1}))}));
  EXPECT_EQ(ratfnpoly_trim({one, RatFn{}, RatFn{}}), RatFnPoly{one});
  EXPECT_EQ(ratfnpoly_scale(b, RatFn{}), RatFnPoly{});
  EXPECT_EQ(ratfnpoly_sub(b, b), RatFnPoly{});
}

}  // namespace
}  // namespace corvenna::integrate::risch
