#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/integrate/algebraic/mod.hpp"
#include "tests/core/algebraic_check_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using kernel::ExprId;

constexpr const char* kGeneratorText =
    "algebraic integrator requires exactly one sqrt(P(x)) generator; multiple or nested "
    "generators are not supported in v1.1";
constexpr const char* kDecomposeText =
    "could not decompose integrand into A(x) + B(x)·sqrt(P(x)); expression structure is not "
    "supported";

class AlgebraicEntryTest : public testutil::AlgebraicTest {
 protected:
  ExprId half() { return pool.rational_i32(1, 2); }
  ExprId i(std::int64_t v) { return pool.integer_i64(v); }

  std::string risch_refusal(ExprId e) {
    auto r = algebraic_risch(e, x, pool);
    EXPECT_FALSE(r.has_value()) << plain(r->value);
    if (r) return {};
    EXPECT_EQ(r.error().kind, IntegrationError::Kind::NotImplemented);
    return r.error().text;
  }
};

TEST_F(AlgebraicEntryTest, ShapeTests) {
  const ExprId sx = pool.func("sqrt", {x});
  const ExprId cx = pool.func("cbrt", {x});
  struct Case {
    ExprId e;
    bool radical;
    bool cbrt;
  };
  const std::vector<Case> cases = {
      {pool.add({x, pool.pow(x, half())}), true, false},
      {pool.mul({pool.pow(i(2), x), x}), false, false},
      {pool.pow(x, pool.func("sqrt", {i(2)})), false, false},  // exponents are not searched
      {pool.func("sqrt", {x, x}), true, false},                // any arity is a radical
      {pool.func("sin", {sx}), true, false},
      {pool.func("cbrt", {i(2)}), false, false},
      {pool.func("f", {x, cx}), false, false},
      {pool.func("sin", {cx}), false, true},
      {pool.pow(pool.add({cx, i(1)}), i(3)), false, true},
      {pool.add({x, pool.func("cbrt", {pool.func("cbrt", {i(5)})})}), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expr_has_radical(c.e, pool), c.radical) << plain(c.e);
    EXPECT_EQ(expr_has_cbrt_radical(c.e, x, pool), c.cbrt) << plain(c.e);
  }
}

TEST_F(AlgebraicEntryTest, RepeatedGeneratorIsOne) {
  const ExprId G = pool.func("sqrt", {x});
  // √x + x·√x + x²·√x: one generator, B = 1 + x + x² over the linear radicand.
  const ExprId e = pool.add({G, pool.mul({x, G}), pool.mul({pool.pow(x, i(2)), G})});
  std::vector<ExprId> nodes;
  collect_radical_nodes(e, pool, nodes);
  EXPECT_EQ(nodes, std::vector<ExprId>{G});
  auto r = algebraic_risch(e, x, pool);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_FALSE(r->steps.empty());
  EXPECT_EQ(r->steps.front().rule, "alg_poly_linear");
  EXPECT_EQ(r->steps.back().rule, "algebraic_risch");
  EXPECT_EQ(r->steps.back().before, e);
  EXPECT_EQ(r->steps.back().after, r->value);
  expect_antiderivative(r->value, e, x);
}

TEST_F(AlgebraicEntryTest, GeneratorRefusals) {
  const ExprId sx = pool.func("sqrt", {x});
  EXPECT_EQ(risch_refusal(pool.add({sx, pool.pow(x, half())})), kGeneratorText);
  EXPECT_EQ(risch_refusal(pool.pow(x, pool.rational_i32(3, 2))), kGeneratorText);
  EXPECT_EQ(risch_refusal(pool.pow(x, pool.rational_i32(1, 3))), kGeneratorText);
  EXPECT_EQ(risch_refusal(pool.mul({x, i(3)})), kGeneratorText);
  EXPECT_EQ(risch_refusal(pool.func("sqrt", {x, x})), kGeneratorText);
  EXPECT_EQ(risch_refusal(pool.func("sin", {sx})), kDecomposeText);
  EXPECT_EQ(risch_refusal(pool.pow(sx, x)), kDecomposeText);
  // A radical inside the generator is part of its radicand, which is then no polynomial.
  EXPECT_EQ(risch_refusal(pool.func("sqrt", {pool.add({i(1), sx})})),
            "radicand P is not a polynomial in the variable");
}

TEST_F(AlgebraicEntryTest, DecompositionArithmetic) {
  const ExprId P = expr("x^3 + 1");
  const ExprId G = pool.pow(P, half());
  // (x + G)³ / G⁻² and G⁻³: compare a + b·√P with the expression numerically.
  const std::vector<ExprId> cases = {
      pool.mul({pool.pow(pool.add({x, G}), i(3)), pool.pow(G, i(-2))}),
      pool.pow(G, i(-3)),
      pool.pow(pool.add({i(1), G}), i(-2)),
      pool.add({pool.mul({x, G}), pool.pow(G, i(4)), expr("x^2")}),
  };
  for (ExprId e : cases) {
    std::optional<SqrtPair> s = decompose_over_sqrt(e, G, P, pool);
    ASSERT_TRUE(s.has_value()) << plain(e);
    const ExprId back = pool.add({s->a, pool.mul({s->b, G})});
    for (double v : {0.4, 1.3, 2.2}) {
      auto a = eval_f64_at_point(back, x, v, pool);
      auto b = eval_f64_at_point(e, x, v, pool);
      ASSERT_TRUE(a && b) << plain(e);
      EXPECT_NEAR(*a, *b, 1e-9 * (std::abs(*b) + 1)) << plain(e) << " at " << v;
    }
  }
  // The most negative exponent has no negation: no decomposition rather than an overflow.
  EXPECT_FALSE(
      decompose_over_sqrt(pool.pow(pool.add({x, G}), i(std::numeric_limits<std::int64_t>::min())),
                          G, P, pool)
          .has_value());
  EXPECT_FALSE(sqrt_pair_pow({x, G}, std::numeric_limits<std::int64_t>::min(), P, pool));
  EXPECT_EQ(decompose_over_sqrt(pool.pow(G, i(0)), G, P, pool), sqrt_pair_one(pool));
}

TEST_F(AlgebraicEntryTest, HugePowersAreRefusedNotExpanded) {
  // (x + √(x³ + 1))^(10¹²) would square into a few dozen nodes whose trees the simplifier and
  // the rule table unfold: past the dense degree cap the split is refused instead.
  const ExprId e = pool.pow(pool.add({x, sqrt_of("x^3 + 1")}), i(1'000'000'000'000));
  EXPECT_EQ(risch_refusal(e), kDecomposeText);
  EXPECT_EQ(risch_refusal(pool.pow(sqrt_of("x^3 + 1"), i(-1'000'000'000'000))), kDecomposeText);
}

TEST_F(AlgebraicEntryTest, ZeroWeightSkipsTheSquareRootPath) {
  const ExprId G = pool.func("sqrt", {x});
  // x + √x − √x built without folding: B simplifies to 0.
  const ExprId e = pool.add({x, G, pool.mul({i(-1), G})});
  auto r = algebraic_risch(e, x, pool);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->value, expr("x^2/2")) << plain(r->value);
  for (const kernel::RewriteStep& s : r->steps) EXPECT_EQ(s.rule.find("alg_"), std::string::npos);
  EXPECT_EQ(r->steps.back().rule, "algebraic_risch");
}

TEST_F(AlgebraicEntryTest, StepsKeepTheirOrder) {
  const ExprId G = pool.func("sqrt", {expr("2*x + 1")});
  // cos(x) + x·√(2x + 1): rule-table steps, the closed form, simplification, the closing step.
  const ExprId e = pool.add({pool.func("cos", {x}), pool.mul({x, G})});
  auto r = algebraic_risch(e, x, pool);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  std::vector<std::string_view> rules;
  for (const kernel::RewriteStep& s : r->steps) rules.push_back(s.rule);
  auto closed = std::find(rules.begin(), rules.end(), "alg_poly_linear");
  ASSERT_NE(closed, rules.end());
  EXPECT_GT(closed - rules.begin(), 0) << "the rule table's steps come first";
  EXPECT_EQ(rules.back(), "algebraic_risch");
  for (const kernel::RewriteStep& s : r->steps) EXPECT_TRUE(s.side_conditions.empty());
  expect_antiderivative(r->value, e, expr("2*x + 1"));
}

TEST_F(AlgebraicEntryTest, ErrorsOfTheWeightedDriverPassThrough) {
  // sin(x)·√(x³ + 1): the weight is not rational.
  const ExprId e = pool.mul({pool.func("sin", {x}), sqrt_of("x^3 + 1")});
  auto r = algebraic_risch(e, x, pool);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IntegrationError::not_implemented("weight B is not a rational function"));
}

TEST_F(AlgebraicEntryTest, IntegrateAlgebraicAnswers) {
  struct Case {
    const char* radicand;
    const char* weight;
  };
  for (const Case& c : std::vector<Case>{
           {"2*x + 1", "x"}, {"x^2 + 2*x + 3", "x + 1"}, {"x^3 + 1", "(5*x^3 + 2)/(2*x^3 + 2)"}}) {
    SCOPED_TRACE(std::string(c.radicand) + " / " + c.weight);
    const ExprId P = expr(c.radicand);
    const ExprId e = pool.mul({expr(c.weight), pool.func("sqrt", {P})});
    auto r = integrate_algebraic(e, x, pool);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    expect_antiderivative(r->value, e, P);
  }
}

TEST_F(AlgebraicEntryTest, IntegrateAlgebraicKeepsTheRefusalText) {
  // Two generators, not quadratic: neither earlier strategy nor the Euler substitution applies.
  const ExprId e = pool.add({sqrt_of("x^3 + 1"), pool.pow(x, half())});
  auto r = integrate_algebraic(e, x, pool);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IntegrationError::not_implemented(kGeneratorText));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
