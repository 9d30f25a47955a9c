#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/integrate/algebraic/genus_zero.hpp"
#include "tests/core/algebraic_check_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using kernel::ExprId;

class WeightedSqrtTest : public testutil::AlgebraicTest {
 protected:
  void radicand(ExprId p) {
    P = p;
    G = pool.func("sqrt", {P});
  }
  void radicand(const std::string& text) { radicand(expr(text)); }

  std::expected<ExprId, IntegrationError> run(ExprId B) {
    steps.clear();
    return integrate_weighted_sqrt(B, P, G, x, pool, steps);
  }
  // The answer, checked by differentiation, with its last step.
  ExprId answer(ExprId B, std::string_view last_rule) {
    auto r = run(B);
    if (!r) {
      ADD_FAILURE() << r.error().message();
      return B;
    }
    EXPECT_FALSE(steps.empty());
    if (!steps.empty()) {
      EXPECT_EQ(steps.back().rule, last_rule);
      EXPECT_EQ(steps.back().before, B);
      EXPECT_EQ(steps.back().after, *r);
    }
    expect_antiderivative(*r, pool.mul({B, G}), P);
    return *r;
  }
  IntegrationError refusal(ExprId B) {
    auto r = run(B);
    EXPECT_FALSE(r.has_value()) << plain(*r);
    EXPECT_TRUE(steps.empty()) << "no step on an error path";
    return r ? IntegrationError::division_by_zero() : r.error();
  }

  ExprId P{}, G{};
  std::vector<kernel::RewriteStep> steps;
};

TEST_F(WeightedSqrtTest, ConstantRadicand) {
  radicand("4");
  const ExprId F = answer(x, "alg_sqrt_const");
  ASSERT_GE(steps.size(), 2U) << "the rule table's steps come first";
  EXPECT_EQ(pool.node(F).kind(), kernel::NodeKind::Mul);
}

TEST_F(WeightedSqrtTest, AlgebraicPartByTheRischEquation) {
  radicand("x^3 + 1");
  const ExprId F = answer(expr("(5*x^3 + 2)/(2*x^3 + 2)"), "alg_integral_part_sqrt");
  EXPECT_EQ(steps.size(), 1U);
  EXPECT_EQ(F, pool.mul({x, G})) << plain(F);
  // Found although P = (x − 1)²(x + 2) is not squarefree: the test comes after the equation.
  radicand("x^3 - 3*x + 2");
  answer(pool.integer_i32(1), "alg_integral_part_sqrt");
}

TEST_F(WeightedSqrtTest, LowDegreesGoToTheClosedForms) {
  radicand("2*x + 1");
  answer(x, "alg_poly_linear");
  radicand("x + 1");
  const ExprId w = pool.mul({pool.integer_i32(5), pool.pow(P, pool.integer_i32(-2))});
  const ExprId F = answer(w, "alg_rational_linear");
  const ExprId expected = pool.mul(
      {pool.integer_i32(2), pool.integer_i32(5),
       pool.pow(pool.mul({pool.integer_i32(1), pool.integer_i32(-1)}), pool.integer_i32(-1)),
       pool.pow(P, pool.integer_i32(-1)), G});
  EXPECT_EQ(F, expected) << plain(F);
  // Syntactic degree 3, expanded degree 2.
  radicand(pool.add({pool.pow(expr("x + 1"), pool.integer_i32(3)),
                     pool.mul({pool.integer_i32(-1), pool.pow(x, pool.integer_i32(3))})}));
  auto r = run(pool.integer_i32(1));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  ASSERT_EQ(steps.size(), 1U);
  EXPECT_EQ(steps[0].rule, "alg_const_sqrt_quad");
}

TEST_F(WeightedSqrtTest, Refusals) {
  radicand("x/2 + 1");
  EXPECT_EQ(refusal(x), IntegrationError::not_implemented("linear radicand extraction failed"));
  radicand("x^3 + 1");
  EXPECT_EQ(refusal(expr("sin(x)")),
            IntegrationError::not_implemented("weight B is not a rational function"));
  radicand(pool.add({pool.integer_i32(1), pool.func("sqrt", {x})}));
  EXPECT_EQ(refusal(pool.integer_i32(1)),
            IntegrationError::not_implemented("radicand P is not a polynomial in the variable"));
  radicand("x^3 - 3*x + 2");
  // √P/(x − 1)² = √(x + 2)/(x − 1) has a logarithm in its integral: no rational y.
  EXPECT_EQ(refusal(expr("1/(x - 1)^2")),
            IntegrationError::not_implemented("non-squarefree radicand at deg ≥ 3"));
}

TEST_F(WeightedSqrtTest, WithoutAnAlgebraicPartTheResiduesDecide) {
  const std::string none =
      "∫ B·√P over a genus ≥ 1 curve with no logarithmic part and no algebraic primitive: "
      "non-elementary";
  const std::string non_torsion =
      "residue divisor is non-torsion (FIND-ORDER): no elementary log part";
  const std::string torsion =
      "genus ≥ 2 logarithmic part: torsion/undecided, log argument not yet constructible (Coates)";
  const std::string algebraic_residues =
      "genus ≥ 2 logarithmic part with algebraic residues: not decided (torsion log not yet "
      "emittable, or out of the handled scope — non-Galois tower / base degree ≥ 3)";
  struct Case {
    const char* radicand;
    const char* weight;
    IntegrationError expected;
  };
  const std::vector<Case> cases = {
      {"x^3 + 1", "1", IntegrationError::non_elementary(none)},
      {"x^5 + x + 1", "1/(x^5 + x + 1)", IntegrationError::non_elementary(none)},
      // Residues ±5 at (3, ±5) on y² = x³ − 2, a point of infinite order.
      {"x^3 - 2", "1/(x - 3)", IntegrationError::non_elementary(non_torsion)},
      {"x^5 + x + 1", "1/x", IntegrationError::non_elementary(non_torsion)},
      // (0, 1) − (0, −1) on y² = x⁵ + 1 has order 5: a logarithm exists but is not built.
      {"x^5 + 1", "1/x", IntegrationError::not_implemented(torsion)},
      {"x^3 + 1", "1/(x^2 - 2)", IntegrationError::not_implemented(algebraic_residues)},
      // With A = 0 the residues at (0, ±√3) cancel in any sum: the place over x must still be
      // covered, and with it the divisor is out of the criterion's scope, not a proof.
      {"x^3 + 3", "1/(x*(x^2 - 2))", IntegrationError::not_implemented(algebraic_residues)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.radicand) + " / " + c.weight);
    radicand(c.radicand);
    EXPECT_EQ(refusal(expr(c.weight)), c.expected);
  }
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
