/*
 * Checks closed forms in elliptic integrals for antiderivatives of B·√P, with P a cubic in x.
 * Answers are tested in two ways: by identity with an expression assembled by hand, and by
 * evaluating them at two points and comparing the difference with Simpson quadrature of the
 * integrand. Further tests call the supporting steps directly: finding real poles, deriving a
 * characteristic from an amplitude, and fitting a basis to sample points. Expressions within a
 * test share the fixture's pool and variable x, and coefficient vectors run from the constant term
 * upwards.
 */
#include "core/integrate/algebraic/higher_kind.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/elliptic_output.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/primitive/registry.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

// Fixes the first argument of the routine under test at zero, so tests state only B and P, and
// evaluates answers by walking the tree. One subexpression without a value makes the whole result
// empty.
class HigherKindTest : public integrate::testutil::ExprTest {
 protected:
  std::optional<ExprId> output(const std::string& B, const std::string& P) {
    return elliptic_higherkind_output(pool.integer_i32(0), parse(B), parse(P), x, pool);
  }
  // The value of e at x = t, functions by their built-in f64 evaluators.
  std::optional<double> value_at(ExprId e, double t) {
    const kernel::ExprNode& n = pool.node(e);
    // Starting at the operation's identity (0 for sums, 1 for products) gives an empty argument
    // list the right value.
    const auto fold = [&](const kernel::IdVec& args, double start,
                          auto op) -> std::optional<double> {
      double acc = start;
      for (const ExprId a : args) {
        const auto v = value_at(a, t);
        if (!v) return std::nullopt;
        acc = op(acc, *v);
      }
      return acc;
    };
    if (const auto* f = n.as<kernel::Func>()) {
      std::vector<double> args;
      for (const ExprId a : f->args) {
        const auto v = value_at(a, t);
        if (!v) return std::nullopt;
        args.push_back(*v);
      }
      return primitive::GLOBAL_REGISTRY->numeric_f64(f->name, args);
    }
    if (const auto* a = n.as<kernel::Add>()) return fold(a->args, 0.0, std::plus<>());
    if (const auto* m = n.as<kernel::Mul>()) return fold(m->args, 1.0, std::multiplies<>());
    if (const auto* p = n.as<kernel::Pow>()) {
      // This x is the exponent's value and hides the fixture's variable. A negative base with a
      // fractional exponent yields NaN from std::pow, not an empty result.
      const auto b = value_at(p->base, t), x = value_at(p->exp, t);
      if (!b || !x) return std::nullopt;
      return std::pow(*b, *x);
    }
    return eval_f64_at_point(e, x, t, pool);
  }
};

// Composite Simpson's rule on [a, b] with n (even) panels.
template <class Fn>
double simpson(Fn f, double a, double b, int n) {
  const double h = (b - a) / n;
  double s = f(a) + f(b);
  // The weights run 1, 4, 2, ..., 4, 1; an odd n would give the last interior node weight 2 and
  // break the rule.
  for (int i = 1; i < n; ++i) s += f(a + i * h) * (i % 2 == 1 ? 4.0 : 2.0);
  return s * h / 3.0;
}

// Differentiating x·√P gives (5x³/2 + 1)/√P, so 2/5 of it leaves (3/5)/√P to reach √P. That
// remainder is 3/5 of the first-kind integral k·F.
TEST_F(HigherKindTest, SqrtOfCubicFitsFromTheRealRootCandidate) {
  const auto answer = output("1", "x^3 + 1");
  ASSERT_TRUE(answer);
  const std::vector<double> p{1, 0, 0, 1};
  const auto form = elliptic_inverse_trig_form(p, x, pool);
  ASSERT_TRUE(form);
  const std::optional<ExprId> m = f64_to_closed_form(form->parameter, pool);
  const std::optional<ExprId> k = f64_to_closed_form(form->prefactor, pool);
  ASSERT_TRUE(m && k);
  // The final comparison is between expression ids, not values, so the expected form is simplified
  // too.
  const ExprId Fk =
      simplify::simplify(pool.mul({*k, pool.func("EllipticF", {form->amplitude, *m})}), pool).value;
  const ExprId xsqrt = pool.mul({x, pool.func("sqrt", {parse("x^3 + 1")})});
  const ExprId expected = simplify::simplify(pool.add({pool.mul({pool.rational_i32(2, 5), xsqrt}),
                                                       pool.mul({pool.rational_i32(3, 5), Fk})}),
                                             pool)
                              .value;
  EXPECT_EQ(*answer, expected) << plain(*answer);
}

// Independently of the derivative check: differences of the answer, its elliptic integrals valued
// by their built-ins, match the quadrature of B·√P where the amplitude is real.
TEST_F(HigherKindTest, AnswersMatchQuadrature) {
  struct Case {
    const char* B;
    const char* P;
    double a, b;
  };
  // Each interval keeps P positive, so √P is real at every node: x³ + 1 is 0.875 at −0.5, and x³ −
  // x is 1.875 at 1.5.
  for (const Case& c : {Case{"1", "x^3 + 1", -0.5, 1.5}, Case{"1", "x^3 + 1", 0.0, 3.0},
                        Case{"1", "x^3 - x", 1.5, 4.0}}) {
    const auto answer = output(c.B, c.P);
    ASSERT_TRUE(answer) << c.P;
    const ExprId integrand = parse(std::string("(") + c.B + ")*sqrt(" + c.P + ")");
    const auto at = [&](ExprId e, double t) { return value_at(e, t); };
    const double direct = simpson([&](double t) { return *at(integrand, t); }, c.a, c.b, 4000);
    // Subtracting the endpoint values cancels the constant of integration.
    const auto hi = at(*answer, c.b), lo = at(*answer, c.a);
    ASSERT_TRUE(hi && lo) << plain(*answer);
    EXPECT_NEAR(*hi - *lo, direct, 1e-8) << c.P << " on " << c.a << ".." << c.b;
  }
}

TEST_F(HigherKindTest, Refusals) {
  // Called directly because the fixture's helper always passes zero as the first argument.
  EXPECT_EQ(elliptic_higherkind_output(pool.integer_i32(1), parse("1"), parse("x^3 + 1"), x, pool),
            std::nullopt);
  EXPECT_EQ(output("0", "x^3 + 1"), std::nullopt);
  EXPECT_EQ(output("1", "x^2 + 1"), std::nullopt);  // degree 2
  EXPECT_EQ(output("1", "x^5 + 1"), std::nullopt);  // degree 5
}

TEST_F(HigherKindTest, PolesAndCharacteristics) {
  // 1/((x − 2)(x + 3)) has both poles; (x − 2)/((x − 2)(x + 3)) keeps only −3.
  auto poles = rational_real_poles(std::vector<double>{1}, std::vector<double>{-6, 1, 1});
  // Sorting lets the checks below index the poles without relying on the order they are returned
  // in.
  std::ranges::sort(poles);
  ASSERT_EQ(poles.size(), 2u);
  EXPECT_NEAR(poles[0], -3.0, 1e-9);
  EXPECT_NEAR(poles[1], 2.0, 1e-9);
  poles = rational_real_poles(std::vector<double>{-2, 1}, std::vector<double>{-6, 1, 1});
  ASSERT_EQ(poles.size(), 1u);
  EXPECT_NEAR(poles[0], -3.0, 1e-9);
  EXPECT_TRUE(rational_real_poles(std::vector<double>{1}, std::vector<double>{2}).empty());

  // x³ − x: φ = asin(√(2/(x + 1))), so sin²φ(3) = 1/2 and n = 2; a pole on a root of P has none.
  const std::vector<double> p{0, -1, 0, 1};
  const auto form = elliptic_inverse_trig_form(p, x, pool);
  ASSERT_TRUE(form);
  const std::vector<double> roots{-1, 0, 1};
  const auto c = elliptic_pi_characteristic(3.0, roots, form->amplitude, x, pool);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->second, 2.0, 1e-12);
  EXPECT_EQ(elliptic_pi_characteristic(1.0, roots, form->amplitude, x, pool), std::nullopt);
  // sin²φ = 2/(x + 1) takes each value once, so 3 has no partner.
  EXPECT_EQ(amplitude_partner_point(3.0, form->amplitude, x, pool), std::nullopt);
}

// Two sample points for two basis terms are refused. With enough points, c1·√P + c2·x·√P has
// derivative (3c1·x²/2 + c2(5x³/2 + 1))/√P; matching x³ needs c2 = 2/5, which leaves the constant
// at 2/5 instead of 1.
TEST_F(HigherKindTest, FitNeedsMoreRowsThanTerms) {
  const ExprId sq = pool.func("sqrt", {parse("x^3 + 1")});
  const std::vector<ExprId> basis{sq, pool.mul({x, sq})};
  const std::vector<double> p{1, 0, 0, 1}, one{1};
  EXPECT_EQ(fit_elliptic_ansatz(basis, std::vector<double>{1.0, 2.0}, p, one, one, x, pool),
            std::nullopt);
  // Enough rows but no combination of these two matches √P: the residual rejects it.
  EXPECT_EQ(fit_elliptic_ansatz(basis, elliptic_fit_points(one), p, one, one, x, pool),
            std::nullopt);
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
