#include "core/integrate/risch/exp_case.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::risch {
namespace {

using Kind = IntegrationError::Kind;

class ExpCase : public testutil::ExprTest {
 protected:
  std::vector<RewriteStep> steps;

  // Parsed and simplified, as the tower integrator hands integrands on (the parser folds nothing:
  // x^(1/3) would keep the exponent 1·3⁻¹).
  ExprId p(std::string_view text) {
    return simplify::simplify(parse(std::string(text)), pool).value;
  }
  TowerGenerator exp_gen(std::string_view eta) {
    ExprId a = p(eta);
    return {GeneratorKind::Exp, a, pool.func("exp", {a})};
  }
  std::string text(ExprId e) { return plain(e); }
  std::vector<std::string_view> rules() const {
    std::vector<std::string_view> r;
    for (const RewriteStep& s : steps) r.push_back(s.rule);
    return r;
  }
  // F′ = f at sample points, in doubles.
  void expect_antiderivative(ExprId F, ExprId f) {
    auto d = calculus::diff(pool, F, x);
    ASSERT_TRUE(d.has_value()) << text(F);
    for (double t : {0.31, 0.77, 1.43, 2.2}) {
      const jit::F64Bindings env{{x, t}};
      const std::optional<double> got = jit::eval_f64(d->value, env, pool);
      const std::optional<double> want = jit::eval_f64(f, env, pool);
      ASSERT_TRUE(got && want) << text(F) << " at " << t;
      EXPECT_NEAR(*got, *want, 1e-9 * (1 + std::abs(*want))) << text(F) << " at " << t;
    }
  }
  ExpTermResult exp_tower(std::string_view integrand, std::string_view eta) {
    return integrate_exp_tower(p(integrand), exp_gen(eta), x, pool, steps);
  }
  // The term c·θ^k through the dispatcher, η′ read from its expression.
  ExpTermResult rde(std::string_view c, std::int64_t k, std::string_view eta) {
    const TowerGenerator g = exp_gen(eta);
    ExprId eta_prime = calculus::diff(pool, g.arg, x)->value;
    return risch_exp_rde(p(c), k, *poly::qpoly_from_expr(eta_prime, x, pool), eta_prime, g.arg,
                         g.node, x, pool, steps);
  }
};

// ---- splitting the integrand --------------------------------------------------------------------

TEST_F(ExpCase, SplitReadsPowersOfThetaAndLeavesTheRest) {
  const ExprId theta = p("exp(x)");
  ExpSplit s = split_exp_terms(p("x*exp(x) + sin(x) + exp(x)^(-1)*x + exp(2*x)"), theta, pool);
  EXPECT_EQ(text(s.rest), text(p("sin(x) + exp(2*x)")));
  ASSERT_EQ(s.terms.size(), 2u);
  EXPECT_EQ(s.terms[0].coefficient, x);
  EXPECT_EQ(s.terms[0].power, 1);
  EXPECT_EQ(s.terms[1].coefficient, x);
  EXPECT_EQ(s.terms[1].power, -1);

  auto t = exp_power_term(p("exp(x)*3*exp(x)^2*x"), theta, pool);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->power, 3);
  EXPECT_EQ(text(t->coefficient), text(pool.mul({pool.integer_i32(3), x})));
  EXPECT_FALSE(exp_power_term(p("exp(x)*exp(x)^(-1)*x"), theta, pool));  // net power 0
  EXPECT_FALSE(exp_power_term(p("exp(x)^(1/2)"), theta, pool));
}

// Powers of θ past 64 bits, alone or summed in one product, are no term (they used to wrap).
TEST_F(ExpCase, SplitRefusesPowersThatOverflow) {
  const ExprId theta = p("exp(x)");
  const ExprId big = pool.pow(theta, pool.integer_i64(std::int64_t{1} << 62));
  EXPECT_FALSE(exp_power_term(pool.pow(theta, pool.integer(mpz_class("100000000000000000000"))),
                              theta, pool));
  EXPECT_FALSE(exp_power_term(pool.mul({big, big, x}), theta, pool));
  EXPECT_TRUE(exp_power_term(pool.mul({big, x}), theta, pool));
}

// ---- the dispatcher -----------------------------------------------------------------------------

TEST_F(ExpCase, PolynomialCoefficientGivesMulOfHalfAndTheta) {
  auto r = rde("x", 1, "x^2");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, pool.mul({pool.rational_i32(1, 2), p("exp(x^2)")}));
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], (RewriteStep{"risch_exp_rde", x, *r, {}}));
}

TEST_F(ExpCase, DispatcherBranchesAndAnswers) {
  struct Case {
    const char* c;
    std::int64_t k;
    const char* eta;
    const char* rule;
  };
  const Case cases[] = {
      {"3*x", 1, "x^2", "risch_exp_rde"},        // free factor carried through
      {"x", -1, "x^2", "risch_exp_rde"},         // θ^(−1) is exp(−1·η)
      {"sqrt(2)*x", 1, "x^2", "risch_exp_rde"},  // √2 is a free factor
      {"1/x - 1/x^2", 1, "x", "risch_exp_rde_rational"},
      {"x + sqrt(2)", 1, "x", "risch_exp_rde_algebraic"},
      {"sqrt(2)/x - sqrt(2)/x^2", 1, "x", "risch_exp_rde_algebraic_rational"},
      {"x + sqrt(2) + sqrt(3)", 1, "x", "risch_exp_rde_algebraic_ext"},
      {"log(x) + 1/x", 1, "x", "risch_exp_poly_in_log"},
      {"x*sqrt(x) + 3/2*sqrt(x)", 1, "x", "risch_exp_sqrt_poly"},
      {"x*x^(1/3) + 4/3*x^(1/3)", 1, "x", "risch_exp_radical_poly"},
      {"sqrt(x) + sqrt(x + 1) + 1/(2*sqrt(x)) + 1/(2*sqrt(x + 1))", 1, "x",
       "risch_exp_compositum_poly"},
      // (√(x + √(x² + 1)))′ = √(x + √(x² + 1))/(2√(x² + 1)).
      {"sqrt(x + sqrt(x^2 + 1))*(1 + 1/(2*sqrt(x^2 + 1)))", 1, "x",
       "risch_exp_nested_radical_poly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    steps.clear();
    auto r = rde(c.c, c.k, c.eta);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].rule, c.rule);
    EXPECT_EQ(steps[0].before, p(c.c));
    const TowerGenerator g = exp_gen(c.eta);
    expect_antiderivative(*r, pool.mul({p(c.c), exp_power(c.k, g.arg, g.node, pool)}));
  }
}

TEST_F(ExpCase, ExpOfXSquaredIsNonElementaryWithTheThreeLineMessage) {
  auto r = rde("1", 1, "x^2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NonElementary);
  EXPECT_EQ(r.error().text, "the Risch DE v'(x) + 1·(" + text(p("2*x")) +
                                "(x))·v(x) = 1(x) has no rational solution;\n"
                                "the integrand ∫ 1 · exp(η)^1 dx is not an elementary function\n"
                                "(η = " +
                                text(p("x^2")) + ")");
  EXPECT_TRUE(steps.empty());
}

TEST_F(ExpCase, DispatcherFailures) {
  struct Case {
    const char* c;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      // log(x), k = 1, η = x: b₁ = 1, then b₀′ + b₀ = −1/x has no rational solution.
      {"log(x)", Kind::NonElementary,
       "poly-in-log RDE: no rational solution at degree 0 for ∫ log(x) · exp(η)^1 dx"},
      {"exp(x)*log(x)", Kind::NotImplemented,
       "coefficient " + text(p("exp(x)*log(x)")) +
           " of exp(η)^1 is not a polynomial or rational function over a supported algebraic "
           "extension; mixed/nested generators are not yet supported"},
      {"sqrt(x)", Kind::NonElementary,
       "the Risch DE over ℚ(x)(√(x)) for ∫ sqrt(x) · exp(η)^1 dx has no rational solution"},
      {"x^(1/3)", Kind::NonElementary,
       "the Risch DE over ℚ(x)(x^(1/3)) for ∫ " + text(p("x^(1/3)")) +
           " · exp(η)^1 dx has no rational solution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.c);
    auto r = rde(c.c, 1, "x");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().text, c.text);
  }
  EXPECT_TRUE(steps.empty());
}

TEST_F(ExpCase, RadicalBranchesDecline) {
  // (x²)^(1/3): the radicand is not squarefree, so no radical field is built.
  auto r = rde("(x^2)^(1/3)", 1, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotImplemented);
  // log(x)·log(x + 1) holds two logarithms.
  r = rde("log(x)*log(x + 1)", 1, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotImplemented);
  // No field y^n = x is built past the dense limit.
  r = rde("x^(1/100000)", 1, "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotImplemented);
  EXPECT_TRUE(steps.empty());
}

// ---- the exponential case -----------------------------------------------------------------------

TEST_F(ExpCase, RestByRulesThenTermsThenSummary) {
  const ExprId f = p("x*exp(x^2) + sin(x)");
  auto r = exp_tower("x*exp(x^2) + sin(x)", "x^2");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_antiderivative(*r, f);
  const auto names = rules();
  ASSERT_GE(names.size(), 3u);
  EXPECT_NE(names.front(), "risch_exp_rde");  // the rest's rule steps come first
  EXPECT_EQ(std::count(names.begin(), names.end(), "risch_exp_rde"), 1);
  EXPECT_EQ(steps.back(), (RewriteStep{"risch_exp", f, *r, {}}));
}

// The Risch equation of θ^k decides only with the whole coefficient of θ^k: each of these sums
// has terms that are not elementary one by one, and an elementary total. F′ = f is checked by
// central differences, apart from our differentiator.
TEST_F(ExpCase, EqualPowersArePosedAsOneCoefficient) {
  const struct {
    const char* integrand;
    const char* eta;
  } cases[] = {
      {"exp(x)/x - exp(x)/x^2", "x"},
      {"exp(x)/x + exp(x)*(1 - 1/x)", "x"},
      {"2*x^2*exp(x^2) + exp(x^2)", "x^2"},
      {"exp(x)*log(x) + exp(x)/x", "x"},
      {"exp(x)/(x + 1) - exp(x)/(x + 1)^2", "x"},
      {"exp(x)^(-1)/x^2 + exp(x)^(-1)/x + exp(x)*x", "x"},
      // θ inside a sum factor: multiplied out before the split.
      {"exp(x)*log(x) + x*(exp(x)*log(x) + exp(x)/x)", "x"},
  };
  for (const auto& c : cases) {
    steps.clear();
    const ExprId f = p(c.integrand);
    ExpTermResult r = integrate_exp_tower(f, exp_gen(c.eta), x, pool, steps);
    ASSERT_TRUE(r.has_value()) << c.integrand << ": " << r.error().message();
    for (double t : {0.37, 0.91, 1.42, 2.17}) {
      const double h = 1e-5;
      const auto at = [&](ExprId e, double s) {
        const jit::F64Bindings env{{x, s}};
        return jit::eval_f64(e, env, pool);
      };
      const std::optional<double> lo = at(*r, t - h), hi = at(*r, t + h), want = at(f, t);
      ASSERT_TRUE(lo && hi && want) << c.integrand << " at " << t;
      EXPECT_NEAR((*hi - *lo) / (2 * h), *want, 1e-6 * (1 + std::abs(*want)))
          << c.integrand << " -> " << text(*r) << " at " << t;
    }
  }
  // The whole coefficient of a power still carries its proof.
  for (const char* integrand : {"exp(x)/x + exp(x)/x^2", "x*(exp(x)/x + exp(x)*log(x))"}) {
    steps.clear();
    ExpTermResult whole = exp_tower(integrand, "x");
    ASSERT_FALSE(whole.has_value()) << integrand;
    EXPECT_EQ(whole.error().kind, Kind::NonElementary) << integrand;
  }
}

TEST_F(ExpCase, WithoutThetaTheRulesAnswerAlone) {
  // exp(x/2) is no integer power of θ = eˣ (exp(2x) would be θ²).
  auto r = exp_tower("sin(x) + exp(x/2)", "x");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  for (std::string_view rule : rules()) EXPECT_EQ(rule.rfind("risch", 0), std::string_view::npos);
  expect_antiderivative(*r, p("sin(x) + exp(x/2)"));
}

// Another exponential of θ's argument up to an integer multiple and a constant is a power of θ:
// e^(x+1) = e·θ, so the coefficient of θ is whole and its equation decides.
TEST_F(ExpCase, OtherSpellingsOfPowersOfThetaJoinTheirTerm) {
  for (const char* f : {"exp(x)/(x + 1) - exp(x)/(x + 1)^2 + exp(x + 1)/(x + 1) - "
                        "exp(x + 1)/(x + 1)^2",
                        "x*exp(2*x) + x^2*exp(x)^2"}) {
    SCOPED_TRACE(f);
    auto r = exp_tower(f, "x");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    expect_antiderivative(*r, p(f));
  }
}

TEST_F(ExpCase, MainFlowErrors) {
  auto r = integrate_exp_tower(p("log(x)"), {GeneratorKind::Log, x, p("log(x)")}, x, pool, steps);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "integrate_exp_tower called with non-Exp level");

  r = exp_tower("x^2*exp(x^2)", "x^2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NonElementary);

  // The rest fails first, although the term alone would succeed.
  r = exp_tower("x*exp(x^2) + sin(x^2)", "x^2");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotImplemented);
  EXPECT_TRUE(steps.empty());
}

TEST_F(ExpCase, RationalEta) {
  // θ = exp(1/x): θ·(−1/x²) is θ′; θ alone is not elementary.
  auto r = exp_tower("-exp(1/x)/x^2", "1/x");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_antiderivative(*r, p("-exp(1/x)/x^2"));
  EXPECT_EQ(steps[0].rule, "risch_exp_rde_rational_eta_rational_coeff");
  EXPECT_EQ(steps.back().rule, "risch_exp_rational_eta");
  EXPECT_EQ(steps.back().before, pool.integer_i32(0));

  steps.clear();
  r = exp_tower("x*exp(1/x)", "1/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NonElementary);
  EXPECT_EQ(r.error().text.rfind("the Risch DE v'(x) + 1·η'(x)·v(x) = x(x) has no rational", 0),
            0u);
}

TEST_F(ExpCase, TowerOfExponentialsDescends) {
  // θ = exp(eˣ), u = eˣ: ∫ u²·θ = (u − 1)·θ.
  auto r = exp_tower("exp(x)^2*exp(exp(x))", "exp(x)");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  expect_antiderivative(*r, p("exp(x)^2*exp(exp(x))"));
  ASSERT_GE(steps.size(), 2u);
  EXPECT_EQ(steps[0].rule, "risch_exp_lower_tower");
  EXPECT_EQ(text(simplify::simplify(steps[0].after, pool).value),
            text(simplify::simplify(p("(exp(x) - 1)*exp(exp(x))"), pool).value));
  EXPECT_EQ(steps.back().rule, "risch_exp_transcendental_eta");
  EXPECT_EQ(steps.back().before, pool.integer_i32(0));

  // η = x·log x: a coefficient equal to η′ is integrated directly.
  steps.clear();
  r = exp_tower("(log(x) + 1)*exp(x*log(x))", "x*log(x)");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(steps[0].rule, "risch_exp_nested_v1");
  expect_antiderivative(*r, p("(log(x) + 1)*exp(x*log(x))"));
}

// Negative powers of the inner exponential go through the same descent: u⁻¹·(1 − …) below has the
// antiderivative u⁻¹·θ, which the pole-order refusal used to declare non-elementary.
TEST_F(ExpCase, TowerDescentReachesNegativePowers) {
  // e^(−x) and e^(2x) are u⁻¹ and u² in other spellings, the ones the driver writes.
  for (const char* f : {"(1 - exp(x)^(-1))*exp(exp(x))", "(1 - exp(-x))*exp(exp(x))",
                        "exp(2*x)*exp(exp(x))", "(exp(2*x + 1) + exp(x))*exp(exp(x))"}) {
    SCOPED_TRACE(f);
    auto r = exp_tower(f, "exp(x)");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    expect_antiderivative(*r, p(f));
  }
}

TEST_F(ExpCase, TowerVerdicts) {
  struct Case {
    const char* f;
    const char* eta;
    Kind kind;
    const char* fragment;
  };
  const Case cases[] = {
      // Ei(eˣ): the descent's check at the lowest power fails.
      {"exp(x)^(-1)*exp(exp(x))", "exp(x)", Kind::NonElementary,
       "dx: coefficient is rational (not polynomial) in the inner exp generator"},
      {"x*exp(exp(x))", "exp(x)", Kind::NonElementary,
       "∫ x · exp(kη) dx: coefficient has no inner-tower exp factor; non-elementary by degree"},
      {"exp(exp(x))", "exp(x)", Kind::NonElementary,
       "∫ 1 · exp(kη) dx: coefficient has no inner-tower exp factor"},
      {"exp(-x)*exp(exp(x))", "exp(x)", Kind::NonElementary,
       "dx: coefficient is rational (not polynomial) in the inner exp generator"},
      // exp(x²) is no power of u = eˣ, and the cascade has no field for it.
      {"exp(x^2)*exp(exp(x))", "exp(x)", Kind::NotImplemented,
       "exponent derivative η'(x) = exp(x) is transcendental and the lower-tower polynomial "
       "cascade did not apply"},
      // η′ = 1 + log x is no exponential: nothing is proved (the integral is θ/(1 + log x)).
      {"(1 - 1/(x*(1 + log(x))^2))*exp(x*log(x))", "x*log(x)", Kind::NotImplemented,
       "is transcendental and the lower-tower polynomial cascade did not apply for"},
      {"x*exp(exp(2*x))", "exp(2*x)", Kind::NotImplemented, "cascade did not apply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    auto r = exp_tower(c.f, c.eta);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_NE(r.error().text.find(c.fragment), std::string::npos) << r.error().text;
  }
}

// A huge span of powers of the inner exponential is refused before anything is allocated.
TEST_F(ExpCase, TowerDescentIsCappedInDegree) {
  const ExprId u = p("exp(x)");
  const ExprId theta = p("exp(exp(x))");
  const ExprId f = pool.mul({pool.pow(u, pool.integer_i64(std::int64_t{1} << 40)), theta});
  auto r = integrate_exp_tower(f, {GeneratorKind::Exp, u, theta}, x, pool, steps);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotImplemented);
}

}  // namespace
}  // namespace corvenna::integrate::risch
