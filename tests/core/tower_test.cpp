/*
 * Pins down how expressions in x yield exp and log generators, pass or fail the two tower shape
 * tests, and are read as polynomials in one generator. Trees are parsed from text, or built node
 * by node through the pool where the exact layout matters. Many checks compare node ids, which
 * works because equal trees in one pool share an id; others compare simplified text or sampled
 * values. Coefficient lists run from power 0 upwards and stay unsimplified, so sums such as 0 + 1
 * are expected as they stand. An optional without a value means the expression lacks the requested
 * form.
 */
#include "core/integrate/risch/tower.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/jit/eval_f64.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

class TowerTest : public integrate::testutil::ExprTest {
 protected:
  // Coefficients come back as raw sums such as 0 + 5, so tests that care only about the value
  // compare the simplified text instead of the id.
  std::string simplified(ExprId e) { return plain(simplify::simplify(e, pool).value); }

  ExprId zero = pool.integer_i64(0);
  ExprId one = pool.integer_i64(1);
};

// ---- generators --------------------------------------------------------------------------------

TEST_F(TowerTest, GeneratorsInPreOrderOncePerNode) {
  // The same node also sits inside outer; the expected lists rely on both parses giving one id for
  // exp(x).
  const ExprId inner = parse("exp(x)");
  const ExprId outer = parse("exp(exp(x))");
  // Pre-order puts the enclosing exp(exp(x)) before the exp(x) in its argument.
  EXPECT_EQ(tower_generators(outer, x, pool),
            (std::vector<TowerGenerator>{{GeneratorKind::Exp, inner, outer},
                                         {GeneratorKind::Exp, x, inner}}));
  EXPECT_EQ(tower_generators(parse("exp(x) + 2*exp(x)"), x, pool),
            (std::vector<TowerGenerator>{{GeneratorKind::Exp, x, inner}}));
  // log(2) has a constant argument: walked into, not recorded.
  EXPECT_EQ(tower_generators(parse("log(2)*exp(x)"), x, pool),
            (std::vector<TowerGenerator>{{GeneratorKind::Exp, x, inner}}));
  const ExprId lg = parse("log(x + 1)");
  // sin is no generator itself but has one argument, so the walk goes through it and still finds
  // exp(x).
  EXPECT_EQ(tower_generators(parse("sin(exp(x))^2 + x*log(x + 1)"), x, pool),
            (std::vector<TowerGenerator>{{GeneratorKind::Exp, x, inner},
                                         {GeneratorKind::Log, parse("x + 1"), lg}}));
  // Nothing here depends on x.
  EXPECT_TRUE(tower_generators(parse("exp(log(2)*exp(y))"), x, pool).empty());
}

TEST_F(TowerTest, GeneratorsSkipOtherAritiesAndExtendTheList) {
  // f takes two arguments, so the walk does not enter it and the exp(x) inside is not recorded.
  const ExprId inner = parse("exp(x)");
  EXPECT_TRUE(tower_generators(pool.func("f", {inner, x}), x, pool).empty());
  // A dependence found only below a two-argument function still counts for the call above it.
  const ExprId outer = pool.func("exp", {pool.func("f", {inner, x})});
  EXPECT_EQ(tower_generators(outer, x, pool),
            (std::vector<TowerGenerator>{{GeneratorKind::Exp, pool.func("f", {inner, x}), outer}}));
  // The list already holds exp(x). Collecting from log(x) + exp(x) must append log(x) alone, so
  // the duplicate check covers entries from earlier calls too.
  std::vector<TowerGenerator> list{{GeneratorKind::Exp, x, inner}};
  collect_tower_generators(parse("log(x) + exp(x)"), x, pool, list);
  EXPECT_EQ(list, (std::vector<TowerGenerator>{{GeneratorKind::Exp, x, inner},
                                               {GeneratorKind::Log, x, parse("log(x)")}}));
}

TEST_F(TowerTest, DeepNestingDoesNotRecurse) {
  ExprId e = x;
  // Each pass wraps the previous node once more, giving 200000 distinct exp nodes. A walk with one
  // stack frame per level could exhaust the stack here, so both the collector and the shape test
  // are run on this depth.
  for (int i = 0; i < 200000; ++i) e = pool.func("exp", {e});
  EXPECT_EQ(tower_generators(e, x, pool).size(), 200000u);
  EXPECT_TRUE(is_exp_tower_candidate(pool.mul({x, e}), x, pool));
}

// ---- shape tests -------------------------------------------------------------------------------

struct ShapeCase {
  // One row holds the input and the answer of both predicates, so a shape accepted by one is also
  // checked against the other.
  const char* text;
  bool exp_candidate;
  bool log_candidate;
};

TEST_F(TowerTest, CandidateTable) {
  // The tests judge written form, not integrability. x*exp(x) is no exp candidate while x*exp(2*x)
  // is, and exp(x)*(x + 1)^2 differs from its expanded form. A sum qualifies through one term, as
  // x + exp(x^2) does, but sin around a candidate hides it. For log, whole positive powers above 1
  // qualify, while 1/2 and -2 do not; log(2)*x qualifies although its log is constant.
  const ShapeCase cases[] = {
      {"x*exp(x)", false, false},
      {"x*exp(2*x)", true, false},
      {"(x + 1)*exp(x)", true, false},
      {"x^2*exp(x)", true, false},
      {"exp(x)/x", true, false},
      {"exp(x)*sqrt(x)", true, false},
      {"exp(x^2)", true, false},
      {"exp(2*x + 1)", false, false},
      {"exp(x)*(x + 1)^2", false, false},
      {"exp(x)*(x^2 + 2*x + 1)", true, false},
      {"exp(2^x)", false, false},
      {"x^2*exp(2^x)", true, false},
      {"sin(exp(x^2))", false, false},
      {"x + exp(x^2)", true, false},
      {"exp(x^2)^2", true, false},
      {"2*exp(3)*x", false, false},
      {"log(x)^2", false, true},
      {"log(x)^1000", false, true},
      {"log(x)^(1/2)", false, false},
      {"log(x)^(-2)", false, false},
      {"x*log(x)", false, true},
      {"log(x)/x", false, true},
      {"log(x)", false, false},
      {"2*log(x)", false, false},
      {"log(x)*log(x + 1)", false, false},
      {"log(2)*x", false, true},
      {"x + log(x)^3", false, true},
      {"sin(log(x)^2)", false, false},
  };
  for (const ShapeCase& c : cases) {
    const ExprId e = parse(c.text);
    EXPECT_EQ(is_exp_tower_candidate(e, x, pool), c.exp_candidate) << c.text;
    EXPECT_EQ(is_log_tower_candidate(e, x, pool), c.log_candidate) << c.text;
  }
}

TEST_F(TowerTest, PolynomialDegreeTable) {
  struct Case {
    const char* text;
    // No value means either that the text is not read as a polynomial in x or that its degree does
    // not fit in 32 bits.
    std::optional<std::uint32_t> degree;
  };
  // Products add degrees, so x^3*(x + 1) gives 3 + 1 = 4, and sums take the largest. Parts free of
  // x count as degree 0, even 2^x, whose exponent alone holds x. Powers of a sum are not expanded,
  // so (x + 1)^2 has no degree. 4294967295 is the largest 32-bit value; one more factor x
  // overflows it and must give no value instead of wrapping to 0.
  const Case cases[] = {
      {"x", 1},
      {"7", 0},
      {"y", 0},
      {"2^x", 0},
      {"x^0", 0},
      {"x^(-1)", std::nullopt},
      {"x^3*(x + 1)", 4},
      {"x^2 + x^5", 5},
      {"(x + 1)^2", std::nullopt},
      {"sin(x)", std::nullopt},
      {"x^(1/2)", std::nullopt},
      {"x^4294967295", 4294967295u},
      {"x^4294967296", std::nullopt},
      {"x^4294967295*x", std::nullopt},
      {"sin(y)*x^2", 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expr_poly_degree(parse(c.text), x, pool), c.degree) << c.text;
}

TEST_F(TowerTest, DependentRadicalTable) {
  // A fractional power counts only if its base depends on x and it is not inside a function call:
  // sqrt(2)*x and sin(sqrt(x)) are both false. An outer whole power, as in (sqrt(x))^3, does not
  // hide the root.
  const std::pair<const char*, bool> cases[] = {
      {"sqrt(x)", true},     {"sqrt(2)*x", false},    {"sin(sqrt(x))", false},
      {"(sqrt(x))^3", true}, {"x^2 + x^(-1)", false},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(has_dependent_radical(parse(text), x, pool), want) << text;
  // Rational exponent nodes (the parser writes 1/3 as a quotient).
  const ExprId third = pool.rational_i64(1, 3);
  const ExprId cbrt_x1 = pool.pow(parse("x + 1"), third);
  EXPECT_TRUE(has_dependent_radical(cbrt_x1, x, pool));
  // The cube root of 2 has a constant base, so the x beside it in the sum must not make it count.
  EXPECT_FALSE(has_dependent_radical(pool.add({pool.pow(pool.integer_i64(2), third), x}), x, pool));
  const ExprId exp_cbrt = pool.mul({parse("exp(x)"), pool.pow(x, third)});
  EXPECT_TRUE(has_dependent_radical(exp_cbrt, x, pool));
  EXPECT_TRUE(is_exp_tower_candidate(exp_cbrt, x, pool));
}

// ---- coefficients in a generator ---------------------------------------------------------------

TEST_F(TowerTest, CoefficientsOfAPolynomialInTheGenerator) {
  const ExprId t = parse("log(x)");
  auto cs = generator_coefficients(parse("3*log(x)^2 + 2*log(x) + 5"), t, pool);
  ASSERT_TRUE(cs);
  ASSERT_EQ(cs->size(), 3u);
  EXPECT_EQ(simplified((*cs)[0]), "5");
  EXPECT_EQ(simplified((*cs)[1]), "2");
  EXPECT_EQ(simplified((*cs)[2]), "3");

  // Slot 0 received no term and stays the plain zero node, while slot 1 was summed up from zero
  // and is the node 0 + 1. Comparing ids fixes both layouts.
  EXPECT_EQ(generator_coefficients(t, t, pool), (std::vector<ExprId>{zero, pool.add({zero, one})}));
  const ExprId free = parse("x^2 + 1");
  auto f = generator_coefficients(free, t, pool);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, std::vector<ExprId>{pool.add({zero, free})});
  EXPECT_EQ(generator_coefficients(pool.pow(t, pool.integer_i64(3)), t, pool),
            (std::vector<ExprId>{zero, zero, zero, pool.add({zero, one})}));
  // Powers of t within one product add up; the rest of the product is the coefficient.
  auto xt3 = generator_coefficients(pool.mul({x, pool.pow(t, pool.integer_i64(2)), t}), t, pool);
  ASSERT_TRUE(xt3);
  // x*t^2*t has net power 2 + 1 = 3, so the list has four slots, 0 to 3.
  ASSERT_EQ(xt3->size(), 4u);
  EXPECT_EQ((*xt3)[3], pool.add({zero, x}));
  // A product without net power of t goes whole into coefficient 0.
  const ExprId xsin = pool.mul({x, pool.func("sin", {t})});
  auto s = generator_coefficients(xsin, t, pool);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, std::vector<ExprId>{pool.add({zero, xsin})});
}

// A factor that holds t inside a sum is a polynomial in t of its own: the product is read by
// convolution, so no coefficient keeps t.
TEST_F(TowerTest, CoefficientsOfAProductWithASumFactor) {
  const ExprId t = parse("log(x)");
  // The product is (t + (x + 1)/x)*t/(x + 2). Multiplied out, it has t^2 with coefficient 1/(x +
  // 2), t with (x + 1)/(x*(x + 2)), and no constant term.
  const ExprId f = pool.mul({pool.pow(parse("x + 2"), pool.integer_i64(-1)),
                             pool.add({t, parse("(x + 1)/x")}), t});
  auto cs = generator_coefficients(f, t, pool);
  ASSERT_TRUE(cs);
  ASSERT_EQ(cs->size(), 3u);
  const ExprId want[] = {parse("0"), parse("(x + 1)/(x*(x + 2))"), parse("1/(x + 2)")};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_FALSE(poly::expr_contains((*cs)[k], t, pool)) << plain((*cs)[k]);
    // Convolution leaves sums and products in a layout of its own, so values are compared at
    // sample points. All three points are positive and so avoid the poles at 0 and -2.
    for (double at : {0.7, 1.9, 3.3}) {
      const jit::F64Bindings env{{x, at}};
      const std::optional<double> got = jit::eval_f64((*cs)[k], env, pool);
      const std::optional<double> expected = jit::eval_f64(want[k], env, pool);
      ASSERT_TRUE(got && expected) << plain((*cs)[k]);
      EXPECT_NEAR(*got, *expected, 1e-12) << k << ": " << plain((*cs)[k]);
    }
  }
}

TEST_F(TowerTest, CoefficientsRefuseWhatIsNoPolynomialInTheGenerator) {
  const ExprId t = parse("log(x)");
  // These are negative powers, a squared sum that is not expanded, a bare function of t, a
  // fractional power, and the exponent 2^32, just past the 32-bit range.
  const ExprId not_polys[] = {
      pool.mul({x, pool.pow(t, pool.integer_i64(-1))}),
      pool.pow(t, pool.integer_i64(-2)),
      pool.pow(pool.add({t, one}), pool.integer_i64(2)),
      pool.func("sin", {t}),
      pool.pow(t, pool.rational_i64(1, 2)),
      pool.pow(t, pool.integer(mpz_class(1) << 32)),
  };
  for (ExprId e : not_polys) EXPECT_FALSE(generator_coefficients(e, t, pool)) << plain(e);
}

// A huge power of t once padded the coefficient list up to its degree, and the power sum of a
// product could overflow a signed 64-bit count; both now fail the split.
TEST_F(TowerTest, CoefficientsCapTheDegreeAndCheckPowerSums) {
  const ExprId t = parse("log(x)");
  auto at_cap = generator_coefficients(pool.pow(t, pool.integer_i64(1 << 14)), t, pool);
  ASSERT_TRUE(at_cap);
  // The cap is inclusive: t^16384 needs 16385 slots, counting power 0, and the next exponent is
  // refused.
  EXPECT_EQ(at_cap->size(), (1u << 14) + 1);
  EXPECT_FALSE(generator_coefficients(pool.pow(t, pool.integer_i64((1 << 14) + 1)), t, pool));
  EXPECT_FALSE(generator_coefficients(pool.pow(t, pool.integer_i64(4294967295)), t, pool));
  EXPECT_FALSE(
      generator_coefficients(pool.mul({x, pool.pow(t, pool.integer_i64(1 << 20))}), t, pool));
  // INT64_MAX + 1 would overflow in the first product. In the second, INT64_MIN + 1 is exactly
  // -INT64_MAX, so the sum is 0 and the product succeeds although each single power is far beyond
  // the degree cap.
  const ExprId big = pool.pow(t, pool.integer_i64(INT64_MAX));
  EXPECT_FALSE(generator_coefficients(pool.mul({x, big, t}), t, pool));
  const ExprId cancel = pool.mul({x, big, pool.pow(t, pool.integer_i64(INT64_MIN + 1))});
  EXPECT_TRUE(generator_coefficients(cancel, t, pool));  // net power 0
}

TEST_F(TowerTest, CoefficientsNestedSumsUseTheDepthBudget) {
  const ExprId t = parse("log(x)");
  // Wraps t in the given number of sums, each with a new symbol, so the nesting depth is exactly
  // the argument.
  const auto nested = [&](int sums) {
    ExprId e = t;
    for (int i = 0; i < sums; ++i)
      e = pool.add({e, pool.symbol("c" + std::to_string(i), kernel::Domain::Real)});
    return e;
  };
  // Each sum uses one level and the innermost t needs one as well: 19 sums use 20 levels and pass,
  // 20 sums would need 21.
  EXPECT_TRUE(generator_coefficients(nested(19), t, pool));
  EXPECT_FALSE(generator_coefficients(nested(20), t, pool));
  // The caller's multiplier reaches every term.
  std::vector<ExprId> cs;
  const ExprId y = parse("y");
  ASSERT_TRUE(decompose_in_generator(parse("x + log(x)"), t, pool, cs, y, 20));
  ASSERT_EQ(cs.size(), 2u);
  EXPECT_EQ(simplified(cs[0]), simplified(parse("x*y")));
  EXPECT_EQ(cs[1], pool.add({zero, y}));
  // With no budget left even the generator itself is refused, which shows that a leaf costs a
  // level too.
  EXPECT_FALSE(decompose_in_generator(t, t, pool, cs, one, 0));
}

// ---- term builders -----------------------------------------------------------------------------

TEST_F(TowerTest, ExpPowerAndTimesPower) {
  const ExprId eta = parse("x^2");
  const ExprId theta = pool.func("exp", {eta});
  EXPECT_EQ(exp_power(0, eta, theta, pool), one);
  EXPECT_EQ(exp_power(1, eta, theta, pool), theta);
  // The inverse is written as exp(-x^2), a new exp node, and not as theta^(-1). Code that matches
  // exp nodes would see a different tree if this changed.
  const ExprId inv = exp_power(-1, eta, theta, pool);
  EXPECT_EQ(inv, pool.func("exp", {pool.mul({pool.integer_i64(-1), eta})}));
  EXPECT_NE(inv, pool.pow(theta, pool.integer_i64(-1)));
  // A coefficient of one leaves no factor 1 behind; any other coefficient gives a plain two-factor
  // product.
  EXPECT_EQ(times_power(one, theta, pool), theta);
  EXPECT_EQ(times_power(pool.integer_i64(2), theta, pool), pool.mul({pool.integer_i64(2), theta}));
}

}  // namespace
}  // namespace corvenna::integrate::risch
