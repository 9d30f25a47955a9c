/*
 * Tests the closed forms for integrals of B(x)·√P(x) with P linear or quadratic. A test first
 * calls radicand to set P and its root node G, then hands a weight B to one of the two routines,
 * which returns an antiderivative and records a rewrite step, or returns an error. Results are
 * checked by differentiating them and comparing with B·√P at sample points, and in some tests by
 * node identity, which also fixes the exact shape. Refusals must leave the step list empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/integrate/algebraic/sqrt_closed_forms.hpp"
#include "core/kernel/walk.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using kernel::ExprId;

class SqrtClosedFormsTest : public testutil::ExprTest {
 protected:
  ExprId expr(const std::string& text) { return simplify::simplify(parse(text), pool).value; }

  // Sets G (the radicand's own √ node) and P (its argument) from a radicand text.
  void radicand(const std::string& text) {
    // The root node is built directly in the pool around the simplified argument, so G stays a
    // sqrt node whose argument can be read back as P.
    G = pool.func("sqrt", {expr(text)});
    P = pool.node(G).as<kernel::Func>()->args[0];
  }

  using Routine = std::expected<ExprId, IntegrationError> (*)(ExprId, ExprId, ExprId, ExprId,
                                                              kernel::ExprPool&,
                                                              std::vector<kernel::RewriteStep>&);

  // Runs the routine and checks the one recorded step and F′ = B·√P at sample points inside
  // the radicand's domain.
  ExprId expect_closed_form(Routine routine, ExprId B, std::string_view rule) {
    // Uses EXPECT and early returns because ASSERT macros need a void function. On failure it
    // returns B, so the caller still holds a valid id.
    std::vector<kernel::RewriteStep> steps;
    auto r = routine(B, P, G, x, pool, steps);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return B;
    }
    EXPECT_EQ(steps.size(), 1U);
    if (!steps.empty()) {
      EXPECT_EQ(steps[0].rule, rule);
      EXPECT_TRUE(steps[0].side_conditions.empty());
    }
    auto d = calculus::diff(pool, *r, x);
    EXPECT_TRUE(d.has_value()) << plain(*r);
    if (!d) return *r;
    // Built straight in the pool, so the comparison does not rely on the simplifier to combine B
    // with the root.
    const ExprId integrand = pool.mul({B, G});
    int seen = 0;
    for (double v : {-2.6, -0.7, 0.3, 1.7, 4.2}) {
      auto p = eval_f64_at_point(P, x, v, pool);
      // For P = 2x + 1 the points -2.6 and -0.7 give P < 0 and are skipped, leaving 0.3, 1.7 and
      // 4.2.
      if (!p || *p <= 0) continue;  // outside the real domain of √P
      auto a = eval_f64_at_point(d->value, x, v, pool);
      auto b = eval_f64_at_point(integrand, x, v, pool);
      EXPECT_TRUE(a && b) << plain(*r) << " at " << v;
      if (a && b) {
        // The +1 makes the bound absolute for small values and relative for large ones.
        EXPECT_NEAR(*a, *b, 1e-9 * (std::abs(*b) + 1)) << plain(*r) << " at " << v;
        ++seen;
      }
    }
    // Without a minimum, a radicand that is negative at all sample points would pass with nothing
    // compared.
    EXPECT_GE(seen, 2) << plain(*r);
    return *r;
  }

  struct Case {
    const char* radicand;
    const char* weight;  // "c*P^(n)" builds c·Pow(P, n) unsimplified: the simplifier folds P¹, P⁰
    const char* rule;
  };

  // Runs a table of radicands and weights through expect_closed_form. The radicand is set before
  // the weight is built, because a "P^(n)" weight refers to P.
  void expect_closed_forms(Routine routine, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.radicand) + " / " + c.weight);
      radicand(c.radicand);
      const std::string text = c.weight;
      ExprId w{};
      // For "5*P^(-2)" at is 2: stoll reads "-2" from the text after "P^(" and stops at the
      // parenthesis, and substr(0, at - 1) gives "5", dropping the '*'. A plain "P^(-1)" has at =
      // 0 and gets no factor.
      if (auto at = text.find("P^("); at != std::string::npos) {
        w = pool.pow(P, pool.integer_i64(std::stoll(text.substr(at + 3))));
        if (at > 0) w = pool.mul({expr(text.substr(0, at - 1)), w});
      } else {
        w = expr(text);
      }
      expect_closed_form(routine, w, c.rule);
    }
  }

  // Returns the error text, or an empty string if the routine succeeded after all. Callers that
  // compare with "" therefore fail on an unexpected success too.
  std::string refusal(Routine routine, ExprId B) {
    std::vector<kernel::RewriteStep> steps;
    auto r = routine(B, P, G, x, pool, steps);
    EXPECT_FALSE(r.has_value());
    EXPECT_TRUE(steps.empty()) << "a refusal leaves no step";
    if (r) return {};
    EXPECT_EQ(r.error().kind, IntegrationError::Kind::NotImplemented);
    return r.error().text;
  }

  // Shared by the helpers and overwritten by each call of radicand; an id built from an earlier P
  // still refers to the earlier radicand.
  ExprId P{};
  ExprId G{};
};

TEST_F(SqrtClosedFormsTest, LinearPolynomialWeightIsTermwise) {
  radicand("2*x + 1");
  // With x = (P − 1)/2 and dx = dP/2 the integrand is (P − 1)/4·√P dP, which integrates to (P²/10
  // − P/6)·√P.
  const ExprId r = expect_closed_form(genus_zero_linear_radicand, x, "alg_poly_linear");
  // (−P/6 + P²/10)·√P, each coefficient a Rational node.
  const ExprId s =
      pool.add({pool.mul({pool.rational_i32(-1, 6), P}),
                pool.mul({pool.rational_i32(1, 10), pool.pow(P, pool.integer_i32(2))})});
  // Compares node ids, so the order of the terms and the unsimplified Rational coefficients are
  // part of what is fixed here.
  EXPECT_EQ(r, pool.mul({s, G})) << plain(r);
  std::vector<kernel::RewriteStep> steps;
  // Called again because expect_closed_form keeps its step list to itself. The same input must
  // give the same id, so the step's after can be compared with r.
  ASSERT_TRUE(genus_zero_linear_radicand(x, P, G, x, pool, steps).has_value());
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_EQ(steps[0].before, x);
  EXPECT_EQ(steps[0].after, r);

  // One term: 2·3/(3·2) = 1 times P, kept as the Rational 1.
  EXPECT_EQ(expect_closed_form(genus_zero_linear_radicand, pool.integer_i32(3), "alg_poly_linear"),
            pool.mul({pool.mul({pool.rational_i32(1, 1), P}), G}));
}

TEST_F(SqrtClosedFormsTest, LinearWeightsByTable) {
  // The rule name tells which branch answered: polynomial weights come first, a bare power of P
  // has its own rule, and a constant times a power has another. For slope a the power forms give
  // 2·P^(n+1)·√P / (a(2n + 3)); with 2x + 5 and n = −3 that is −P⁻²·√P/3.
  expect_closed_forms(genus_zero_linear_radicand,
                      {
                          {"x + 1", "5*(x + 1)^2", "alg_poly_linear"},  // before the power forms
                          {"3 - 2*x", "x^3 - 4*x + 7", "alg_poly_linear"},
                          {"x + 1", "P^(-1)", "alg_p_power_linear"},
                          {"2*x + 5", "P^(-3)", "alg_p_power_linear"},
                          {"x + 1", "5*P^(-2)", "alg_rational_linear"},
                          {"x + 1", "1/2*P^(3)", "alg_rational_linear"},
                      });
}

TEST_F(SqrtClosedFormsTest, LinearPowerShapes) {
  radicand("x + 1");
  // n = −1: 2·√P with the factors of the form kept: mul[2, inv(mul[a, 1]), 1, G].
  const ExprId inv_p = pool.pow(P, pool.integer_i32(-1));
  std::vector<kernel::RewriteStep> steps;
  auto r = genus_zero_linear_radicand(inv_p, P, G, x, pool, steps);
  ASSERT_TRUE(r.has_value());
  const ExprId one = pool.integer_i32(1);
  // Here a = 1 and 2n + 3 = 1 fill the inverted product, and the third factor is P^(n+1) = P⁰ = 1.
  EXPECT_EQ(*r, pool.mul({pool.integer_i32(2), pool.pow(pool.mul({one, one}), pool.integer_i32(-1)),
                          one, G}));

  // 5·P⁻² gives −10·P⁻¹·√P.
  const ExprId w = pool.mul({pool.integer_i32(5), pool.pow(P, pool.integer_i32(-2))});
  const ExprId f = expect_closed_form(genus_zero_linear_radicand, w, "alg_rational_linear");
  auto v = eval_f64_at_point(f, x, 3.0, pool);
  ASSERT_TRUE(v.has_value());
  // At x = 3, P = 4 and √P = 2, so −10/4·2 = −5.
  EXPECT_NEAR(*v, -10.0 / 4.0 * 2.0, 1e-12);
}

// Extraction refuses a fractional slope as well as a radicand without x. An unsupported weight
// gets a different message, which names the weight.
TEST_F(SqrtClosedFormsTest, LinearRefusals) {
  radicand("x/2 + 1");
  EXPECT_EQ(refusal(genus_zero_linear_radicand, x), "linear radicand extraction failed");
  radicand("3");
  EXPECT_EQ(refusal(genus_zero_linear_radicand, x), "linear radicand extraction failed");
  radicand("x + 1");
  EXPECT_EQ(refusal(genus_zero_linear_radicand, expr("sin(x)")),
            "∫ B(x)·sqrt(P(x)) with P linear: B = sin(x) not handled");
  // Two factors depending on x are no constant times a power.
  EXPECT_NE(refusal(genus_zero_linear_radicand,
                    pool.mul({expr("sin(x)"), pool.pow(P, pool.integer_i32(-1))})),
            "");
}

TEST_F(SqrtClosedFormsTest, LinearExtremeExponentsStayExact) {
  radicand("x + 1");
  // n + 1 would leave 64 bits: not a closed form here, and no wrapped exponent.
  const ExprId top = pool.pow(P, pool.integer_i64(INT64_MAX));
  EXPECT_NE(refusal(genus_zero_linear_radicand, top), "");
  // 2n + 3 leaves 64 bits while n + 1 does not: the denominator is built exactly.
  const std::int64_t n = INT64_MAX / 2 + 1;
  std::vector<kernel::RewriteStep> steps;
  auto r = genus_zero_linear_radicand(pool.pow(P, pool.integer_i64(n)), P, G, x, pool, steps);
  ASSERT_TRUE(r.has_value());
  // Multiplied in GMP, so the expected value cannot wrap either. The result is then searched for
  // its digits, 9223372036854775811; sampling such a power numerically would not help.
  const mpz_class k = mpz_class(static_cast<long>(n)) * 2 + 3;
  EXPECT_NE(plain(*r).find(k.get_str()), std::string::npos) << plain(*r);
}

// Rewriting all powers up to degree d in terms of P takes (d + 1)(d + 2)/2 terms: 201·202/2 = 20
// 301 for degree 200, but 231 for degree 20, which must still be answered.
TEST_F(SqrtClosedFormsTest, LinearPolynomialWeightPastTheCapIsRefused) {
  radicand("x + 1");
  // Degree 200 would give 20 301 terms: refused rather than built.
  const ExprId big = pool.add({pool.pow(x, pool.integer_i32(200)), pool.integer_i32(1)});
  EXPECT_NE(refusal(genus_zero_linear_radicand, big).find("not handled"), std::string::npos);
  const ExprId ok = pool.add({pool.pow(x, pool.integer_i32(20)), pool.integer_i32(1)});
  expect_closed_form(genus_zero_linear_radicand, ok, "alg_poly_linear");
}

TEST_F(SqrtClosedFormsTest, QuadraticWeightsByTable) {
  // A constant factor does not change the rule: 7·P⁻¹ uses the same one as P⁻¹. P⁰ stays a power
  // node and so takes a different rule than the constant 3. For x + 1 over x² + 2x + 3 the weight
  // is P′/2 and the integral is P·√P/3, so the I0 part must cancel.
  expect_closed_forms(genus_zero_quadratic_radicand,
                      {
                          {"x^2 + 1", "3", "alg_const_sqrt_quad"},
                          {"x^2 + 1", "x", "alg_linear_sqrt_quad"},
                          // checks the coefficient B1/(2C) of I0 in T
                          {"x^2 + 2*x + 3", "x + 1", "alg_linear_sqrt_quad"},
                          {"2*x^2 - 3*x + 5", "4 - 3*x", "alg_linear_sqrt_quad"},
                          {"x^2 + 2*x + 3", "P^(-1)", "alg_j0_quad"},
                          {"x^2 + 2*x + 3", "P^(0)", "alg_sqrt_quad_base"},
                          {"3*x^2 + x + 1", "P^(1)", "alg_p_3_2_quad"},
                          {"x^2 + 2*x + 3", "7*P^(-1)", "alg_j0_quad"},
                          {"x^2 - 2", "2/3*P^(1)", "alg_p_3_2_quad"},
                      });
}

TEST_F(SqrtClosedFormsTest, NamedResultStepIsOnTheRadicand) {
  radicand("x^2 + 2*x + 3");
  std::vector<kernel::RewriteStep> steps;
  const ExprId w = pool.mul({pool.integer_i32(7), pool.pow(P, pool.integer_i32(-1))});
  auto r = genus_zero_quadratic_radicand(w, P, G, x, pool, steps);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(steps.size(), 1U);
  // The step maps P to the integral without the constant, and the factor 7 is multiplied on
  // afterwards. The linear polynomial rule differs: its step starts from the weight.
  EXPECT_EQ(steps[0].before, P);
  EXPECT_EQ(*r, pool.mul({pool.integer_i32(7), steps[0].after}));
}

TEST_F(SqrtClosedFormsTest, QuadraticRefusals) {
  // A weight with a pole off the radicand has a logarithmic part of its own.
  radicand("x^2 + 1");
  EXPECT_EQ(refusal(genus_zero_quadratic_radicand, pool.pow(x, pool.integer_i32(-1))),
            "∫ B(x)·sqrt(quadratic): B = x^-1 not handled");
  // Among negative powers of P, −1 has a closed form here and −2 does not.
  EXPECT_EQ(refusal(genus_zero_quadratic_radicand, pool.pow(P, pool.integer_i32(-2))),
            "∫ B(x)·sqrt(quadratic): B = (x^2 + 1)^-2 not handled");
  radicand("x + 1");
  EXPECT_EQ(refusal(genus_zero_quadratic_radicand, x), "quadratic radicand extraction failed");
}

// Whether e holds sqrt of a negative integer or a logarithm.
bool holds_imaginary_or_log(ExprId e, const kernel::ExprPool& pool) {
  std::vector<ExprId> todo{e};
  while (!todo.empty()) {
    const kernel::ExprNode& n = pool.node(todo.back());
    todo.pop_back();
    if (const auto* f = n.as<kernel::Func>()) {
      if (f->name == "log") return true;
      // The argument is read before the name is tested, so a Func node must have at least one
      // argument. A root counts as imaginary when its argument is a negative Integer node; √P
      // itself, with x under the root, does not count.
      if (const auto* k = pool.node(f->args[0]).as<kernel::Integer>();
          f->name == "sqrt" && k != nullptr && k->value < 0)
        return true;
    }
    for (std::size_t i = 0; i < kernel::child_count(n); ++i)
      todo.push_back(kernel::child_at(n, i));
  }
  return false;
}

TEST_F(SqrtClosedFormsTest, DownwardRadicandsGetRealAntiderivatives) {
  // Polynomial weights of any degree and polynomials over P, for P = c + b·x − x² and −2x² + …:
  // real forms (no log of a complex argument) that differentiate back inside the domain.
  for (const char* radicand_text : {"1 - x^2", "3 + 2*x - x^2", "5 - 4*x - x^2", "2 - 3*x^2"}) {
    for (const char* weight : {"1", "x", "x^2 - 3*x + 1", "x^3"}) {
      SCOPED_TRACE(std::string(radicand_text) + " / " + weight);
      radicand(radicand_text);
      // Multiplied by √P this leaves weight/√P, so each weight is tried both as a polynomial and
      // over P.
      const ExprId over_p = pool.mul({expr(weight), pool.pow(P, pool.integer_i32(-1))});
      for (const ExprId B : {expr(weight), over_p}) {
        std::vector<kernel::RewriteStep> steps;
        auto r = genus_zero_quadratic_radicand(B, P, G, x, pool, steps);
        ASSERT_TRUE(r.has_value()) << r.error().message();
        EXPECT_FALSE(holds_imaginary_or_log(*r, pool)) << plain(*r);
        auto d = calculus::diff(pool, *r, x);
        ASSERT_TRUE(d.has_value());
        int seen = 0;
        // Dense enough for the narrowest domain: 2 − 3x² is positive for |x| < 0.816, which keeps
        // −0.4, 0.1 and 0.6.
        for (double v : {-2.9, -1.7, -0.95, -0.4, 0.1, 0.6, 0.97, 1.6, 2.9}) {
          auto p = eval_f64_at_point(P, x, v, pool);
          // A margin above 0 keeps samples away from the ends of the domain, where 1/√P grows
          // without bound and the comparison loses accuracy.
          if (!p || *p <= 1e-6) continue;
          auto a = eval_f64_at_point(d->value, x, v, pool);
          auto b = eval_f64_at_point(pool.mul({B, G}), x, v, pool);
          ASSERT_TRUE(a && b) << plain(*r) << " at " << v;
          EXPECT_NEAR(*a, *b, 1e-9 * (std::abs(*b) + 1)) << plain(*r) << " at " << v;
          ++seen;
        }
        EXPECT_GE(seen, 2) << plain(*r);
      }
    }
  }
}

// Exponents 0 and 1 give no power node but 1 and the base itself. INT64_MIN must arrive unchanged:
// its negation does not fit in 64 bits, so the exponent cannot be taken apart into sign and
// magnitude.
TEST(PowNodeInt, Shapes) {
  kernel::ExprPool pool;
  const ExprId u = pool.symbol("u", kernel::Domain::Real);
  EXPECT_EQ(pow_node_int(u, 0, pool), pool.integer_i32(1));
  EXPECT_EQ(pow_node_int(u, 1, pool), u);
  EXPECT_EQ(pow_node_int(u, INT64_MIN, pool), pool.pow(u, pool.integer_i64(INT64_MIN)));
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
