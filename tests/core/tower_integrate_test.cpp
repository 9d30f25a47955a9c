#include "core/integrate/risch/tower_integrate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/integrate/risch/radical_field.hpp"
#include "core/integrate/risch/radical_subst.hpp"
#include "core/integrate/risch/radical_tower.hpp"
#include "core/integrate/risch/tower_convert.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::risch {
using field::QPoly;
using field::RatFn;

namespace {

class TowerTest : public integrate::testutil::ExprTest {
 protected:
  // The text with constant exponents folded to Integer/Rational nodes (as the pool's users build
  // them; the parser leaves 1/2 as a product) and cbrt(...) as the call, which it does not know
  // (the tests use no EllipticK).
  ExprId parse(const std::string& text) {
    std::string t = text;
    for (std::size_t at = 0; (at = t.find("cbrt(", at)) != std::string::npos; at += 10)
      t.replace(at, 4, "EllipticK");
    return fold(ExprTest::parse(t));
  }
  ExprId fold(ExprId e) {
    const kernel::ExprNode& n = pool.node(e);
    if (const kernel::Pow* p = n.as<kernel::Pow>()) {
      const ExprId base = fold(p->base);
      if (std::optional<mpq_class> q = poly::fold_rational(p->exp, pool))
        return pool.pow(base, poly::rational_to_expr(*q, pool));
      return pool.pow(base, fold(p->exp));
    }
    kernel::IdVec args;
    if (const kernel::Add* a = n.as<kernel::Add>()) {
      for (ExprId c : a->args) args.push_back(fold(c));
      std::sort(args.begin(), args.end());
      return pool.add(std::move(args));
    }
    if (const kernel::Mul* m = n.as<kernel::Mul>()) {
      for (ExprId c : m->args) args.push_back(fold(c));
      return pool.mul(std::move(args));
    }
    if (const kernel::Func* f = n.as<kernel::Func>()) {
      for (ExprId c : f->args) args.push_back(fold(c));
      return pool.func(f->name == "EllipticK" ? std::string("cbrt") : f->name, std::move(args));
    }
    return e;
  }
  ExprId simp(ExprId e) { return simplify::simplify(e, pool).value; }
  ExprId simp(const std::string& text) { return simp(parse(text)); }
  RatFn rf(QPoly num, QPoly den = {mpq_class(1)}) { return RatFn::make(num, den); }
  TExpr constant(RatFn c) { return TExpr::from_ratfn(std::move(c)); }

  // F′ = f in doubles at points the strategies' own check does not use.
  void expect_antiderivative(ExprId F, ExprId f) {
    auto d = calculus::diff(pool, F, x);
    ASSERT_TRUE(d) << plain(F);
    const ExprId dF = simp(d->value);
    int compared = 0;
    for (double p : {0.8, 1.7, 2.9, 3.3}) {
      const std::optional<double> a = eval_f64_at(dF, x, p, pool);
      const std::optional<double> b = eval_f64_at(f, x, p, pool);
      ASSERT_TRUE(a && b) << plain(dF);
      if (!std::isfinite(*a) || !std::isfinite(*b)) continue;
      EXPECT_NEAR(*a, *b, (std::abs(*b) + 1) * 1e-8) << plain(F) << " at " << p;
      ++compared;
    }
    EXPECT_GE(compared, 2) << plain(F);
  }

  ExprId ex = parse("exp(x)");
  ExprId lx = parse("log(x)");
};

// ---- conversions -------------------------------------------------------------------------------

TEST_F(TowerTest, TExprFromExprReadsTheTowerFieldOnly) {
  auto a = texpr_from_expr(parse("exp(x)*x + 1"), x, ex, pool);
  ASSERT_TRUE(a);
  const TExpr want =
      TExpr::make({RatFn::from_i64(1), rf({mpq_class(0), mpq_class(1)})}, {RatFn::from_i64(1)});
  EXPECT_EQ(*a, want);
  auto inv_sq = texpr_from_expr(parse("x^(-2)"), x, ex, pool);
  ASSERT_TRUE(inv_sq);
  EXPECT_EQ(*inv_sq, constant(rf({mpq_class(1)}, {mpq_class(0), mpq_class(0), mpq_class(1)})));
  EXPECT_EQ(texpr_from_expr(parse("exp(2*x)"), x, ex, pool), std::nullopt);
  EXPECT_EQ(texpr_from_expr(pool.float_(0.5, 53), x, ex, pool), std::nullopt);
  EXPECT_EQ(texpr_from_expr(parse("x^(1/2)"), x, ex, pool), std::nullopt);
  EXPECT_EQ(texpr_from_expr(parse("(x*exp(x))^(-1)*(0*exp(x))^(-1)"), x, ex, pool), std::nullopt);
}

TEST_F(TowerTest, TExprToExprRoundTripsAndBuildsTheLinearPower) {
  for (const char* text : {"exp(x)*x + 1", "(exp(x)^2 + x)/(x^2*exp(x) - 3)", "5/7", "x^(-3)"}) {
    auto a = texpr_from_expr(parse(text), x, ex, pool);
    ASSERT_TRUE(a) << text;
    const ExprId back = texpr_to_expr(*a, x, ex, pool);
    EXPECT_EQ(texpr_from_expr(back, x, ex, pool), a) << text << " -> " << plain(back);
  }
  EXPECT_EQ(texpr_to_expr(TExpr::generator(), x, ex, pool),
            pool.mul({pool.integer_i64(1), pool.pow(ex, pool.integer_i64(1))}));
  EXPECT_EQ(texpr_to_expr(TExpr{}, x, ex, pool), pool.integer_i64(0));
}

TEST_F(TowerTest, NumDenKeepsWhatItBuilds) {
  auto [n, d] = expr_num_den(parse("a/b + c/d"), pool);
  EXPECT_EQ(simp(n), simp("a*d + b*c"));
  EXPECT_EQ(simp(d), simp("b*d"));
  auto [n2, d2] = expr_num_den(parse("(x + 1)^(-3)"), pool);
  EXPECT_EQ(simp(n2), pool.integer_i64(1));
  EXPECT_EQ(simp(d2), simp("(x + 1)^3"));
  auto [n3, d3] = expr_num_den(parse("exp(1/x)"), pool);  // not entered
  EXPECT_EQ(n3, parse("exp(1/x)"));
  EXPECT_EQ(d3, pool.integer_i64(1));
}

TEST_F(TowerTest, CoefficientsInSymbolByTaylorAtZero) {
  const ExprId z = parse("z");
  const std::vector<ExprId> c = coefficients_in_symbol(parse("3*z^2 + 2*z + 1"), z, 4, pool);
  ASSERT_EQ(c.size(), 5u);
  const ExprId want[] = {pool.integer_i64(1), pool.integer_i64(2), pool.integer_i64(3),
                         pool.integer_i64(0), pool.integer_i64(0)};
  for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(c[k], want[k]) << k << ": " << plain(c[k]);
  // 13! is past 32 bits.
  const std::vector<ExprId> c13 = coefficients_in_symbol(parse("x*z^13"), z, 13, pool);
  ASSERT_EQ(c13.size(), 14u);
  EXPECT_EQ(c13[13], x);
}

// ---- radical-extension elements ----------------------------------------------------------------

class RadicalFieldTest : public TowerTest {
 protected:
  ExprId b = parse("1 + exp(x)");
  TExpr bt = *texpr_from_expr(b, x, ex, pool);
  std::optional<RadElem> read(const std::string& text, std::uint64_t n) {
    auto field = radical_ext_field(RatFn::from_i64(1), bt, n);
    EXPECT_TRUE(field);
    return radext_from_expr_exp(parse(text), n, b, *field, x, ex, pool);
  }
  RadElem y_power(std::uint64_t k) {
    RadElem v(k + 1);
    v[k] = TExpr::from_i64(1);
    return v;
  }
};

TEST_F(RadicalFieldTest, RationalPowersOfTheRadicandAreMultiplesOfPowersOfY) {
  EXPECT_EQ(read("(1 + exp(x))^(3/2)", 2), (RadElem{TExpr{}, bt}));
  EXPECT_EQ(read("(1 + exp(x))^(-1/2)", 2), (RadElem{TExpr{}, *TExpr::recip(bt)}));
  EXPECT_EQ(read("(1 + exp(x))^(1/4)", 2), std::nullopt);
  EXPECT_EQ(read("cbrt(1 + exp(x))", 2), std::nullopt);
  EXPECT_EQ(read("cbrt(1 + exp(x))", 6), y_power(2));
  EXPECT_EQ(read("sqrt(1 + exp(x))", 6), y_power(3));
  EXPECT_EQ(read("x^(1/2)*(1 + exp(x))^(1/2)", 2), std::nullopt);
  EXPECT_EQ(read("(1 + exp(x))^(1/2) + exp(x)*x", 2),
            (RadElem{*texpr_from_expr(parse("exp(x)*x"), x, ex, pool), TExpr::from_i64(1)}));
  EXPECT_EQ(read("(1 + exp(x))^2", 2), RadElem{TExpr::mul(bt, bt)});
}

TEST_F(RadicalFieldTest, ZeroToANegativePowerIsNotAnElement) {
  auto field = radical_ext_field(RatFn::from_i64(1), bt, 2);
  ASSERT_TRUE(field);
  EXPECT_EQ(radext_pow_exp(*field, RadElem{}, -1), std::nullopt);
  EXPECT_EQ(radext_pow_exp(*field, RadElem{}, 0), RadElem{TExpr::from_i64(1)});
  EXPECT_EQ(radext_pow_log(*field, RadElem{}, 3), RadElem{});
  EXPECT_EQ(texpr_pow(TExpr{}, -2), std::nullopt);
  EXPECT_EQ(texpr_pow(TExpr{}, 0), TExpr::from_i64(1));
  EXPECT_EQ(read("(0*exp(x))^(-1)", 2), std::nullopt);
  // y·y⁻¹ = 1
  auto inv = radext_pow_exp(*field, radext_y(), -1);
  ASSERT_TRUE(inv);
  EXPECT_EQ(radext_mul_exp(*field, *inv, radext_y()), RadElem{TExpr::from_i64(1)});
}

// Exponents and degrees straight from the input once cost a multiplication per unit.
TEST_F(RadicalFieldTest, HugePowersAndDegreesAreNotRepresentable) {
  auto field = radical_ext_field(RatFn::from_i64(1), bt, 2);
  ASSERT_TRUE(field);
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(radext_pow_exp(*field, radext_y(), huge), std::nullopt);
  EXPECT_EQ(radext_pow_exp(*field, radext_y(), std::numeric_limits<std::int64_t>::min()),
            std::nullopt);
  EXPECT_EQ(texpr_pow(bt, huge), std::nullopt);
  EXPECT_EQ(texpr_pow(constant(RatFn::from_i64(2)), huge), std::nullopt);
  EXPECT_EQ(read("(1 + exp(x))^9223372036854775807", 2), std::nullopt);
  // Units keep their size.
  EXPECT_EQ(texpr_pow(TExpr::from_i64(-1), huge), TExpr::from_i64(-1));
  EXPECT_EQ(radext_pow_exp(*field, RadElem{TExpr::from_i64(-1)}, huge - 1),
            RadElem{TExpr::from_i64(1)});
  EXPECT_EQ(radical_ext_field(RatFn::from_i64(1), bt, 1000000000), std::nullopt);
  const ExprId f = parse("exp(x)*(1 + exp(x))^(1/1000000000)");
  EXPECT_FALSE(risch_radical_over_transcendental(f, x, pool).applies());
  // Squaring gives what repeated multiplication gives.
  RadElem acc = RadElem{TExpr::from_i64(1)};
  const RadElem v{TExpr::from_i64(1), bt};
  for (int k = 0; k < 7; ++k) acc = radext_mul_exp(*field, acc, v);
  EXPECT_EQ(radext_pow_exp(*field, v, 7), acc);
}

// ---- radical detection -------------------------------------------------------------------------

TEST_F(TowerTest, SingleRadicalOverTower) {
  auto r =
      single_radical_over_tower(parse("exp(x)*(1 + exp(x))^(-1/2) + (1 + exp(x))^(3/2)"), x, pool);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->n, 2u);
  EXPECT_EQ(r->base, parse("1 + exp(x)"));
  auto c = single_radical_over_tower(parse("x*cbrt(log(x))"), x, pool);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->n, 3u);
  for (const char* none : {"(1 + exp(x))^(1/2) + (1 + exp(x))^(1/3)", "sqrt(exp(x)) + sqrt(log(x))",
                           "x^(1/2)", "sin((1 + exp(x))^(1/2))", "exp(x)", "sqrt(2)*exp(x)"})
    EXPECT_EQ(single_radical_over_tower(parse(none), x, pool), std::nullopt) << none;
}

// ---- the numeric check -------------------------------------------------------------------------

TEST_F(TowerTest, EvaluatorValues) {
  auto l = tower_eval_f64_at(lx, x, 0.55, pool);
  ASSERT_TRUE(l);
  EXPECT_LT(*l, 0.0);
  auto s = tower_eval_f64_at(parse("sqrt(x - 3)"), x, 0.55, pool);
  ASSERT_TRUE(s);
  EXPECT_TRUE(std::isnan(*s));
  EXPECT_EQ(tower_eval_f64_at(parse("sin(x)"), x, 0.55, pool), std::nullopt);
}

TEST_F(TowerTest, CheckRejectsDerivativesWithoutValue) {
  EXPECT_FALSE(tower_check_antiderivative(parse("-cos(x)"), parse("sin(x)"), x, pool));
  EXPECT_TRUE(tower_check_antiderivative(parse("exp(x)*x"), parse("exp(x)*(x + 1)"), x, pool));
  EXPECT_FALSE(tower_check_antiderivative(parse("exp(x)*x"), parse("exp(x)*x"), x, pool));
}

// Under √(eˣ − 10) all three first points are NaN; a check counting them as passes accepted any
// candidate, 0 included.
TEST_F(TowerTest, CheckNeedsTwoFinitePoints) {
  const ExprId f = parse("exp(x)*(exp(x) - 10)^(1/2)");
  EXPECT_FALSE(tower_check_antiderivative(pool.integer_i64(0), f, x, pool));
  EXPECT_TRUE(tower_check_antiderivative(parse("2/3*(exp(x) - 10)^(3/2)"), f, x, pool));
  // Finite at one point only (3.6411 of the nine): not enough.
  const ExprId g = parse("exp(x)*(exp(x) - 30)^(1/2)");
  EXPECT_FALSE(tower_check_antiderivative(parse("2/3*(exp(x) - 30)^(3/2)"), g, x, pool));
}

// ---- radical over a transcendental tower -------------------------------------------------------

TEST_F(TowerTest, RadicalOverExpOfOnePlusExp) {
  const ExprId f = parse("exp(x)*(1 + exp(x))^(-1/2)");
  StrategyOutcome r = risch_radical_over_transcendental(f, x, pool);
  ASSERT_NE(r.result(), nullptr);
  EXPECT_EQ(r.result()->value, simp("2*(1 + exp(x))^(1/2)")) << plain(r.result()->value);
  ASSERT_EQ(r.result()->steps.size(), 1u);
  EXPECT_EQ(r.result()->steps[0].rule, "risch_radical_over_transcendental");
  EXPECT_EQ(r.result()->steps[0].before, f);
  EXPECT_EQ(r.result()->steps[0].after, r.result()->value);
}

TEST_F(TowerTest, RadicalOverTranscendentalAnswers) {
  for (const char* text : {
           "exp(x)*(1 + exp(x))^(1/2)",
           "(1 + exp(x))^(-1/2)*exp(x) + x",        // a_0 through the driver
           "exp(x)^2*(exp(x) + 3)^(-1/2)",          // a solution with t in it
           "(log(x))^(1/2)/x",                      // over a logarithm
           "1/2*(log(x))^(-1/2) + (log(x))^(1/2)",  // x·√log x
           "exp(x)*cbrt(exp(x) - 1)",               // a cube root
       }) {
    const ExprId f = parse(text);
    StrategyOutcome r = risch_radical_over_transcendental(f, x, pool);
    ASSERT_NE(r.result(), nullptr) << text << (r.error() ? r.error()->message() : "");
    expect_antiderivative(r.result()->value, f);
  }
}

TEST_F(TowerTest, RadicalOverTranscendentalDeclines) {
  for (const char* text : {
           "(1 + exp(x))^(1/2) + (1 + exp(x))^(1/3)",  // two radicals
           "(exp(x) + log(x))^(1/2)",                  // two generators under the radical
           "exp(x)*(1 + exp(1/x))^(1/2)",              // a non-polynomial argument
           "exp(x)*(1 + exp(x) + x^(1/2))^(1/2)",      // a radical in the radicand
           "x^(1/2)*(1 + exp(x))^(1/2)",               // not in the extension
           "sin(x) + exp(x)*(1 + exp(x))^(1/2)",       // a_0 out of reach
       })
    EXPECT_FALSE(risch_radical_over_transcendental(parse(text), x, pool).applies()) << text;
}

TEST_F(TowerTest, ResidueCriterionPassesOnElementaryIntegrands) {
  // exp(x)/√(1 + exp(x)): R = z² up to a constant; also with big coefficients.
  for (const char* b_text : {"1 + exp(x)", "1000000000000 + 999999999999*exp(x)"}) {
    const ExprId b = parse(b_text);
    const TExpr bt = *texpr_from_expr(b, x, ex, pool);
    const TExpr a1 = TExpr::mul(TExpr::generator(), *TExpr::recip(bt));
    const TExpr a[] = {TExpr{}, a1};
    EXPECT_FALSE(radical_tower_log_part(a, bt, ex, 2, x, pool)) << b_text;
  }
}

// p(x)·y/(t − c) with yⁿ = b(t), t = eˣ: at t = c the residues are p(x)·ω·b(c)^(1/n)/c (ω an n-th
// root of unity, D(t − c) = t), constant exactly when p is. The criterion must prove the integral
// non-elementary for every non-constant p and for no constant one.
TEST_F(TowerTest, ResidueCriterionFollowsTheResidues) {
  const TExpr t = TExpr::generator();
  struct Case {
    const char* b;
    std::uint64_t n;
    std::int64_t c;
    QPoly p;
    bool non_elementary;
  };
  const QPoly one{mpq_class(1)}, three{mpq_class(3)}, xq{mpq_class(0), mpq_class(1)};
  const QPoly x_plus_one{mpq_class(1), mpq_class(1)};
  const QPoly x_squared{mpq_class(0), mpq_class(0), mpq_class(1)};
  for (const Case& k : std::vector<Case>{
           {"1 + exp(x)", 2, 1, one, false},
           {"1 + exp(x)", 2, 1, xq, true},
           {"exp(x) + 3", 2, 1, three, false},
           {"exp(x) + 3", 2, 1, x_plus_one, true},
           {"1 + exp(x)", 2, 2, x_squared, true},
           {"1 + exp(x)", 2, 2, three, false},
           {"exp(x) + 7", 3, 1, xq, true},
           {"exp(x) + 7", 3, 1, one, false},
       }) {
    const TExpr bt = *texpr_from_expr(parse(k.b), x, ex, pool);
    const TExpr pole = TExpr::sub(t, TExpr::from_i64(k.c));
    std::vector<TExpr> a(k.n);
    a[1] = TExpr::mul(TExpr::from_ratfn(RatFn::from_qpoly(k.p)), *TExpr::recip(pole));
    EXPECT_EQ(radical_tower_log_part(a, bt, ex, k.n, x, pool), k.non_elementary)
        << k.b << ", n = " << k.n << ", c = " << k.c << ", p of degree " << k.p.degree();
  }
}

// The residues of x·√(1 + eˣ)/(eˣ − 1) at eˣ = 1 are ±√2·x, not constant: R = z² − 2x². Without
// the factor x they are constant and the integral is elementary.
TEST_F(TowerTest, ResidueCriterionProvesNonElementary) {
  StrategyOutcome r =
      risch_radical_over_transcendental(parse("x*(1 + exp(x))^(1/2)/(exp(x) - 1)"), x, pool);
  ASSERT_NE(r.error(), nullptr);
  EXPECT_EQ(r.error()->kind, IntegrationError::Kind::NonElementary);
  EXPECT_EQ(r.error()->text.rfind("radical-over-transcendental integrand fails the residue "
                                  "criterion (",
                                  0),
            0u);
  EXPECT_NE(r.error()->text.find("): R ∤ κ(R) in K[z], so no elementary antiderivative exists"),
            std::string::npos);
  const ExprId g = parse("(1 + exp(x))^(1/2)/(exp(x) - 1)");
  StrategyOutcome e = risch_radical_over_transcendental(g, x, pool);
  EXPECT_EQ(e.error(), nullptr);
  if (e.result() != nullptr) expect_antiderivative(e.result()->value, g);
}

// ---- exponential times a radical over a tower --------------------------------------------------

TEST_F(TowerTest, ExpTimesRadicalOverLog) {
  const ExprId f = parse("exp(x)*log(x)^(1/2) + exp(x)*log(x)^(-1/2)/(2*x)");
  StrategyOutcome r = try_exp_times_radical_over_tower(f, x, pool);
  ASSERT_NE(r.result(), nullptr);
  EXPECT_EQ(r.result()->value, simp("exp(x)*log(x)^(1/2)")) << plain(r.result()->value);
  ASSERT_EQ(r.result()->steps.size(), 1u);
  EXPECT_EQ(r.result()->steps[0].rule, "risch_exp_times_radical_over_tower");
  EXPECT_EQ(r.result()->steps[0].before, f);
}

TEST_F(TowerTest, ExpTimesRadicalOverExp) {
  // d/dx exp(x²)·√(1 + eˣ) = exp(x²)·(2x·√(1 + eˣ) + eˣ/(2√(1 + eˣ)))
  const ExprId f = parse("exp(x^2)*(2*x*(1 + exp(x))^(1/2) + exp(x)*(1 + exp(x))^(-1/2)/2)");
  StrategyOutcome r = try_exp_times_radical_over_tower(f, x, pool);
  ASSERT_NE(r.result(), nullptr);
  expect_antiderivative(r.result()->value, f);
}

TEST_F(TowerTest, ExpTimesRadicalDeclines) {
  for (const char* text : {
           "exp(x)*(1 + exp(x))^(1/2)",           // only the radicand's generator
           "exp(x)*exp(x^2)*log(x)^(1/2)",        // two candidates
           "exp(x)*exp(1/x)*log(x)^(1/2)",        // exp(1/x) stays in the cofactor
           "exp(x)*log(x)^(1/2) + log(x)^(1/2)",  // not a multiple of exp(x)
       })
    EXPECT_FALSE(try_exp_times_radical_over_tower(parse(text), x, pool).applies()) << text;
}

// ---- the driver --------------------------------------------------------------------------------

TEST_F(TowerTest, DriverRoutesToTheStrategiesFirst) {
  const ExprId f = parse("exp(x)*(1 + exp(x))^(-1/2)");
  auto r = tower_integrate(f, x, pool);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->value, simp("2*(1 + exp(x))^(1/2)"));
  ASSERT_FALSE(r->steps.empty());
  EXPECT_EQ(r->steps[0].rule, "risch_radical_over_transcendental");
  auto g = tower_integrate(parse("exp(x)*log(x)^(1/2) + exp(x)*log(x)^(-1/2)/(2*x)"), x, pool);
  ASSERT_TRUE(g) << g.error().message();
  EXPECT_EQ(g->steps[0].rule, "risch_exp_times_radical_over_tower");
}

TEST_F(TowerTest, DriverRischCases) {
  for (const char* text : {
           "exp(exp(x))*exp(x)",  // the top generator is exp(exp(x))
           "2*x*exp(x^2)",
           "log(x)^2",
           "log(x)/x",
       }) {
    const ExprId f = parse(text);
    auto r = tower_integrate(f, x, pool);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    expect_antiderivative(r->value, f);
  }
}

// A sum with exp(x²) and log(x) that the exponential case gives up on, done term by term (x by
// the rule table).
TEST_F(TowerTest, MixedSumsSplitIntoTerms) {
  const ExprId f = simp(parse("exp(x^2)*2*x + log(x)^2 + x"));
  auto r = tower_integrate(f, x, pool);
  ASSERT_TRUE(r) << r.error().message();
  expect_antiderivative(r->value, f);
  auto p = tower_integrate(parse("exp(exp(x) + x)*log(x)*x"), x, pool);
  ASSERT_FALSE(p);
  // A product is not split: the exponential case's failure becomes the generators message.
  EXPECT_EQ(p.error().text,
            R"m(Risch: generators ["log(x)", "exp((x + exp(x)))", "exp(x)"] involve )m"
            "interactions not yet supported (see Bronstein, Symbolic Integration "
            "I, 2nd ed. (2005), sections 5.8–5.9 and chapter 8)");
}

TEST_F(TowerTest, DriverWithoutGeneratorsNamesNone) {
  auto r = tower_integrate(x, x, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IntegrationError::Kind::NotImplemented);
  EXPECT_EQ(
      r.error().text.rfind("Risch: generators [] involve interactions not yet supported (", 0), 0u)
      << r.error().text;
}

TEST_F(TowerTest, NonElementaryExpPassesThrough) {
  auto r = tower_integrate(parse("exp(x^2)"), x, pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IntegrationError::Kind::NonElementary) << r.error().message();
}

}  // namespace
}  // namespace corvenna::integrate::risch
