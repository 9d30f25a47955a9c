#include "core/integrate/risch/tower_field.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"

namespace corvenna::integrate::risch {
using field::poly_add;
using field::QPoly;
using field::RatFn;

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
  const TExpr a = te({rc(1), kX}, {rc(-1), rc(1)});                     // (1 + x·t)/(t − 1)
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
                                           Tower{"LogOfX", TowerKind::Log, rf(xp({1}), xp({0, 1}))},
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
  const TExpr b = te({kX, rc(1)}, {rc(1), rc(1)});                // (t + x)/(t + 1)
  const TExprPoly a{TExpr::generator(), TExpr::from_i64(2), b};   // b·y² + 2y + t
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

// ---- Risch differential equation in the tower

struct RdeCase {
  const char* name;
  Tower tower;
  TExpr f, g;
  std::optional<TExpr> want;  // absent: no solution of the ansatz shape
  bool bounded = false;
};

const RatFn kOverX = rf(xp({1}), xp({0, 1}));
const Tower kExpX{"ExpOfX", TowerKind::Exp, rc(1)};
const Tower kLogX{"LogOfX", TowerKind::Log, kOverX};
const TExpr kT = TExpr::generator();

TExpr tpow(std::size_t j) { return TExpr::monomial(j, 0, q(1)); }

std::optional<TExpr> solve(const RdeCase& c) {
  const bool exp = c.tower.kind == TowerKind::Exp;
  if (c.bounded)
    return exp ? solve_tower_rde_exp_bounded(c.tower.datum, c.f, c.g)
               : solve_tower_rde_log_bounded(c.tower.datum, c.f, c.g);
  return exp ? solve_tower_rde_exp_unbounded(c.tower.datum, c.f, c.g)
             : solve_tower_rde_log_unbounded(c.tower.datum, c.f, c.g);
}

class TowerRde : public ::testing::TestWithParam<RdeCase> {};

TEST_P(TowerRde, SolvesAndSatisfiesTheEquation) {
  const RdeCase& c = GetParam();
  const std::optional<TExpr> y = solve(c);
  ASSERT_EQ(y.has_value(), c.want.has_value());
  if (!y) return;
  EXPECT_EQ(*y, *c.want);
  EXPECT_EQ(TExpr::add(derive(c.tower, *y), TExpr::mul(c.f, *y)), c.g);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TowerRde,
    ::testing::Values(
        RdeCase{"ZeroRightSide", kExpX, tc(kX), TExpr{}, TExpr{}},
        RdeCase{"PrimeEqualsOne", kExpX, TExpr{}, TExpr::from_i64(1), tc(kX)},
        // y′ + y = t in t = eˣ: y = t/2.
        RdeCase{"HalfT", kExpX, TExpr::from_i64(1), kT, TExpr::monomial(1, 0, q(1, 2))},
        // y′ = 4t⁴ has the solution t⁴, outside the ansatz (t-degree ≤ 3).
        RdeCase{"TDegreeFourIsOutside", kExpX, TExpr{}, TExpr::mul(TExpr::from_i64(4), tpow(4)),
                std::nullopt},
        // y = 1/(x·t) needs the candidate denominator x²·t of g.
        RdeCase{"DenominatorFromG", kExpX, TExpr{},
                te({rf(xp({-1, -1}), xp({0, 0, 1}))}, {RatFn{}, rc(1)}),
                te({kOverX}, {RatFn{}, rc(1)})},
        // y = x^7/7 passes w = 5 but not the bound 6 + 0 + 2 from g = x⁶.
        RdeCase{"XDegreeSevenUnbounded", kExpX, TExpr{}, tc(rf(xp({0, 0, 0, 0, 0, 0, 1}))),
                std::nullopt},
        RdeCase{"XDegreeSevenBounded", kExpX, TExpr{}, tc(rf(xp({0, 0, 0, 0, 0, 0, 1}))),
                tc(rf(xp({0, 0, 0, 0, 0, 0, 0, q(1, 7)}))), true},
        // t = log x: y′ = 1/x gives t; y′ + y/x = 2t + 1 gives x·t; y′ = 2t/x gives t².
        RdeCase{"LogPrime", kLogX, TExpr{}, tc(kOverX), kT},
        RdeCase{"LogWithF", kLogX, tc(kOverX), te({rc(1), rc(2)}), te({RatFn{}, kX}), true},
        RdeCase{"LogSquare", kLogX, TExpr{}, te({RatFn{}, rf(xp({2}), xp({0, 1}))}), tpow(2)},
        // y = x⁵·t³, the ansatz's last unknown: y′ = (5x⁴ + 3x⁵)·t³.
        RdeCase{"LastAnsatzUnknown", kExpX, TExpr{},
                TExpr::add(TExpr::monomial(3, 4, q(5)), TExpr::monomial(3, 5, q(3))),
                TExpr::monomial(3, 5, q(1))},
        // y′ − y = −x: x + 1 + c·t for every c; the unknown of t has no pivot (D(t) − t = 0), so
        // c = 0, and the solution is found before the columns of t are reached.
        RdeCase{"HomogeneousSolutionLeftOut", kExpX, TExpr::from_i64(-1),
                tc(rf(xp({0, -1}))), tc(rf(xp({1, 1})))},
        // y′ − y = x·t: y = (x²/2)·t + c·t, c = 0.
        RdeCase{"PastTheHomogeneousColumn", kExpX, TExpr::from_i64(-1), te({RatFn{}, kX}),
                te({RatFn{}, rf(xp({0, 0, q(1, 2)}))})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TowerRde, BoundsAndLimits) {
  EXPECT_EQ(tower_rde_degree_bound(TExpr{}, TExpr{}, -1), 2u);
  EXPECT_EQ(tower_rde_degree_bound(TExpr{}, TExpr{}, 3), 5u);
  // The largest x-degree among all numerators and denominators: (x³ t)/(x + 1) → 3.
  EXPECT_EQ(tower_rde_degree_bound(te({RatFn{}, rf(xp({0, 0, 0, 1}), xp({1, 1}))}), kT, 0), 5u);
  for (auto [bound, w] : std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>>{
           {0, 5}, {5, 5}, {6, 6}, {48, 48}, {100, 48}, {std::nullopt, 5}})
    EXPECT_EQ(tower_rde_x_degree_limit(bound), w);
}

TEST(TowerRde, DenominatorCandidates) {
  // Polynomials in t and x: the single candidate 1.
  EXPECT_EQ(tower_rde_denominator_candidates(te({kX, rc(1)}), te({rc(2)})),
            std::vector<TExpr>{TExpr::from_i64(1)});
  // G = 1, F = t: [1, 1, F, F, 1, F, F²] with adjacent repeats gone.
  const TExpr f = *TExpr::recip(kT);
  EXPECT_EQ(tower_rde_denominator_candidates(f, TExpr::from_i64(3)),
            (std::vector<TExpr>{TExpr::from_i64(1), kT, TExpr::from_i64(1), kT, tpow(2)}));
}

TEST(TowerRde, LinearSystemClearsDenominatorsInOrder) {
  // c₀·(t/x) + c₁·1 = t: power t⁰ gives [0, 1 | 0]; power t¹, cleared by x, gives [1, 0 | 0] for
  // x⁰ and [0, 0 | 1] for x¹.
  const std::vector<TExpr> images{te({RatFn{}, kOverX}), TExpr::from_i64(1)};
  const RationalLinearSystem sys = tower_rde_linear_system(images, kT);
  using Row = std::vector<mpq_class>;
  EXPECT_EQ(sys.rows, (std::vector<Row>{{0, 1}, {1, 0}, {0, 0}}));
  EXPECT_EQ(sys.rhs, (Row{0, 0, 1}));
}

TEST(TowerRde, GaussJordan) {
  using Row = std::vector<mpq_class>;
  EXPECT_EQ(*solve_rational_linear_system({}, 3), (Row{0, 0, 0}));
  EXPECT_FALSE(solve_rational_linear_system({{{0, 0}}, {1}}, 2).has_value());
  EXPECT_EQ(*solve_rational_linear_system({{{1, 1}}, {2}}, 2), (Row{2, 0}));
  // Column 1 is twice column 0, so it stays free (0); a consistent repeated row is harmless.
  EXPECT_EQ(*solve_rational_linear_system({{{0, 0, 2}, {1, 2, 1}, {2, 4, 2}}, {4, 3, 6}}, 3),
            (Row{1, 0, 2}));
  EXPECT_FALSE(solve_rational_linear_system({{{1, 2}, {2, 4}}, {1, 3}}, 2).has_value());
  EXPECT_EQ(fatal_text([] {
              (void)solve_rational_linear_system({{{1}}, {1}}, 2);
            }),
            "rational linear system: every row has one entry per unknown");
}

// ---- coupled equation in a radical extension

TEST(RadicalCoeffs, ProductsDerivativesPadding) {
  const TExpr x = tc(kX), one = TExpr::from_i64(1), zero;
  const TExprList y{zero, one}, y2{zero, zero, one};
  EXPECT_EQ(radical_coeffs_mul(x, 2, y, y), (TExprList{x, zero}));
  EXPECT_EQ(radical_coeffs_mul(x, 2, {one}, {TExpr::from_i64(2)}),
            (TExprList{TExpr::from_i64(2), zero}));
  EXPECT_EQ(radical_coeffs_mul(x, 3, y, y2), (TExprList{x, zero, zero}));
  EXPECT_EQ(radical_coeffs_mul(x, 3, y2, y2), (TExprList{zero, x, zero}));
  EXPECT_EQ(radical_coeffs_mul(x, 2, {}, y), (TExprList{zero, zero}));
  // y′ = y/(2x) for y² = x.
  EXPECT_EQ(*radical_coeffs_derivative_exp(rc(1), x, 2, y),
            (TExprList{zero, tc(rf(xp({1}), xp({0, 2})))}));
  EXPECT_FALSE(radical_coeffs_derivative_log(kOverX, zero, 2, y).has_value());
  EXPECT_EQ(texprs_padded(3, {x, one}), (TExprList{x, one, zero}));
  EXPECT_EQ(texprs_padded(3, {x, one, x, one}), (TExprList{x, one, x}));
}

struct CoupledCase {
  const char* name;
  Tower tower;
  std::size_t n;
  TExpr b;
  TExprList f, want;  // g is built from want: g = want′ + f·want
};

std::optional<TExprList> solve_coupled(const Tower& tw, std::size_t n, const TExpr& b,
                                       const TExprList& f, const TExprList& g) {
  return tw.kind == TowerKind::Exp ? solve_radical_rde_coupled_exp(tw.datum, n, b, f, g)
                                   : solve_radical_rde_coupled_log(tw.datum, n, b, f, g);
}

// Y′ + F·Y in E, straight from the definitions: D(v_k·y^k) = (v_k′ + (k/n)·(b′/b)·v_k)·y^k, and
// the product folded with yⁿ = b.
TExprList apply_coupled(const Tower& tw, std::size_t n, const TExpr& b, const TExprList& f,
                        const TExprList& y) {
  const TExpr bp = TExpr::mul(derive(tw, b), *TExpr::recip(b));
  TExprList prod(2 * n);
  for (std::size_t i = 0; i < std::min(n, f.size()); ++i)
    for (std::size_t j = 0; j < y.size(); ++j)
      prod[i + j] = TExpr::add(prod[i + j], TExpr::mul(f[i], y[j]));
  TExprList out(n);
  for (std::size_t k = 0; k < 2 * n; ++k) {
    const TExpr term = k < n ? prod[k] : TExpr::mul(prod[k], b);
    out[k % n] = TExpr::add(out[k % n], term);
  }
  for (std::size_t k = 0; k < y.size(); ++k) {
    const TExpr ratio = tc(RatFn::from_rational(q(static_cast<long>(k), static_cast<long>(n))));
    out[k] =
        TExpr::add(out[k], TExpr::add(derive(tw, y[k]), TExpr::mul(TExpr::mul(ratio, bp), y[k])));
  }
  return out;
}

class CoupledRde : public ::testing::TestWithParam<CoupledCase> {};

TEST_P(CoupledRde, RecoversTheSolution) {
  const CoupledCase& c = GetParam();
  const TExprList g = apply_coupled(c.tower, c.n, c.b, c.f, c.want);
  const std::optional<TExprList> y = solve_coupled(c.tower, c.n, c.b, c.f, g);
  ASSERT_TRUE(y.has_value());
  EXPECT_EQ(*y, texprs_padded(c.n, c.want));
  EXPECT_EQ(apply_coupled(c.tower, c.n, c.b, c.f, *y), g);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoupledRde,
    ::testing::Values(
        // t = eˣ, y = √x, F = y: Y = t.
        CoupledCase{"ExpSqrtX", kExpX, 2, tc(kX), {TExpr{}, TExpr::from_i64(1)}, {kT, TExpr{}}},
        // An entry of F past n is dropped: the same equation.
        CoupledCase{"FLongerThanN",
                    kExpX,
                    2,
                    tc(kX),
                    {TExpr{}, TExpr::from_i64(1), TExpr::from_i64(5)},
                    {kT}},
        // t = log x, y = √t, F = y: Y = x·y.
        CoupledCase{"LogSqrtT", kLogX, 2, kT, {TExpr{}, TExpr::from_i64(1)}, {TExpr{}, tc(kX)}},
        // y³ = x, F = y²: Y = x + y.
        CoupledCase{"CubeRoot",
                    kExpX,
                    3,
                    tc(kX),
                    {TExpr{}, TExpr{}, TExpr::from_i64(1)},
                    {tc(kX), TExpr::from_i64(1), TExpr{}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CoupledRde, DegenerateInputs) {
  const TExprList f{TExpr{}, TExpr::from_i64(1)}, g{kT, kT};
  EXPECT_FALSE(solve_radical_rde_coupled_exp(rc(1), 1, tc(kX), f, g).has_value());
  EXPECT_FALSE(solve_radical_rde_coupled_exp(rc(1), 2, TExpr{}, f, g).has_value());
  // G = 0: n zeros.
  EXPECT_EQ(*solve_radical_rde_coupled_log(kOverX, 3, tc(kX), f, {}), TExprList(3));
  // A radical degree whose ansatz would pass the dense size limit answers absent at once.
  EXPECT_FALSE(solve_radical_rde_coupled_exp(rc(1), std::size_t{1} << 40, tc(kX), f, g));
  EXPECT_FALSE(solve_radical_rde_coupled_exp(rc(1), 100, tc(kX), f, g));
}

}  // namespace
}  // namespace corvenna::integrate::risch
