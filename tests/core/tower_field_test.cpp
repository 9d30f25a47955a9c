#include "core/integrate/risch/tower_field.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::risch {
namespace {

// ---- fixtures: small builders for Q(x) and Q(x)(t)

mpq_class q(long n, long d = 1) { return mpq_class(n, d); }

// A polynomial in x from its coefficients, lowest first.
QPoly xp(std::initializer_list<mpq_class> c) { return QPoly(c); }

RatFn rf(QPoly num, QPoly den = {q(1)}) { return RatFn::make(std::move(num), std::move(den)); }
RatFn rc(long n, long d = 1) { return RatFn::from_rational(q(n, d)); }
const RatFn kX = rf(xp({0, 1}));

// num/den as polynomials in t with RatFn coefficients.
TExpr te(RatFnPoly num, RatFnPoly den = {RatFn::from_i64(1)}) {
  return TExpr::make(std::move(num), std::move(den));
}
TExpr tc(const RatFn& c) { return TExpr::from_ratfn(c); }

std::string fatal_text(auto&& f) {
  try {
    f();
  } catch (const FatalError& e) {
    return e.what();
  }
  return "no stop";
}

// ---- TExpr normal form

TEST(TExpr, MakeNormalises) {
  // A zero numerator drops whatever denominator it had.
  const TExpr z = te({RatFn{}, RatFn{}}, {kX, rc(3)});
  EXPECT_TRUE(z.num.empty());
  ASSERT_EQ(z.den.size(), 1u);
  EXPECT_EQ(z.den[0], rc(1));
  // c/e for constants in t is the constant c/e.
  const TExpr ce = te({kX}, {rf(xp({1, 1}))});
  EXPECT_EQ(ce.num, (RatFnPoly{rf(xp({0, 1}), xp({1, 1}))}));
  EXPECT_EQ(ce.den, (RatFnPoly{rc(1)}));
  // t/t is one; (t² − 1)/(2x·t − 2x) is (t + 1)/(2x) with a monic denominator.
  EXPECT_EQ(te({RatFn{}, rc(1)}, {RatFn{}, rc(1)}), TExpr::from_i64(1));
  const TExpr r = te({rc(-1), RatFn{}, rc(1)}, {rf(xp({0, -2})), rf(xp({0, 2}))});
  EXPECT_EQ(r.num, (RatFnPoly{rf(xp({1}), xp({0, 2})), rf(xp({1}), xp({0, 2}))}));
  EXPECT_EQ(r.den, (RatFnPoly{rc(1)}));
  // A common factor of positive degree goes, and the leading coefficient of den becomes 1.
  const TExpr s = te({rc(0), kX}, {rc(0), rc(3), kX});  // x·t / (x·t² + 3t)
  EXPECT_EQ(s.num, (RatFnPoly{rc(1)}));
  EXPECT_EQ(s.den, (RatFnPoly{rf(xp({3}), xp({0, 1})), rc(1)}));
}

TEST(TExpr, ZeroDenominatorStops) {
  EXPECT_EQ(fatal_text([] { (void)te({rc(1)}, {RatFn{}, RatFn{}}); }), "TExpr: zero denominator");
  EXPECT_EQ(fatal_text([] { (void)te({}, {}); }), "TExpr: zero denominator");
}

TEST(TExpr, ConstructorsAndEquality) {
  EXPECT_EQ(TExpr::generator().num, (RatFnPoly{RatFn{}, rc(1)}));
  EXPECT_EQ(TExpr::monomial(0, 0, q(1)), TExpr::from_i64(1));
  EXPECT_EQ(TExpr::monomial(2, 1, q(3)), te({RatFn{}, RatFn{}, rf(xp({0, 3}))}));
  const TExpr a = te({rc(1), kX}, {rc(2), rc(1)});
  const TExpr copy = a;
  EXPECT_TRUE(TExpr::eq(a, copy));
  EXPECT_FALSE(TExpr::eq(a, te({rc(1), RatFn::neg(kX)}, {rc(2), rc(1)})));
  // An exponent no ansatz can ask for is a caller's bug, stopped before anything is allocated.
  EXPECT_EQ(fatal_text([] { (void)TExpr::monomial(std::uint64_t{1} << 62, 0, q(1)); }),
            "TExpr::monomial: exponent past the dense degree limit");
}

TEST(TExpr, FieldAxiomsOnSamples) {
  const TExpr a = te({rc(1), kX}, {rc(-1), rc(1)});             // (1 + x·t)/(t − 1)
  const TExpr b = te({RatFn{}, rf(xp({1}), xp({0, 1}))}, {kX, rc(2)});  // (t/x)/(2t + x)
  const TExpr c = tc(rf(xp({1, 1}), xp({0, 0, 1})));
  EXPECT_EQ(TExpr::sub(TExpr::add(a, b), b), a);
  EXPECT_EQ(TExpr::mul(a, TExpr::add(b, c)), TExpr::add(TExpr::mul(a, b), TExpr::mul(a, c)));
  EXPECT_EQ(TExpr::mul(a, *TExpr::recip(a)), TExpr::from_i64(1));
  EXPECT_EQ(*TExpr::recip(*TExpr::recip(b)), b);
  EXPECT_FALSE(TExpr::recip(TExpr{}).has_value());
  EXPECT_TRUE(TExpr::add(a, TExpr::neg(a)).is_zero());
}

TEST(TExpr, CommonDenominator) {
  // ((x·t + 1)/x²)/(t − 1) → x²·t − x².
  const TExpr t = te({rf(xp({1}), xp({0, 0, 1})), rf(xp({1}), xp({0, 1}))}, {rc(-1), rc(1)});
  const TExpr cd = TExpr::common_denominator(t);
  EXPECT_EQ(cd.num, (RatFnPoly{rf(xp({0, 0, -1})), rf(xp({0, 0, 1}))}));
  EXPECT_EQ(cd.den, (RatFnPoly{rc(1)}));
  EXPECT_EQ(TExpr::common_denominator(TExpr::generator()), TExpr::from_i64(1));
}

TEST(TExpr, LeastCommonMultiples) {
  EXPECT_EQ(qpoly_lcm({}, xp({1, 1})), xp({1, 1}));
  EXPECT_EQ(qpoly_lcm(xp({0, 0, 1}), xp({0, 1, 1})), xp({0, 0, 1, 1}));
  EXPECT_EQ(ratfnpoly_lcm({rc(-1), rc(1)}, {}), (RatFnPoly{rc(-1), rc(1)}));
  // lcm(t² − 1, t + 1) = t² − 1
  EXPECT_EQ(ratfnpoly_lcm({rc(-1), RatFn{}, rc(1)}, {rc(1), rc(1)}),
            (RatFnPoly{rc(-1), RatFn{}, rc(1)}));
}

// ---- derivations

struct Tower {
  const char* name;
  TowerKind kind;
  RatFn datum;
};

TExpr derive(const Tower& tw, const TExpr& t) {
  return tw.kind == TowerKind::Exp ? TExpr::derivative_exp(tw.datum, t)
                                   : TExpr::derivative_log(tw.datum, t);
}

class TowerDerivation : public ::testing::TestWithParam<Tower> {};

TEST_P(TowerDerivation, GeneratorConstantsAndLeibniz) {
  const Tower& tw = GetParam();
  const TExpr t = TExpr::generator();
  const TExpr dt = derive(tw, t);
  if (tw.kind == TowerKind::Exp) {
    EXPECT_EQ(dt, TExpr::mul(tc(tw.datum), t));
  } else {
    EXPECT_EQ(dt, tc(tw.datum));
  }
  const RatFn c = rf(xp({1, 0, 1}), xp({2, 1}));
  EXPECT_EQ(derive(tw, tc(c)), tc(RatFn::derivative(c)));

  // Leibniz and the quotient rule on elements with t in numerator and denominator.
  const TExpr a = te({rc(1), kX}, {rc(-1), rc(1)});
  const TExpr b = te({kX, RatFn{}, rc(3)}, {rf(xp({1, 1})), rc(1)});
  EXPECT_EQ(derive(tw, TExpr::mul(a, b)),
            TExpr::add(TExpr::mul(derive(tw, a), b), TExpr::mul(a, derive(tw, b))));
  EXPECT_EQ(derive(tw, TExpr::add(a, b)), TExpr::add(derive(tw, a), derive(tw, b)));
  const TExpr inv_a = *TExpr::recip(a);
  EXPECT_EQ(derive(tw, inv_a), TExpr::neg(TExpr::mul(derive(tw, a), TExpr::mul(inv_a, inv_a))));

  const auto ld = tw.kind == TowerKind::Exp ? TExpr::logarithmic_derivative_exp(tw.datum, b)
                                            : TExpr::logarithmic_derivative_log(tw.datum, b);
  ASSERT_TRUE(ld.has_value());
  EXPECT_EQ(*ld, TExpr::mul(derive(tw, b), *TExpr::recip(b)));
  EXPECT_FALSE(TExpr::logarithmic_derivative<TowerKind::Exp>(tw.datum, TExpr{}).has_value());
  EXPECT_FALSE(TExpr::logarithmic_derivative<TowerKind::Log>(tw.datum, TExpr{}).has_value());
}

TEST_P(TowerDerivation, PolynomialDegreeNeverRises) {
  const Tower& tw = GetParam();
  const TExpr p = te({kX, rc(2), rf(xp({1, 1}))});  // (x + 1)·t² + 2t + x
  const TExpr dp = derive(tw, p);
  ASSERT_EQ(dp.den.size(), 1u);
  EXPECT_LE(dp.num.size(), p.num.size());
  // With a constant leading coefficient the logarithmic derivation drops the degree.
  const TExpr m = te({kX, rc(2), rc(5)});
  EXPECT_EQ(derive(tw, m).num.size(), tw.kind == TowerKind::Log ? 2u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TowerDerivation,
                         ::testing::Values(Tower{"ExpOfX", TowerKind::Exp, rc(1)},
                                           Tower{"ExpOfXSquared", TowerKind::Exp, rf(xp({0, 2}))},
                                           Tower{"LogOfX", TowerKind::Log,
                                                 rf(xp({1}), xp({0, 1}))},
                                           Tower{"LogOfXPlus1", TowerKind::Log,
                                                 rf(xp({1}), xp({1, 1}))}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TExpr, CoefficientDerivatives) {
  // exp, η′ = 2: [x, x] → [1, 1 + 2x]; log, u′/u = 1/x: [x, x] → [1 + 1, 1] trimmed.
  EXPECT_EQ(texpr_coeffs_derivative_exp({kX, kX}, rc(2)), (RatFnPoly{rc(1), rf(xp({1, 2}))}));
  EXPECT_EQ(texpr_coeffs_derivative_log({kX, kX}, rf(xp({1}), xp({0, 1}))),
            (RatFnPoly{rc(2), rc(1)}));
  EXPECT_TRUE(texpr_coeffs_derivative_log({rc(4), rc(0)}, rc(1)).empty());
}

// ---- the tower field as a coefficient field

TEST(TExprPoly, ExpAndLogInstancesAgree) {
  const TExpr b = te({kX, rc(1)}, {rc(1), rc(1)});  // (t + x)/(t + 1)
  const TExprPoly a{TExpr::generator(), TExpr::from_i64(2), b};  // b·y² + 2y + t
  const TExprPoly m{TExpr::neg(b), TExpr{}, TExpr::from_i64(1)};  // y² − b
  const auto [qe, re] = texprpoly_divrem_exp(a, m);
  const auto [ql, rl] = texprpoly_divrem_log(a, m);
  EXPECT_EQ(qe, ql);
  EXPECT_EQ(re, rl);
  EXPECT_EQ(texprpoly_sub_exp(a, poly_add(TExprExpField{}, texprpoly_mul_exp(qe, m), re)),
            TExprPoly{});
  EXPECT_EQ(texprpoly_scale_exp(a, b), texprpoly_scale_log(a, b));
  EXPECT_EQ(texprpoly_mul_log(a, m), texprpoly_mul_exp(a, m));

  const TExprPoly y{TExpr{}, TExpr::from_i64(1)};
  const auto inv = texprpoly_inverse_mod_exp(y, m);
  ASSERT_TRUE(inv.has_value());
  EXPECT_EQ(*inv, *texprpoly_inverse_mod_log(y, m));
  EXPECT_EQ(texprpoly_divrem_exp(texprpoly_mul_exp(y, *inv), m).second,
            TExprPoly{TExpr::from_i64(1)});
  // y² − b has no inverse modulo itself.
  EXPECT_FALSE(texprpoly_inverse_mod_log(m, m).has_value());
}

}  // namespace
}  // namespace corvenna::integrate::risch
