// The pieces of the scalar ODE solvers that no Python call reaches on its own: the quadrature
// fallback (the integrator bypassed), the implicit-relation solvers, exact numbers from doubles,
// the root scans, and the bounds on work.
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/ode/constant_coeff.hpp"
#include "core/ode/dsolve.hpp"
#include "core/ode/quadrature.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::ode {
namespace {

class DsolveTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::string show(ExprId e) { return kernel::ExprDisplay::display(pool, e); }
  // a and b agree at a few points with `x` bound (and u, when given).
  void expect_same_values(ExprId a, ExprId b, ExprId var) {
    for (double v : {0.3, 0.7, 1.3}) {
      EvalMap m{{var, v}};
      auto va = eval_f64_with_values(a, m, pool), vb = eval_f64_with_values(b, m, pool);
      ASSERT_TRUE(va && vb) << show(a) << " vs " << show(b);
      EXPECT_NEAR(*va, *vb, 1e-9 * std::max(1.0, std::fabs(*vb))) << show(a) << " vs " << show(b);
    }
  }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
  ExprId u = parse("u");
};

TEST_F(DsolveTest, FallbackFitsExponentialTrigPolynomialShapes) {
  for (const char* f : {"x*exp(2*x)", "x^2*cos(3*x)", "exp(x)*sin(x)*2/3"}) {
    const ExprId e = parse(f);
    const std::optional<ExprId> F = quadrature_fallback(e, x, pool);
    ASSERT_TRUE(F) << f;
    auto d = dsolve_diff(*F, x, pool);
    ASSERT_TRUE(d);
    expect_same_values(*d, e, x);
  }
}

TEST_F(DsolveTest, FallbackRefusesOtherShapes) {
  for (const char* f : {"exp(a*x)", "sin(x)*cos(x)", "log(x)*x", "x^2 + 1", "exp(2*x + 1)",
                        "x^100000*exp(x)"})
    EXPECT_FALSE(quadrature_fallback(parse(f), x, pool)) << f;
}

TEST_F(DsolveTest, NumbersFromDoubles) {
  EXPECT_EQ(number_from_f64(0.25, pool), pool.rational_i32(1, 4));
  EXPECT_EQ(number_from_f64(1.0 / 3.0, pool), pool.rational_i32(1, 3));
  EXPECT_EQ(number_from_f64(3.0, pool), pool.integer_i32(3));
  EXPECT_EQ(number_from_f64(1e19, pool), pool.integer_i64(9223372036854775807));
  EXPECT_EQ(pool.kind(number_from_f64(0.04, pool)), kernel::NodeKind::Float);
  EXPECT_EQ(constcoeff_number(1.0 / 7.0, pool), pool.rational_i32(1, 7));
  EXPECT_EQ(pool.kind(constcoeff_number(1.0 / 13.0, pool)), kernel::NodeKind::Float);
  EXPECT_EQ(number_from_f64(1.0 / 13.0, pool), pool.rational_i32(1, 13));
}

TEST_F(DsolveTest, LinearCoefficientAndDegree) {
  EXPECT_FALSE(linear_coefficient_f64(parse("2*x + 1"), x, pool));
  EXPECT_NEAR(*linear_coefficient_f64(parse("x/3"), x, pool), 1.0 / 3.0, 1e-15);
  EXPECT_EQ(polynomial_degree_in(parse("x^2*(x + 1)"), x, pool), std::make_pair(true, 3ul));
  EXPECT_EQ(polynomial_degree_in(parse("c"), x, pool), std::make_pair(true, 0ul));
  EXPECT_FALSE(polynomial_degree_in(parse("(x + 1)^2"), x, pool).first);
  EXPECT_FALSE(polynomial_degree_in(parse("x^(1/2)"), x, pool).first);
}

TEST_F(DsolveTest, InvertAntiderivative) {
  const ExprId j = parse("J");
  struct Case {
    const char* g;
    const char* want;  // nullptr: no solution
  };
  for (const Case& c : std::initializer_list<Case>{{"u", "J"},
                                                   {"3*u + 1", "(J - 1)/3"},
                                                   {"log(u)", "exp(J)"},
                                                   {"-2*log(u)", "exp(-J/2)"},
                                                   {"log(u) - log(u - 1)", "exp(J)/(exp(J) - 1)"},
                                                   {"log(u) + 1", nullptr},
                                                   {"log(u^2 + 1)/2", nullptr},
                                                   {"u^2", nullptr}}) {
    const std::optional<ExprId> r = invert_antiderivative(parse(c.g), u, j, pool);
    if (c.want == nullptr) {
      EXPECT_FALSE(r) << c.g;
      continue;
    }
    ASSERT_TRUE(r) << c.g;
    for (double jv : {0.3, 1.1}) {
      EvalMap m{{j, jv}};
      EXPECT_NEAR(*eval_f64_with_values(*r, m, pool), *eval_f64_with_values(parse(c.want), m, pool),
                  1e-12)
          << c.g;
    }
  }
}

TEST_F(DsolveTest, SolveLinearOrQuadratic) {
  const ExprId c = parse("C");
  const std::optional<ExprId> lin = solve_linear_or_quadratic(parse("x*u"), u, c, pool);
  ASSERT_TRUE(lin);
  EXPECT_EQ(show(*lin), show(simplify_expanded_value(parse("C/x"), pool)));
  const std::optional<ExprId> quad = solve_linear_or_quadratic(parse("u^2/2 + x*u"), u, c, pool);
  ASSERT_TRUE(quad);
  EvalMap m{{x, 0.7}, {c, 1.9}};
  EXPECT_NEAR(*eval_f64_with_values(*quad, m, pool),
              *eval_f64_with_values(parse("-x + (x^2 + 2*C)^(1/2)"), m, pool), 1e-12);
  EXPECT_FALSE(solve_linear_or_quadratic(parse("u^3"), u, c, pool));
}

TEST_F(DsolveTest, QuadraticDivisionAndRoots) {
  // t^3 - 1 = (t - 1)(t^2 + t + 1)
  auto [q, rem] = constcoeff_divide_quadratic({-1.0, 0.0, 0.0, 1.0}, 1.0, 1.0);
  EXPECT_EQ(q, (std::vector<double>{-1.0, 1.0}));
  EXPECT_EQ(rem, std::make_pair(0.0, 0.0));
  RootList r;
  constcoeff_quadratic_roots(r, 1e-9, 2e-9, 1e-9);  // a double root at any scale
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].mult, 2u);
}

// Shared nodes are evaluated once: e = e*e repeated 64 times stays cheap.
TEST_F(DsolveTest, EvaluationVisitsSharedNodesOnce) {
  ExprId e = pool.add({x, pool.integer_i32(1)});
  for (int k = 0; k < 64; ++k) e = pool.mul({e, e});
  EvalMap m{{x, 0.0}};
  EXPECT_EQ(eval_f64_with_values(e, m, pool), 1.0);
  EXPECT_FALSE(eval_f64_with_values(pool.func("erf", {x}), m, pool));
  EXPECT_FALSE(eval_f64_with_values(pool.func("sin", {}), m, pool));
}

}  // namespace
}  // namespace corvenna::ode
