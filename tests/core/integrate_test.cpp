/*
 * Exercises symbolic integration from the rule table through the driver and its fallbacks to
 * definite integrals, pinning values, recorded steps and error texts. The fixture adds expression
 * builders to its base, and the pool and the variable x are shared by the helpers and the cases of
 * a test. Results are compared by expression id where the exact form matters; elsewhere an
 * antiderivative is differentiated and compared with the integrand numerically. The rule table is
 * called with a step vector it appends to, while the driver returns value and steps together, or
 * an error. The nesting counter is the one piece of state outside the pool that a test changes,
 * and it has to be put back.
 */
#include "core/integrate/integrate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/calculus/diff.hpp"
#include "core/integrate/definite.hpp"
#include "core/integrate/fallback.hpp"
#include "core/integrate/rules.hpp"
#include "core/jit/eval_f64.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate {
namespace {

using kernel::ExprId;
using kernel::ExprPool;

// Keeps the order of recording, so front() and back() of the result name the first and the last
// recorded rule.
std::vector<std::string_view> rules_of(const std::vector<kernel::RewriteStep>& steps) {
  std::vector<std::string_view> r;
  for (const kernel::RewriteStep& s : steps) r.push_back(s.rule);
  return r;
}

class IntegrateTest : public testutil::ExprTest {
 protected:
  // Whether F′ agrees with f at a few points where both are finite (y bound to 0.7).
  bool differentiates_back(ExprId F, ExprId f) {
    // An antiderivative that cannot be differentiated counts as a mismatch, not as a skipped
    // check.
    auto d = calculus::diff(pool, F, x);
    if (!d) return false;
    int agreeing = 0;
    // The points are positive and none is 1, so log(x), x^-1 and log(x)^-1 are finite at each of
    // them.
    for (double t : {0.35, 1.3, 2.1, 2.9}) {
      const jit::F64Bindings env{{x, t}, {parse("y"), 0.7}};
      const std::optional<double> got = jit::eval_f64(d->value, env, pool);
      const std::optional<double> want = jit::eval_f64(f, env, pool);
      // No value at a point fails the whole check. That differs from an integrand that evaluates
      // but is not finite there, which only skips the point.
      if (!got || !want) return false;
      if (!std::isfinite(*want)) continue;
      // The tolerance is absolute near zero and relative for large values: for want = 99 it is
      // 1e-9 · 100 = 1e-7.
      if (std::abs(*got - *want) > 1e-9 * (1 + std::abs(*want))) return false;
      ++agreeing;
    }
    // Requiring two agreeing points keeps the check from passing when nearly every point was
    // skipped.
    return agreeing >= 2;
  }
  // EXPECT_FALSE does not leave the function, so an unexpected success still reaches the return,
  // and error() may be read only when r holds no value.
  std::string error_of(const char* integrand) {
    auto r = integrate(parse(integrand), x, pool);
    EXPECT_FALSE(r) << integrand << " -> " << (r ? plain(r->value) : "");
    return r ? std::string() : r.error().message();
  }
  ExprId mul(kernel::IdVec v) { return pool.mul(std::move(v)); }
  // b^(p/q) with a Rational exponent node (the parser reads 1/2 as 1·2^-1).
  ExprId rad(const char* base, std::int32_t p, std::int32_t q) {
    return pool.pow(parse(base), pool.rational_i32(p, q));
  }
  // A named function node, unlike rad(base, 1, 3), which builds a power. The integrator has to
  // recognise both spellings of a cube root.
  ExprId cbrt(ExprId a) { return pool.func("cbrt", {a}); }
  // The product of the factors, as the simplifier leaves a quotient: x^-1·log(x)^-1.
  ExprId over(ExprId num_, std::initializer_list<ExprId> den) {
    // The numerator is passed on even when it is 1: over(num(1), {x, log_x}) hands 1, x^-1 and
    // log(x)^-1 to pool.mul.
    kernel::IdVec v{num_};
    for (ExprId d : den) v.push_back(pool.pow(d, pool.integer_i32(-1)));
    return pool.mul(std::move(v));
  }
  ExprId num(std::int64_t k) { return pool.integer_i64(k); }
};

// ---- the rule table -----------------------------------------------------------------------------

TEST_F(IntegrateTest, RuleTableBuildsTheTableResults) {
  // The wanted results are spelled exactly as the table builds them, before simplification: ∫ x is
  // x^2·2^-1, not a tidied quotient.
  struct Case {
    ExprId integrand;
    ExprId want;
    std::vector<std::string_view> rules;
  };
  const ExprId y = parse("y");
  const ExprId minus1 = num(-1);
  const ExprId exp_x = pool.func("exp", {x});
  const ExprId lin = parse("3*x + 1");
  // Whatever is free of x counts as a constant, so y, 2^3 and sin(2) each give c·x in one step. A
  // numeric factor can also be absorbed by a rule: 5·x·exp(x) becomes exp(x)·(x - 1)·5 under
  // int_x_exp alone, with no separate constant multiple step.
  const Case cases[] = {
      {x, mul({pool.pow(x, num(2)), pool.pow(num(2), minus1)}), {"power_rule"}},
      {pool.pow(x, num(3)), mul({pool.pow(x, num(4)), pool.pow(num(4), minus1)}), {"power_rule"}},
      {pool.pow(x, num(-3)), mul({pool.pow(x, num(-2)), pool.pow(num(-2), minus1)}),
       {"power_rule"}},
      {pool.pow(x, minus1), pool.func("log", {x}), {"log_rule"}},
      {num(3), mul({num(3), x}), {"constant_rule"}},
      {y, mul({y, x}), {"constant_rule"}},
      {pool.pow(num(2), num(3)), mul({pool.pow(num(2), num(3)), x}), {"constant_rule"}},
      {pool.func("sin", {num(2)}), mul({pool.func("sin", {num(2)}), x}), {"constant_rule"}},
      {pool.pow(parse("2*x + 3"), minus1),
       mul({pool.pow(num(2), minus1), pool.func("log", {parse("2*x + 3")})}),
       {"int_linear_inv"}},
      {mul({x, exp_x}), mul({exp_x, pool.add({x, minus1})}), {"int_x_exp"}},
      {mul({num(5), x, exp_x}), mul({exp_x, pool.add({x, minus1}), num(5)}), {"int_x_exp"}},
      {pool.func("exp", {lin}), mul({pool.pow(num(3), minus1), pool.func("exp", {lin})}),
       {"int_exp_linear"}},
      {pool.func("sin", {x}), mul({minus1, pool.func("cos", {x})}), {"int_sin"}},
      {pool.func("log", {x}),
       pool.add({mul({x, pool.func("log", {x})}), mul({minus1, x})}),
       {"int_log"}},
  };
  for (const Case& c : cases) {
    std::vector<kernel::RewriteStep> steps;
    auto F = integrate_by_rules(c.integrand, x, pool, steps);
    ASSERT_TRUE(F) << plain(c.integrand) << ": " << F.error().message();
    // Ids are compared, so a result that is equal in value but built in another shape fails here.
    EXPECT_EQ(*F, c.want) << plain(c.integrand) << " -> " << plain(*F);
    EXPECT_EQ(rules_of(steps), c.rules) << plain(c.integrand);
    // One step must span the whole rewrite, from the integrand as given to the returned
    // antiderivative.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].before, c.integrand);
    EXPECT_EQ(steps[0].after, *F);
  }
}

// Post-order means that a part's steps come before the step of the expression holding it: for 2·x,
// power_rule on x precedes constant_multiple_rule, and sum_rule closes the list.
TEST_F(IntegrateTest, RuleTableRecordsStepsInPostOrder) {
  // 2·x + 1: the Add's term order is its id order.
  const ExprId two_x = mul({num(2), x});
  const ExprId f = pool.add({two_x, num(1)});
  std::vector<kernel::RewriteStep> steps;
  auto F = integrate_by_rules(f, x, pool, steps);
  ASSERT_TRUE(F);
  // Whether 2·x or 1 has the smaller id depends on what was interned earlier, so the expected list
  // is chosen from the actual order.
  const std::vector<std::string_view> want =
      two_x < num(1) ? std::vector<std::string_view>{"power_rule", "constant_multiple_rule",
                                                     "constant_rule", "sum_rule"}
                     : std::vector<std::string_view>{"constant_rule", "power_rule",
                                                     "constant_multiple_rule", "sum_rule"};
  EXPECT_EQ(rules_of(steps), want);
  EXPECT_EQ(steps.back().before, f);
  EXPECT_TRUE(differentiates_back(*F, f));

  // A failing term keeps the steps of the terms before it.
  std::vector<kernel::RewriteStep> partial;
  const ExprId tan_x = pool.func("tan", {x});
  const ExprId g = pool.add({x, tan_x});
  auto G = integrate_by_rules(g, x, pool, partial);
  ASSERT_FALSE(G);
  EXPECT_EQ(G.error().message(), "integrate: not implemented: ∫ tan(x)");
  // If x has the smaller id, its power_rule step is already recorded when tan(x) fails; otherwise
  // tan(x) fails first and nothing has been recorded.
  EXPECT_EQ(partial.size(), x < tan_x ? 1u : 0u);
}

// These are the limits of the table alone. The driver goes further: sin(2*x) and 1/(x^2 + 1) are
// refused here but solved in FallbacksAfterTheRuleTable.
TEST_F(IntegrateTest, RuleTableRefusals) {
  const struct {
    const char* integrand;
    const char* text;
  } cases[] = {
      {"x^2*exp(x)", "∫ x^2*exp(x) — irreducible product of var-dependent factors"},
      {"tan(x)", "∫ tan(x)"},
      {"sqrt(x)", "∫ sqrt(x) — not in the supported Risch subset"},
      {"sin(2*x)", "∫ sin(non-trivial arg) — chain rule not implemented"},
      {"1/(x^2 + 1)", "∫ (expr)^(exp) where base or exp is non-trivial"},
      {"x^(1/2)", "∫ (expr)^(exp) where base or exp is non-trivial"},
  };
  for (const auto& c : cases) {
    std::vector<kernel::RewriteStep> steps;
    const ExprId f = parse(c.integrand);
    auto F = integrate_by_rules(f, x, pool, steps);
    ASSERT_FALSE(F) << c.integrand;
    // The text field holds only the reason; message() puts "integrate: not implemented: " in front
    // of it.
    EXPECT_EQ(F.error().kind, IntegrationError::Kind::NotImplemented);
    // The product's display is the pool's own.
    const std::string want = std::string_view(c.integrand) == "x^2*exp(x)"
                                 ? "∫ " + plain(f) +
                                       " — irreducible product of var-dependent factors"
                                 : c.text;
    EXPECT_EQ(F.error().text, want) << c.integrand;
  }
  // Two-argument functions, even free of x.
  for (ExprId f : {pool.func("f", {x, parse("y")}), pool.func("f", {num(1), num(2)})}) {
    std::vector<kernel::RewriteStep> steps;
    // f(1, 2) contains no x, yet the constant rule does not take it, although it takes sin(2). A
    // function with two arguments is refused either way.
    EXPECT_EQ(integrate_by_rules(f, x, pool, steps).error().text, "unsupported expression node");
  }
}

TEST_F(IntegrateTest, LiteralZeroLinearCoefficientIsAConstant) {
  // Unsimplified 0·x + b must not give 0^(−1)·… : the argument is free of x.
  const ExprId zero_x = mul({num(0), x});
  // With coefficient a = 0, the rules for exp(a·x + b) and (a·x + b)^-1 would divide by a. The
  // third integrand is really e/x, so it has the antiderivative e·log(x) and must not be taken for
  // exp of a variable argument over x.
  for (ExprId f : {pool.func("exp", {pool.add({zero_x, num(1)})}),
                   pool.pow(pool.add({zero_x, num(3)}), num(-1)),
                   mul({pool.func("exp", {pool.add({zero_x, num(1)})}), pool.pow(x, num(-1))})}) {
    auto r = integrate(f, x, pool);
    ASSERT_TRUE(r) << plain(f) << ": " << r.error().message();
    // contains_infinity also reports zero to a negative power, so a 0^-1 left in the result is
    // caught here before the numeric check.
    EXPECT_FALSE(contains_infinity(r->value, pool)) << plain(r->value);
    EXPECT_TRUE(differentiates_back(r->value, f)) << plain(f) << " -> " << plain(r->value);
  }
  // A zero coefficient means there is no linear form, which sends the expression to the constant
  // case. In the same way 1/log(0·x + 2) is a constant and not a logarithmic integral.
  EXPECT_FALSE(linear_form_in(pool.add({zero_x, num(2)}), x, pool));
  EXPECT_FALSE(
      logarithmic_integral_check(pool.pow(pool.func("log", {pool.add({zero_x, num(2)})}), num(-1)),
                                 x, pool));
}

// ---- shared helpers -----------------------------------------------------------------------------

TEST_F(IntegrateTest, LinearForms) {
  // Returns "a b" for a·x + b. Both parts are simplified before printing, so the expectations do
  // not depend on how linear_form_in assembles them.
  const auto form = [&](const char* text) -> std::optional<std::string> {
    auto ab = linear_form_in(parse(text), x, pool);
    if (!ab) return std::nullopt;
    return plain(simplify::simplify(ab->first, pool).value) + " " +
           plain(simplify::simplify(ab->second, pool).value);
  };
  EXPECT_EQ(form("3*x + 2"), "3 2");
  EXPECT_EQ(form("x"), "1 0");
  EXPECT_EQ(form("y*x"), "y 0");
  // Without x there is no linear form, rather than one with coefficient 0.
  EXPECT_EQ(form("5"), std::nullopt);
  // Here the coefficient of x would be 1 + sin(x), which itself depends on x.
  EXPECT_EQ(form("x*sin(x) + x"), std::nullopt);
  // Built directly as a sum, x + x has two terms in x. They are not collected into 2·x, so the
  // form is refused.
  EXPECT_FALSE(linear_form_in(pool.add({x, x}), x, pool));
  EXPECT_TRUE(is_polynomial_in(parse("(x + 1)^3*y + 2"), x, pool));
  // A negative power of x is not polynomial, while sin(y) two lines below is allowed because it is
  // only a coefficient free of x.
  EXPECT_FALSE(is_polynomial_in(parse("x^(-1) + 1"), x, pool));
  EXPECT_FALSE(is_polynomial_in(parse("sin(x)"), x, pool));
  EXPECT_TRUE(is_polynomial_in(parse("sin(y)*x"), x, pool));
}

TEST_F(IntegrateTest, RadicalsOverATower) {
  // Prints the root index n and the radicand, or nothing when the expression does not have exactly
  // one suitable radical.
  const auto single = [&](ExprId e) -> std::optional<std::string> {
    auto r = single_radical_over_tower(e, x, pool);
    if (!r) return std::nullopt;
    return std::to_string(r->n) + " " + plain(r->radicand);
  };
  const ExprId b = parse("1 + exp(x)");
  const std::string pair = "2 " + plain(b);
  // Exponents 1/2 and 3/2 over one radicand are both powers of the same square root, so they count
  // as a single radical with n = 2.
  EXPECT_EQ(single(mul({rad("1 + exp(x)", 1, 2), rad("1 + exp(x)", 3, 2)})), pair);
  // The radicand is shared but the indices are 2 and 3. They are not merged into a sixth root.
  EXPECT_EQ(single(pool.add({parse("sqrt(1 + exp(x))"), rad("1 + exp(x)", 1, 3)})), std::nullopt);
  EXPECT_EQ(single(parse("sqrt(1 + exp(x)) + sqrt(1 + log(x))")), std::nullopt);
  // The radicand x contains neither exp nor log, so this radical does not lie over the tower even
  // though exp(x) stands beside it.
  EXPECT_EQ(single(mul({rad("x", 1, 2), parse("exp(x)")})), std::nullopt);
  // A radical hidden inside another function's argument is refused.
  EXPECT_EQ(single(parse("sin(sqrt(1 + exp(x)))")), std::nullopt);
  EXPECT_EQ(single(mul({cbrt(parse("log(x)")), x})), "3 log(x)");
  // For nested roots the outer one is reported, and the inner root stays part of its radicand.
  EXPECT_EQ(single(parse("sqrt(sqrt(exp(x)) + 1)")), "2 " + plain(parse("sqrt(exp(x)) + 1")));
  // A negative exponent such as -1/2 counts as a radical too; x*exp(x) has none and is left to the
  // other routes.
  EXPECT_TRUE(needs_tower_integration(mul({parse("exp(x)"), rad("1 + exp(x)", -1, 2)}), x, pool));
  EXPECT_FALSE(needs_tower_integration(parse("x*exp(x)"), x, pool));
}

// ---- the driver ---------------------------------------------------------------------------------

TEST_F(IntegrateTest, RoutesRadicalsByDependence) {
  // sqrt(2)·x holds a radical (free of x) and goes to the algebraic integrator; cbrt(2)·x does not.
  const ExprId cbrt2_x = mul({cbrt(num(2)), x});
  auto r = integrate(cbrt2_x, x, pool);
  ASSERT_TRUE(r) << r.error().message();
  // The rule table's post-order shows here: x is integrated first, and the constant factor cbrt(2)
  // is dealt with afterwards.
  EXPECT_EQ(rules_of(r->steps).front(), "power_rule");
  auto sqrt2_x = integrate(parse("sqrt(2)*x"), x, pool);
  ASSERT_TRUE(sqrt2_x) << sqrt2_x.error().message();
  EXPECT_EQ(rules_of(sqrt2_x->steps).back(), "algebraic_risch");
}

TEST_F(IntegrateTest, LogarithmicDerivativeRule) {
  const ExprId log_x = parse("log(x)");
  const ExprId u = parse("x^2 + x");
  const ExprId log_u = pool.func("log", {u});
  // With t = log(u), u′/u·t^n integrates to log(t) for n = -1 and to t^(n+1)/(n+1) otherwise, so n
  // = -3 gives -1/(2·log(x)^2). In the last case u = 2·x + 1 has u′ = 2 but the numerator is 1,
  // which leaves the factor 1/2.
  const struct {
    ExprId integrand;
    const char* want;
  } cases[] = {
      {over(num(1), {x, log_x}), "log(log(x))"},
      {mul({pool.pow(x, num(-1)), pool.pow(log_x, num(-2))}), "-1/log(x)"},
      {over(parse("2*x + 1"), {u, log_u}), "log(log(x^2 + x))"},
      {mul({pool.pow(log_x, num(-3)), pool.pow(x, num(-1))}), "-1/(2*log(x)^2)"},
      // Constant multiples of u′/u, with factors free of x riding along.
      {over(num(2), {x, log_x}), "2*log(log(x))"},
      {over(parse("y"), {x, log_x}), "y*log(log(x))"},
      {mul({num(3), pool.pow(x, num(-1)), pool.pow(log_x, num(-2))}), "-3/log(x)"},
      {over(num(1), {parse("2*x + 1"), pool.func("log", {parse("2*x + 1")})}),
       "log(log(2*x + 1))/2"},
  };
  for (const auto& c : cases) {
    auto r = integrate(c.integrand, x, pool);
    ASSERT_TRUE(r) << plain(c.integrand) << ": " << r.error().message();
    // The driver's value must have the same id as the simplified expected form, so this also pins
    // that the result comes back simplified.
    EXPECT_EQ(r->value, simplify::simplify(parse(c.want), pool).value) << plain(r->value);
    EXPECT_EQ(r->steps.front().rule, "log_derivative_rule");
    EXPECT_EQ(r->steps.front().before, c.integrand);
  }
  // log(x) alone is the rule table's.
  auto alone = integrate(log_x, x, pool);
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->steps.front().rule, "int_log");
}

// The routes see one integrand however it was spelled.
TEST_F(IntegrateTest, SpellingsOfOneIntegrand) {
  // The last two spell the same integrand, whose antiderivative is exp(x)/x. Split into exp(x)/x
  // and -exp(x)/x^2, neither part has an elementary integral, so the product has to be recognised
  // as a whole.
  const struct {
    ExprId spelled;
    const char* plain_form;
  } cases[] = {
      {pool.func("sin", {pool.add({mul({num(4), x}), num(0)})}), "sin(4*x)"},
      {mul({pool.pow(pool.func("exp", {x}), num(-1)), x}), "exp(-x)*x"},
      {mul({mul({pool.func("exp", {x}), parse("x - 1")}), pool.pow(x, num(-2))}),
       "exp(x)*(x - 1)/x^2"},
      {mul({pool.func("exp", {x}), pool.pow(pool.pow(x, num(2)), num(-1)), parse("x - 1")}),
       "exp(x)*(x - 1)/x^2"},
  };
  for (const auto& c : cases) {
    auto r = integrate(c.spelled, x, pool);
    ASSERT_TRUE(r) << plain(c.spelled) << ": " << r.error().message();
    // The derivative is compared with the plain form, not with the spelling that was passed in, so
    // a misread spelling would show up here.
    EXPECT_TRUE(differentiates_back(r->value, parse(c.plain_form))) << plain(r->value);
  }
}

// A sum no single route takes is integrated term by term; one term without an elementary
// integral beside integrable ones decides the sum, two of them decide nothing.
TEST_F(IntegrateTest, SumsTermByTerm) {
  for (const char* text : {"log(x) + x/(x + 1)", "log(x) + (x + 2)/x"}) {
    const ExprId f = parse(text);
    auto r = integrate(f, x, pool);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    EXPECT_TRUE(differentiates_back(r->value, f)) << text << " -> " << plain(r->value);
  }
  // If the sum had an elementary antiderivative, subtracting x^2/2 would give one for sin(x)/x.
  // One such term therefore settles the whole sum.
  auto one = integrate(parse("sin(x)/x + x"), x, pool);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().kind, IntegrationError::Kind::NonElementary);
  // Two such terms can cancel, as in the first text, whose integrand is zero. The driver therefore
  // claims no proof, not even for the second text, where they differ.
  for (const char* text : {"sin(x)/x - sin(x)/x", "sin(x)/x + 1/log(x)"}) {
    auto two = integrate(parse(text), x, pool);
    ASSERT_FALSE(two) << text;
    EXPECT_EQ(two.error().kind, IntegrationError::Kind::NotImplemented) << text;
  }
}

TEST_F(IntegrateTest, ProvesNonElementarity) {
  const std::string li =
      "integrate: no elementary antiderivative exists: 1/log(x) is the logarithmic integral li, "
      "which is not elementary (Liouville's theorem)";
  const ExprId log_x = parse("log(x)");
  // Higher negative powers reduce to the same integral by parts, and constant factors do not
  // change the verdict, so each of these reports the message for 1/log(x).
  for (ExprId f : {pool.pow(log_x, num(-1)), pool.pow(log_x, num(-3)), over(num(2), {log_x}),
                   over(parse("y"), {log_x})}) {
    auto r = integrate(f, x, pool);
    ASSERT_FALSE(r) << plain(f);
    EXPECT_EQ(r.error().message(), li) << plain(f);
  }
  // Only the named factor varies in this message. Constant multiples are left out of it:
  // 3*sin(x)/x still names sin(x).
  const auto special = [](const char* factor) {
    return std::string("integrate: no elementary antiderivative exists: ") + factor +
           " divided by a polynomial gives a special-function integral (Ei/Si/Ci/Shi/Chi), which "
           "is not elementary (Liouville's theorem)";
  };
  EXPECT_EQ(error_of("sin(x)/x"), special("sin(x)"));
  EXPECT_EQ(error_of("3*sin(x)/x"), special("sin(x)"));
  EXPECT_EQ(error_of("cosh(x)/x^3"), special("cosh(x)"));
  // The pool decides how 2·x + 1 is printed, so the expected factor goes through plain() as well.
  // The temporary string lives until the end of the statement, long enough for special to copy it.
  EXPECT_EQ(error_of("sin(2*x + 1)/(x^2 + 1)"), special(plain(parse("sin(2*x + 1)")).c_str()));
  // Not proven: these reach the fallbacks and fail there with NotImplemented.
  // 1/log(x) times a factor that depends on x is not the logarithmic integral itself.
  for (const char* f : {"sin(x)*cos(x)/x", "sin(x^2)/x", "sin(x)/(x + cos(x))", "1/log(x^2)",
                        "sin(x)/log(x)", "1/(x^2*log(x))", "exp(2*x)/log(x)"})
    EXPECT_TRUE(error_of(f).starts_with("integrate: not implemented: ")) << f;
}

TEST_F(IntegrateTest, FallbacksAfterTheRuleTable) {
  const ExprId rat = parse("1/(x^2 + 1)");
  auto r = integrate(rat, x, pool);
  ASSERT_TRUE(r) << r.error().message();
  // The rule table refuses this integrand, so the first recorded step comes from the rational
  // function route.
  EXPECT_EQ(r->steps.front().rule, "rothstein_trager");
  EXPECT_TRUE(differentiates_back(r->value, rat));

  // The substitutions are u = x^2, u = 2·x and u = sin(x). For the second, du = 2·dx gives
  // -cos(2·x)/2; for the third, u^2 integrates to sin(x)^3/3.
  const struct {
    const char* integrand;
    const char* want;
  } subs[] = {
      {"2*x*cos(x^2)", "sin(x^2)"},
      {"sin(2*x)", "-cos(2*x)/2"},
      {"cos(x)*sin(x)^2", "sin(x)^3/3"},
  };
  for (const auto& c : subs) {
    const ExprId f = parse(c.integrand);
    auto s = integrate(f, x, pool);
    ASSERT_TRUE(s) << c.integrand << ": " << s.error().message();
    EXPECT_TRUE(differentiates_back(s->value, f)) << c.integrand << " -> " << plain(s->value);
    // The substitution step comes first and covers the whole integrand, unlike the rule table,
    // where the enclosing step comes last.
    EXPECT_EQ(s->steps.front().rule, "u_substitution") << c.integrand;
    EXPECT_EQ(s->steps.front().before, f);
  }
  EXPECT_EQ(integrate(parse("2*x*cos(x^2)"), x, pool)->value,
            simplify::simplify(parse("sin(x^2)"), pool).value);
  // Every candidate failing keeps the rule table's message.
  EXPECT_EQ(error_of("tan(tan(x))"),
            "integrate: not implemented: ∫ tan(non-trivial arg) — chain rule not implemented");
}

TEST_F(IntegrateTest, SubstitutionUtilities) {
  // Six nodes: the sum, the power, sin, its argument x, the exponent 2 and the second x.
  EXPECT_EQ(expr_tree_size(parse("sin(x)^2 + x"), pool), 6u);
  const ExprId shared = parse("x + 1");
  // A shared subexpression is counted at each occurrence: x + 1 has 3 nodes, so its square as a
  // product has 3 + 3 + 1 = 7.
  EXPECT_EQ(expr_tree_size(pool.mul({shared, shared}), pool), 7u);
  std::vector<ExprId> c;
  // Starting with x in the set keeps the trivial substitution u = x out of the candidates.
  absl::flat_hash_set<ExprId> taken{x};
  collect_substitution_candidates(parse("cos(x^2)*(x^2 + 1)^3"), x, pool, c, taken);
  // Function arguments and power bases are collected: x^2 from cos(x^2) and x^2 + 1 from the cube.
  // The base x of x^2 is already taken.
  ASSERT_EQ(c.size(), 2u);
  EXPECT_TRUE(std::find(c.begin(), c.end(), parse("x^2")) != c.end());
  EXPECT_TRUE(std::find(c.begin(), c.end(), parse("x^2 + 1")) != c.end());
  EXPECT_EQ(simplify::simplify(pool.mul({parse("x^2*y"), reciprocal_of(parse("x^2*y"), pool)}),
                               pool)
                .value,
            num(1));
}

TEST_F(IntegrateTest, NestingIsBounded) {
  // A reference to the integrator's own counter, so writing to depth changes what the next
  // integrate call sees.
  std::uint32_t& depth = integrate_nesting();
  ASSERT_EQ(depth, 0u);
  depth = kMaxIntegrateNesting;
  auto r = integrate(x, x, pool);
  // Has to come before the assertion: a failing ASSERT leaves the test at once, and a counter left
  // at the limit would make later integrations in this process fail.
  depth = 0;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IntegrationError::Kind::NotImplemented);
  EXPECT_TRUE(integrate(x, x, pool));
  // A completed call must leave the counter where it found it.
  EXPECT_EQ(integrate_nesting(), 0u);
}

TEST(StrategyOutcome, HoldsOneOfThree) {
  StrategyOutcome none = StrategyOutcome::not_applicable();
  EXPECT_FALSE(none.applies());
  EXPECT_EQ(none.result(), nullptr);
  StrategyOutcome err = StrategyOutcome::Failed(IntegrationError::non_elementary("why"));
  // A failure still applies, because it is an answer about the integrand; only not_applicable
  // leaves the question open.
  EXPECT_TRUE(err.applies());
  // into_result is called on a moved outcome and hands over its contents, so each outcome is
  // inspected before this call and not used after it.
  EXPECT_EQ(std::move(err).into_result().error().text, "why");
  // There is no pool in this test. The id is only carried through and compared, never looked up.
  StrategyOutcome ok = StrategyOutcome::Solved{kernel::ExprId{3}, {}};
  ASSERT_NE(ok.result(), nullptr);
  EXPECT_EQ(std::move(ok).into_result()->value, kernel::ExprId{3});
}

// ---- definite integrals -------------------------------------------------------------------------

TEST_F(IntegrateTest, DefiniteByTheFundamentalTheorem) {
  auto r = integrate_definite(x, x, num(0), num(1), pool);
  ASSERT_TRUE(r) << r.error().message();
  // x^2/2 between 0 and 1 must come back as an exact rational node, not as a float or an
  // unevaluated quotient.
  EXPECT_EQ(r->value, pool.rational_i32(1, 2));
  const auto rules = rules_of(r->steps);
  EXPECT_EQ(rules.front(), "power_rule");
  // The steps that find the antiderivative come first, and applying the theorem adds exactly one
  // step however many bounds are evaluated.
  ASSERT_EQ(std::count(rules.begin(), rules.end(), "fundamental_theorem_of_calculus"), 1);

  const ExprId inf = pool.pos_infinity();
  auto e = integrate_definite(parse("exp(-x)"), x, num(0), inf, pool);
  ASSERT_TRUE(e) << e.error().message();
  // The antiderivative -exp(-x) tends to 0 at ∞ and is -1 at 0, so the value is 0 - (-1) = 1.
  EXPECT_EQ(e->value, num(1));
  // (−1)·∞ in either factor order is −∞.
  for (ExprId minus_inf : {pool.mul({num(-1), inf}), pool.intern(kernel::ExprNode(kernel::Mul{
                                                         kernel::IdVec{inf, num(-1)}}))}) {
    // The second lower bound is interned as a ready-made product, so that its factors are given in
    // the order ∞, -1.
    auto g = integrate_definite(parse("exp(x)"), x, minus_inf, num(0), pool);
    ASSERT_TRUE(g) << g.error().message();
    EXPECT_EQ(g->value, num(1));
  }
  EXPECT_EQ(integrate_definite(parse("1/x"), x, num(1), inf, pool).error().message(),
            "integrate: not implemented: improper integral with an infinite bound: lim_{x→∞} "
            "log(x) = ∞ is not finite (the improper integral may diverge)");
  // A symbolic bound is substituted.
  auto s = integrate_definite(x, x, num(0), parse("y"), pool);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->value, simplify::simplify(parse("y^2/2"), pool).value);
}

TEST_F(IntegrateTest, DefiniteAcrossSingularities) {
  // A pole inside the interval is refused, naming the point.
  const std::string inside = integrate_definite(parse("1/x^2"), x, num(-1), num(1), pool)
                                 .error()
                                 .message();
  // Evaluating -1/x at the bounds alone would give -1 - 1 = -2 for a positive integrand, so the
  // interior has to be searched for poles first.
  EXPECT_NE(inside.find("is singular at x = 0 inside the interval"), std::string::npos) << inside;
  auto irrational = integrate_definite(parse("1/(x^2 - 2)"), x, num(0), num(2), pool);
  ASSERT_FALSE(irrational);
  // The pole at the square root of 2 has no rational value and is reported as a decimal. Only its
  // leading digits are matched.
  EXPECT_NE(irrational.error().message().find("x = 1.414"), std::string::npos)
      << irrational.error().message();
  // At a bound, the antiderivative's one-sided limit decides.
  const std::string at_bound = integrate_definite(parse("1/x"), x, num(0), num(1), pool)
                                   .error()
                                   .message();
  EXPECT_NE(at_bound.find("is not finite"), std::string::npos) << at_bound;
  // The limit is taken instead of substituting the bound, so an unevaluated log(0) must not reach
  // the message.
  EXPECT_EQ(at_bound.find("log(0)"), std::string::npos) << at_bound;
  auto log_x = integrate_definite(parse("log(x)"), x, num(0), num(1), pool);
  ASSERT_TRUE(log_x) << log_x.error().message();
  // x·log(x) - x is -1 at 1 and tends to 0 as x falls to 0, giving -1 - 0 = -1. Substituting 0
  // directly would meet 0·log(0).
  EXPECT_EQ(log_x->value, num(-1));
  auto reversed = integrate_definite(parse("log(x)"), x, num(1), num(0), pool);
  ASSERT_TRUE(reversed) << reversed.error().message();
  // Swapping the bounds flips the sign, and the singular point is now the upper bound, so the
  // one-sided limit has to work at either end.
  EXPECT_EQ(reversed->value, num(1));
  // A pole the integrand does not really have, and poles outside the interval, are harmless.
  auto removable =
      integrate_definite(parse("(x^2 - 1)/((x - 1)*(x + 3))"), x, num(0), num(2), pool);
  ASSERT_TRUE(removable) << removable.error().message();
  // Evaluated with no bindings, so the value must contain no free symbol.
  const std::optional<double> v = jit::eval_f64(removable->value, {}, pool);
  ASSERT_TRUE(v) << plain(removable->value);
  // The factor x - 1 cancels, leaving (x + 1)/(x + 3) = 1 - 2/(x + 3). From 0 to 2 that integrates
  // to 2 - 2·log(5/3), and the remaining pole at -3 is outside.
  EXPECT_NEAR(*v, 2 - 2 * std::log(5.0 / 3.0), 1e-12);
  auto outside = integrate_definite(parse("1/x"), x, num(1), num(2), pool);
  ASSERT_TRUE(outside) << outside.error().message();
}

TEST_F(IntegrateTest, InfinityTest) {
  const ExprId inf = pool.pos_infinity();
  EXPECT_TRUE(contains_infinity(pool.mul({num(-1), inf}), pool));
  // Zero to a negative power counts as infinite even deep inside a sum, while 0^2 on the next line
  // is plain zero.
  EXPECT_TRUE(contains_infinity(pool.add({x, pool.pow(num(0), num(-2))}), pool));
  EXPECT_FALSE(contains_infinity(pool.pow(num(0), num(2)), pool));
  // A Real "∞" is +∞; a Complex one is an ordinary symbol.
  EXPECT_TRUE(contains_infinity(pool.symbol("∞", kernel::Domain::Real), pool));
  EXPECT_FALSE(contains_infinity(pool.symbol("∞", kernel::Domain::Complex), pool));
}

}  // namespace
}  // namespace corvenna::integrate
