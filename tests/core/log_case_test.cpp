#include "core/integrate/risch/log_case.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::integrate::risch {
namespace {

using kernel::RewriteStep;

class LogCaseTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::string plain(ExprId e) { return kernel::to_plain(e, pool); }
  ExprId simp(ExprId e) { return simplify::simplify(e, pool).value; }
  ExprId log_of(ExprId u) { return pool.func("log", {u}); }

  // The integrand as the tower integrator passes it: simplified, products flattened.
  ExprId integrand(const std::string& text) { return simp(parse(text)); }

  // Whether F′ agrees with f at sample points where every log argument used here is positive.
  bool differentiates_back(ExprId F, ExprId f) {
    auto d = calculus::diff(pool, F, x);
    if (!d) return false;
    for (double at : {1.7, 2.6, 3.9}) {
      const jit::F64Bindings env{{x, at}};
      const std::optional<double> got = jit::eval_f64(d->value, env, pool);
      const std::optional<double> want = jit::eval_f64(f, env, pool);
      if (!got || !want || std::abs(*got - *want) > 1e-9 * (1 + std::abs(*want))) return false;
    }
    return true;
  }

  std::expected<ExprId, IntegrationError> integrate_log(ExprId f, ExprId u,
                                                        std::vector<RewriteStep>& steps) {
    return integrate_log_tower(f, {GeneratorKind::Log, u, log_of(u)}, x, pool, steps);
  }

  static std::vector<std::string_view> named(const std::vector<RewriteStep>& steps) {
    std::vector<std::string_view> out;
    for (const RewriteStep& s : steps)
      if (s.rule.starts_with("risch_")) out.push_back(s.rule);
    return out;
  }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
};

// ---- the logarithmic case -----------------------------------------------------------------------

TEST_F(LogCaseTest, IntegratesPolynomialsInLog) {
  struct Case {
    const char* integrand;
    const char* u;
    const char* expected;                 // equal after simplification
    std::vector<std::string_view> risch;  // the named steps, in order
  };
  const Case cases[] = {
      {"log(x)", "x", "x*log(x) - x", {"risch_log_ibp"}},
      {"log(x)/x", "x", "log(x)^2/2", {"risch_log_deriv_poly"}},
      {"log(x)^2", "x", "x*log(x)^2 - 2*x*log(x) + 2*x", {"risch_log_ibp", "risch_log_ibp"}},
      // The mixed top coefficient: 1/x is a multiple of u′/u, 1 is integrated by parts; the
      // level itself names no step, the one below (−1, integrated by parts at degree 0) none
      // either.
      {"(1/x + 1)*log(x)", "x", "log(x)^2/2 + x*log(x) - x", {}},
      {"x*log(x)", "x", nullptr, {"risch_log_ibp"}},
      {"log(x)^3", "x", nullptr, {"risch_log_ibp", "risch_log_ibp", "risch_log_ibp"}},
      {"log(2*x)^2", "2*x", nullptr, {"risch_log_ibp", "risch_log_ibp"}},
      {"log(x)^2/x + 3*log(x)/x", "x", nullptr, {"risch_log_deriv_poly", "risch_log_deriv_poly"}},
  };
  for (const Case& c : cases) {
    const ExprId f = integrand(c.integrand);
    std::vector<RewriteStep> steps;
    auto F = integrate_log(f, parse(c.u), steps);
    ASSERT_TRUE(F) << c.integrand << ": " << F.error().message();
    EXPECT_TRUE(differentiates_back(*F, f)) << c.integrand << " -> " << plain(*F);
    if (c.expected != nullptr) {
      EXPECT_EQ(*F, simp(parse(c.expected))) << plain(*F);
    }
    EXPECT_EQ(named(steps), c.risch) << c.integrand;
    if (!c.risch.empty()) {
      EXPECT_EQ(steps.back().after, *F) << c.integrand;
    }
  }
}

// A top coefficient that is c·u′/u plus an integrable part only once it is combined (2/x read as
// 2/(x(x + 2)) + 2(x + 1)/(x(x + 2))): its integral c·log(u) + w₀ names the split.
TEST_F(LogCaseTest, TopCoefficientWhoseIntegralHoldsTheGenerator) {
  for (const char* text : {"2*log(x)*(x + 1)/(x*(x + 2)) + log(x)^2/(x + 2)^2",
                           "3*log(x)^2/(x*(x + 2)) - log(x)^3/(x + 2)^2"}) {
    const ExprId f = integrand(text);
    std::vector<RewriteStep> steps;
    auto F = integrate_log(f, x, steps);
    ASSERT_TRUE(F) << text << ": " << F.error().message();
    EXPECT_TRUE(differentiates_back(*F, f)) << text << " -> " << plain(*F);
  }
}

TEST_F(LogCaseTest, ReportsWhatItCannotDo) {
  std::vector<RewriteStep> steps;
  auto not_poly = integrate_log(parse("x/log(x)"), x, steps);
  ASSERT_FALSE(not_poly);
  EXPECT_EQ(not_poly.error().kind, IntegrationError::Kind::NotImplemented);
  EXPECT_EQ(not_poly.error().text,
            "could not decompose " + plain(parse("x/log(x)")) + " as a polynomial in log(x)");

  const ExprId e = pool.func("exp", {x});
  auto wrong = integrate_log_tower(e, {GeneratorKind::Exp, x, e}, x, pool, steps);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            IntegrationError::not_implemented("integrate_log_tower called with non-Log level"));

  // A top coefficient whose integral is not elementary: the driver's proof passes through.
  auto base = integrate_log(integrand("exp(x^2)*log(x)"), x, steps);
  ASSERT_FALSE(base);
  EXPECT_EQ(base.error().kind, IntegrationError::Kind::NonElementary);
}

// The top coefficient √2/(x − √2) has a pole at the irrational √2 whose residue no constant
// multiple of 1/x cancels: ∫ √2·log(x)/(x − √2) is a dilogarithm.
TEST_F(LogCaseTest, AlgebraicConstantsDecideNonElementarity) {
  std::vector<RewriteStep> steps;
  auto dilog = integrate_log(integrand("sqrt(2)*log(x)/(x - sqrt(2))"), x, steps);
  ASSERT_FALSE(dilog);
  EXPECT_EQ(dilog.error().kind, IntegrationError::Kind::NonElementary);
  EXPECT_TRUE(dilog.error().text.starts_with(
      "∫ Σ c_k·log(x)^k dx: the top coefficient has a K-irrational pole whose residue is not a "
      "constant multiple of the tower generator's logarithmic derivative — "))
      << dilog.error().text;
  EXPECT_NE(dilog.error().text.find(" has no solution, so the integral is non-elementary "
                                    "(dilogarithm-type) "),
            std::string::npos);

  // √2/x² passes the test (c = 0) and integrates by parts over Q(√2).
  const ExprId f = integrand("sqrt(2)*log(x)/x^2");
  auto F = integrate_log(f, x, steps);
  ASSERT_TRUE(F) << F.error().message();
  EXPECT_TRUE(differentiates_back(*F, f)) << plain(*F);
}

// ---- base-field integrals -----------------------------------------------------------------------

TEST_F(LogCaseTest, BaseIntegralChain) {
  std::vector<RewriteStep> steps;
  EXPECT_EQ(log_case_base_integral(parse("x - x"), x, pool, steps), pool.integer_i64(0));
  EXPECT_TRUE(steps.empty());

  // The rule table answers first, and only its steps are kept.
  auto poly = log_case_base_integral(parse("3*x^2"), x, pool, steps);
  ASSERT_TRUE(poly);
  EXPECT_EQ(*poly, simp(parse("x^3")));
  ASSERT_FALSE(steps.empty());
  for (const RewriteStep& s : steps) EXPECT_TRUE(s.rule.ends_with("_rule")) << s.rule;

  // Rational integration over Q, then over Q(√2).
  for (const char* f : {"1/(x^2 + 1)", "sqrt(2)/x^2", "sqrt(2)/(x - sqrt(2))", "1/(x^2 - 2)"}) {
    auto F = log_case_base_integral(parse(f), x, pool, steps);
    ASSERT_TRUE(F) << f << ": " << F.error().message();
    EXPECT_TRUE(differentiates_back(*F, parse(f))) << f << " -> " << plain(*F);
  }

  auto none = log_case_base_integral(parse("exp(x^2)"), x, pool, steps);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IntegrationError::Kind::NonElementary);
}

// An integral by parts must stay below t: ∫ 1/x = log(x) is t itself, refused at every stage.
TEST_F(LogCaseTest, AvoidingTheGeneratorRefusesAnswersHoldingIt) {
  const ExprId t = log_of(x), recip = parse("1/x");
  std::vector<RewriteStep> steps;
  EXPECT_EQ(log_case_base_integral(recip, x, pool, steps), t);
  steps.clear();
  auto refused = base_integral_avoiding_generator(recip, t, x, pool, steps);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            IntegrationError::not_implemented("integrate_base: integral of " + plain(simp(recip)) +
                                              " introduces the current log generator"));
  EXPECT_TRUE(steps.empty());
  // Another logarithm is no obstacle.
  EXPECT_EQ(base_integral_avoiding_generator(recip, log_of(parse("x + 1")), x, pool, steps), t);
}

TEST_F(LogCaseTest, RationalIntegralsOverNumberFields) {
  const ExprId s2 = parse("sqrt(2)");
  // √2/(x − √2): no antiderivative inside K(x), one logarithmic term.
  const ExprId f = parse("sqrt(2)/(x - sqrt(2))");
  EXPECT_FALSE(k_rational_antiderivative(f, x, pool));
  const std::optional<ExprId> F = k_rational_integral(f, x, pool);
  ASSERT_TRUE(F);
  EXPECT_EQ(*F, pool.mul({s2, log_of(pool.add({x, pool.mul({pool.integer_i64(-1), s2})}))}));

  const std::optional<ExprId> G = k_rational_antiderivative(parse("sqrt(2)/x^2"), x, pool);
  ASSERT_TRUE(G);
  EXPECT_EQ(simp(*G), simp(parse("-sqrt(2)/x")));

  // No algebraic constant, or a mixture of a square and a cube root: no field, no answer.
  const ExprId mixed = pool.add({parse("sqrt(2)/x^2"), pool.func("cbrt", {pool.integer_i64(5)})});
  for (const ExprId g : {parse("1/x"), mixed}) {
    EXPECT_FALSE(k_rational_antiderivative(g, x, pool)) << plain(g);
    EXPECT_FALSE(k_rational_integral(g, x, pool)) << plain(g);
  }
}

TEST_F(LogCaseTest, Helpers) {
  const ExprId t = log_of(x), zero = pool.integer_i64(0);
  EXPECT_EQ(generator_power(t, 1, pool), t);
  EXPECT_EQ(generator_power(t, 3, pool), pool.pow(t, pool.integer_i64(3)));
  const std::vector<ExprId> coeffs{x, zero, x, zero};
  EXPECT_EQ(last_nonzero_coefficient(coeffs, 4, pool), 2u);
  EXPECT_EQ(last_nonzero_coefficient(coeffs, 2, pool), 0u);
  EXPECT_EQ(log_derivative_multiple(parse("2/x"), x, x, pool), pool.integer_i64(2));
  EXPECT_FALSE(log_derivative_multiple(parse("1/(x + 1)"), x, x, pool));
  EXPECT_FALSE(log_derivative_multiple(parse("x"), parse("2"), x, pool));  // u′ = 0
  auto bad = diff_or_error(parse("abs(x)"), x, pool);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("could not differentiate abs(x): ")) << bad.error().text;
}

}  // namespace
}  // namespace corvenna::integrate::risch
