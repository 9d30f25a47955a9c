#include "core/integrate/algebraic/hermite_curve.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using field::QPoly;
using field::RatFn;
using risch::AlgElem;
using risch::AlgField;
using namespace risch::testutil;

const RatFn kZero{};

// f = g′ + h recomputed here, and every denominator of h squarefree.
void expect_sound(const AlgField& L, const CurveHermiteReduction& r, const AlgElem& f) {
  EXPECT_TRUE(
      risch::alg_field_eq(risch::alg_field_add(L, risch::alg_field_derivative(L, r.g), r.h), f));
  for (const RatFn& c : r.h)
    EXPECT_LT(field::qpoly_gcd(c.den, field::qpoly_derivative(c.den)).degree(), 1);
}

TEST(HermiteReduceOnCurve, PolesOfOrderTwoAndMore) {
  struct Case {
    std::uint64_t n;
    QPoly p;
    AlgIntegrand f;
    AlgElem g, h;
  };
  const std::vector<Case> cases{
      // 1/(x − 1)² on y² = x + 5: V = x − 1, B = −1.
      {2, P({5, 1}), {R(P({1}), P({1, -2, 1}))}, {R(P({-1}), P({-1, 1})), kZero}, {kZero, kZero}},
      // y/x² on y² = x + 1: the new denominator x(x + 1) has x²'s degree, so the loop stops.
      {2,
       P({1, 1}),
       {kZero, R(P({1}), P({0, 0, 1}))},
       {kZero, R(P({-1}), P({0, 1}))},
       {kZero, R(P({1}), P({0, 2, 2}))}},
      // y/x² on y² = x: the pole lies at a branch point and is removed exactly (−2y/x)′.
      {2,
       P({0, 1}),
       {kZero, R(P({1}), P({0, 0, 1}))},
       {kZero, R(P({-2}), P({0, 1}))},
       {kZero, kZero}},
      // A zero coordinate stays zero, also in g.
      {2,
       P({1, 1}),
       {kZero, R(P({3}), P({-1, 1}))},
       {kZero, kZero},
       {kZero, R(P({3}), P({-1, 1}))}},
  };
  for (const auto& c : cases) {
    const auto r = hermite_reduce_on_curve(c.n, c.p, c.f);
    ASSERT_TRUE(r) << c.p.size();
    EXPECT_EQ(r->g, c.g);
    EXPECT_EQ(r->h, c.h);
    expect_sound(*risch::alg_field_for_radical(c.n, c.p), *r, c.f);
  }
}

TEST(HermiteReduceOnCurve, ExactDerivativeInTheCubicBasis) {
  // y³ = x²(x − 1), basis 1, y, y²/x: f = (y/(x − 3)³ + y²/(x(x + 2)²))′ reduces to h = 0.
  const QPoly p = P({0, 0, -1, 1});
  const AlgField L = *risch::alg_field_for_radical(3, p);
  const AlgElem g0{kZero, R(P({1}), P({-27, 27, -9, 1})), R(P({1}), P({0, 4, 4, 1}))};
  const AlgElem f = risch::alg_field_derivative(L, g0);
  const auto r = hermite_reduce_on_curve(3, p, f);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->g, g0);
  EXPECT_EQ(r->h, (AlgElem{kZero, kZero, kZero}));
  expect_sound(L, *r, f);
}

TEST(HermiteReduceOnCurve, AbsentAnswers) {
  EXPECT_FALSE(hermite_reduce_on_curve(1, P({0, 1}), {R(P({1}), P({0, 0, 1}))}));
  // y/x³ on y² = x + 1: the step leaves x²(x + 1), still repeated, and stops.
  EXPECT_FALSE(hermite_reduce_on_curve(2, P({1, 1}), {kZero, R(P({1}), P({0, 0, 0, 1}))}));
  // (y²/x)′ = e_2·y²/x: simple in the basis, but its y² coefficient has x² below it.
  const QPoly cusp = P({0, 0, -1, 1});
  const AlgField L = *risch::alg_field_for_radical(3, cusp);
  EXPECT_FALSE(hermite_reduce_on_curve(
      3, cusp, risch::alg_field_derivative(L, {kZero, kZero, R(P({1}), P({0, 1}))})));
  // A coefficient of y² on a curve of degree 2 is never reduced: the check fails.
  EXPECT_FALSE(hermite_reduce_on_curve(2, P({1, 1}), {kZero, kZero, R(P({1}))}));
}

TEST(HermiteQpoly, RemainderPowerAndBasisDivision) {
  EXPECT_EQ(hermite_qpoly_rem(P({1, 0, 0, 1}), P({1, 1})), QPoly{});
  EXPECT_EQ(hermite_qpoly_rem(P({0, 0, 1, 0}), {}), P({0, 0, 1}));
  EXPECT_EQ(hermite_qpoly_rem(P({0, 0, 1}), P({1, 2})), PQ({"1/4"}));
  EXPECT_EQ(field::qpoly_pow(P({3, 1}), 0), P({1}));
  EXPECT_EQ(field::qpoly_pow(P({1, 1}), 2), P({1, 2, 1}));
  EXPECT_FALSE(field::qpoly_pow(P({1, 1}), 1u << 20));  // past the dense cap

  const std::vector<RatFn> a{R(P({2, 2}), P({3})), R(P({0, 1}))};
  const std::vector<QPoly> d{P({1}), P({0, 1}), P({1, 1})};
  EXPECT_EQ(divide_by_basis_denominators(a, d, 0),
            (std::vector<RatFn>{R(P({2, 2}), P({3})), R(P({1}))}));
  EXPECT_EQ(divide_by_basis_denominators(a, d, 1),
            (std::vector<RatFn>{R(P({2, 2}), P({0, 3})), R(P({0, 1}), P({1, 1}))}));
  EXPECT_TRUE(divide_by_basis_denominators({}, d, 0).empty());
  expect_fatal([&] { (void)divide_by_basis_denominators(a, d, 2); },
               "divide_by_basis_denominators: offset past the denominators");
}

// ---- general curves -----------------------------------------------------------------------------

TEST(HermiteReduceOnCurveVh, StepsAAndB) {
  const std::vector<QPoly> F{P({0, -1}), {}, P({1})};  // y² = x: basis 1, y; Δ = 4x
  const AlgField L = AlgField::make(F);
  struct Case {
    AlgElem f, g, h;
  };
  const AlgElem y_over_x_minus_1{kZero, R(P({1}), P({-1, 1}))};
  const AlgElem y_over_x{kZero, R(P({1}), P({0, 1}))};
  const std::vector<Case> cases{
      // Squarefree denominators: nothing to do.
      {{kZero, R(P({1}), P({1, 1}))}, {}, {kZero, R(P({1}), P({1, 1}))}},
      // V = x − 1 is prime to Δ: step A.
      {risch::alg_field_derivative(L, y_over_x_minus_1), y_over_x_minus_1, {}},
      // V = x meets Δ: step B.
      {{kZero, R(P({-1}), P({0, 0, 2}))}, y_over_x, {}},
  };
  for (const auto& c : cases) {
    const auto r = hermite_reduce_on_curve_vh(F, c.f);
    ASSERT_TRUE(r);
    EXPECT_TRUE(risch::alg_field_eq(r->g, c.g));
    EXPECT_TRUE(risch::alg_field_eq(r->h, c.h));
    expect_sound(L, *r, c.f);
  }
  EXPECT_FALSE(hermite_reduce_on_curve_vh({P({0, -1}), P({1})}, {R(P({1}), P({0, 0, 1}))}));
}

TEST(HermiteReduceOnCurveVh, NodeWithANonPowerBasis) {
  // y² = x²(x + 1), entered with an untrimmed top coefficient: the van Hoeij basis 1, y/x.
  const std::vector<QPoly> F{P({0, 0, -1, -1}), {}, P({1, 0})};
  const AlgField L = AlgField::make(F);
  const AlgElem g0{R(P({1}), P({-2, 1})), R(P({1}), P({0, 0, 0, 1}))};  // 1/(x − 2) + y/x³
  const AlgElem f = risch::alg_field_derivative(L, g0);
  const auto r = hermite_reduce_on_curve_vh(F, f);
  ASSERT_TRUE(r);
  EXPECT_TRUE(risch::alg_field_eq(r->h, {}));
  expect_sound(L, *r, f);
}

TEST(BasisCoords, SingularBasisAndRoundTrip) {
  const AlgField L = AlgField::make({P({0, 0, -1, -1}), {}, P({1})});
  const IntegralBasis B{{R(P({1}))}, {kZero, R(P({1}), P({0, 1}))}};
  const AlgElem t{R(P({1}), P({1, 1})), R(P({3}))};  // 1/(x + 1) + 3y = 1/(x + 1)·w_0 + 3x·w_1
  const auto c = basis_coords(B, 2, t);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (std::vector<RatFn>{R(P({1}), P({1, 1})), R(P({0, 3}))}));
  EXPECT_TRUE(risch::alg_field_eq(basis_element_from_coords(B, *c, L, 2), t));
  EXPECT_EQ(basis_denominator_degree(B, 2, t), 1u);
  const IntegralBasis singular{{R(P({1}))}, {R(P({0, 1}))}};
  EXPECT_FALSE(basis_coords(singular, 2, t));
  // Singular but consistent (t has no y part): the coordinates are not unique, so none.
  EXPECT_FALSE(basis_coords(singular, 2, AlgElem{R(P({1}), P({1, 1}))}));
  EXPECT_EQ(basis_denominator_degree(singular, 2, t), 0u);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
