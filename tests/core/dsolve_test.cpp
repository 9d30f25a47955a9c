// The pieces of the scalar ODE solvers that no Python call reaches on its own: the quadrature
// fallback (the integrator bypassed), the implicit-relation solvers, exact numbers from doubles,
// the root scans, the bounds on work, and the verification fed answers that are wrong only in
// the last bits of a coefficient.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/kernel/subs.hpp"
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

  // a/b as a Rational node, and 1 + 2^-k, 1 - 10^-k and the like near 1.
  ExprId q(const mpz_class& a, const mpz_class& b) { return pool.rational(a, b); }
  ExprId near_one(const mpz_class& num, const mpz_class& den) { return q(num, den); }
  // The text parsed with the symbol P replaced by the rational p, and R by 1/p.
  ExprId with(const std::string& text, ExprId p) {
    const mpq_class v = *pool.as_rational(p);
    const kernel::SubsMap m{{parse("P"), p}, {parse("R"), q(v.get_den(), v.get_num())}};
    return kernel::substitute(parse(text), m, pool);
  }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
  ExprId u = parse("u");
  ExprId y = parse("y");
  ExprId yp = parse("yp");
  ExprId c1 = parse("C1");
};

mpz_class pow2(unsigned k) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 2, k);
  return r;
}
mpz_class pow10(unsigned k) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, k);
  return r;
}

// The coefficients near 1 that a double reads as 1 or within 1e-9 of it.
std::vector<std::pair<mpz_class, mpz_class>> near_ones() {
  return {{pow10(10) + 1, pow10(10)},
          {pow2(70) + 3, pow2(70)},
          {pow2(53) + 1, pow2(53)},
          {pow10(12) - 1, pow10(12)}};
}

// Each equation beside its answer solved as if the coefficient P were 1 (what deciding in doubles
// returned) and its true answer: the check must refuse the first and accept the second.
TEST_F(DsolveTest, VerificationSeesCoefficientsNearOne) {
  struct Case {
    const char* equation;
    const char* wrong;
    const char* right;
  };
  const Case cases[] = {
      {"yp - y^2 + P*y", "P/(1 - exp(x + C1))", "P/(1 - exp(P*x + C1))"},
      {"yp - P*y*(1 - y)", "-exp(x + C1)/(1 - exp(x + C1))", "-exp(P*x + C1)/(1 - exp(P*x + C1))"},
      {"P*y - x*yp - yp^2", "C1*x + C1^2", nullptr},
      {"-P*y + x*yp + yp^2", "C1*x + C1^2", nullptr},
      {"yp - P*y", "C1*exp(x)", "C1*exp(P*x)"},
  };
  for (const auto& [num, den] : near_ones()) {
    const ExprId p = near_one(num, den);
    for (const Case& c : cases) {
      const DsolveProblem prob{with(c.equation, p), x, y, {yp}};
      auto bad = ode_verify_residual(prob, with(c.wrong, p), {c1}, pool);
      ASSERT_FALSE(bad) << c.equation << " with P = " << show(p);
      EXPECT_EQ(bad.error().kind, DsolveError::Kind::VerificationFailed);
      if (c.right != nullptr) {
        EXPECT_TRUE(ode_verify_residual(prob, with(c.right, p), {c1}, pool))
            << c.equation << " with P = " << show(p);
      }
    }
  }
  // An equation holding floats is judged in doubles: an answer right to a double's precision
  // passes.
  const DsolveProblem approx{parse("yp - 0.5*y"), x, y, {yp}};
  EXPECT_TRUE(ode_verify_residual(approx, parse("C1*exp(0.5*x)"), {c1}, pool));
}

// Read from its double the rate is 1, and e^x matched P·e^(P·x) within 1e-6: the rate is read
// exactly, and so are the fitted coefficients 1/P and −1/P².
TEST_F(DsolveTest, FallbackReadsARateNearOneExactly) {
  for (const auto& [num, den] : near_ones()) {
    const ExprId p = near_one(num, den);
    struct Case {
      const char* f;
      const char* antiderivative;
    };
    for (const Case& c : {Case{"P*exp(P*x)", "exp(P*x)"},
                          Case{"x*exp(P*x)", "x*R*exp(P*x) - R*R*exp(P*x)"},
                          Case{"cos(P*x)", "R*sin(P*x)"}}) {
      const std::optional<ExprId> F = quadrature_fallback(with(c.f, p), x, pool);
      ASSERT_TRUE(F) << c.f << " with P = " << show(p);
      EXPECT_TRUE(is_zero_simplified(sub_simplified(*F, with(c.antiderivative, p), pool), pool))
          << c.f << ": " << show(*F);
    }
  }
}

TEST_F(DsolveTest, InvertAntiderivativeReadsLogCoefficientsExactly) {
  const ExprId j = parse("J");
  for (const auto& [num, den] : near_ones()) {
    const ExprId p = near_one(num, den);
    // ∫ dy/(y² − P·y): (log(u − P) − log(u))/P, no sum of ±logs for P ≠ 1.
    EXPECT_FALSE(invert_antiderivative(with("R*log(u - P) - R*log(u)", p), u, j, pool)) << show(p);
    EXPECT_FALSE(invert_antiderivative(with("P*log(u) + log(u - 1)", p), u, j, pool)) << show(p);
  }
  EXPECT_TRUE(invert_antiderivative(parse("log(u) - 1*log(u - 2)"), u, j, pool));
}

TEST_F(DsolveTest, ExactZeroTest) {
  EXPECT_FALSE(is_zero_simplified(q(1, pow10(400)), pool));
  EXPECT_FALSE(is_zero_simplified(parse("exp(-100000)"), pool));
  EXPECT_TRUE(is_zero_simplified(pool.float_(0.0, 53), pool));
  // s·x² − s·x² cancels whatever the size of s's denominator.
  for (const ExprId s : {q(pow2(62) + 1, pow2(62)), q(pow10(20) + 1, pow10(20)), q(7, pow2(63))}) {
    const ExprId sx2 = pool.mul({s, pool.pow(x, pool.integer_i32(2))});
    EXPECT_TRUE(is_zero_simplified(sub_simplified(sx2, sx2, pool), pool)) << show(s);
  }
}

// Only the unknowns' degree is bounded: y^16385 beside y' is part of the constant term, and
// y'' + y^(10^7) is read, as a polynomial in y of that degree, as not affine.
TEST_F(DsolveTest, StructuralViewBoundsOnlyTheUnknowns) {
  for (const char* e : {"yp + y^16385", "yp + x^16385*y", "yp*x^20000 + y^30000*x"}) {
    auto f = affine_in(parse(e), std::span(&yp, 1), pool);
    ASSERT_TRUE(f) << e << ": " << f.error();
    ASSERT_TRUE(*f) << e;
  }
  const ExprId ypp = parse("ypp");
  const std::vector<ExprId> unknowns{y, yp, ypp};
  auto big = affine_in(parse("ypp + y^10000000"), unknowns, pool);
  ASSERT_TRUE(big) << big.error();
  EXPECT_FALSE(*big);
  auto lin = affine_in(parse("ypp + x^10000000*y"), unknowns, pool);
  ASSERT_TRUE(lin && *lin);
  EXPECT_EQ(show((*lin)->coeffs[0]), show(parse("x^10000000")));
  // A term past the bound whose coefficient vanishes once simplified does not count.
  auto gone = affine_in(parse("ypp + (x + 1)*y^20000 - x*y^20000 - y^20000 + y"), unknowns, pool);
  ASSERT_TRUE(gone && *gone);
  EXPECT_EQ((*gone)->coeffs[0], pool.integer_i32(1));
}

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
