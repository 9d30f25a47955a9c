/*
 * Checks that integrals of B·√P, with B·P constant and P a cubic or quartic, reduce to a multiple
 * of EllipticF. The numeric helpers take P as coefficients in ascending order, while the symbolic
 * entry point takes parsed expressions. Everything is built in the fixture's pool, so expected
 * results can be compared by expression id, and the last test collects inputs that must give
 * nullopt or an empty list.
 */
#include "core/integrate/algebraic/elliptic_output.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/integrate/algebraic/closed_form.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/kernel/walk.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate::algebraic {
namespace {

class EllipticOutputTest : public integrate::testutil::ExprTest {
 protected:
  // The arguments of the one EllipticF node of e.
  std::optional<kernel::IdVec> elliptic_f_args(ExprId e) {
    std::optional<kernel::IdVec> found;
    std::vector<ExprId> todo{e};
    // A second EllipticF would overwrite the first match, so the result is well defined only for
    // an expression with a single such node.
    while (!todo.empty()) {
      const ExprId id = todo.back();
      todo.pop_back();
      const kernel::ExprNode& n = pool.node(id);
      if (const kernel::Func* f = n.as<kernel::Func>(); f != nullptr && f->name == "EllipticF")
        found = f->args;
      kernel::for_each_child(n, [&](ExprId c) { todo.push_back(c); });
    }
    return found;
  }
  // B of the integrand B·√P.
  std::optional<ExprId> firstkind(const std::string& B, const std::string& P) {
    // The first argument stays zero here; Refusals passes 1 instead and expects nullopt for a B
    // and P accepted elsewhere.
    return elliptic_firstkind_output(pool.integer_i32(0), parse(B), parse(P), x, pool);
  }
  ExprId sqrt_of(long s) { return pool.func("sqrt", {pool.integer_i64(s)}); }
};

TEST_F(EllipticOutputTest, ThreeRealRoots) {
  const std::vector<double> p{0, -1, 0, 1};  // x³ − x
  const auto form = elliptic_inverse_trig_form(p, x, pool);
  ASSERT_TRUE(form);
  // The roots are −1, 0 and 1, so the prefactor is −2/√(1 + 1) = −√2 and the parameter (0 + 1)/(1
  // + 1) = 1/2. The sign is negative because the amplitude falls as x grows beyond 1.
  EXPECT_NEAR(form->prefactor, -std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(form->parameter, 0.5, 1e-12);
  EXPECT_EQ(plain(form->amplitude), "asin(sqrt((2 * (x + 1)^-1)))");
  const auto F = firstkind("1/(x^3 - x)", "x^3 - x");
  ASSERT_TRUE(F);
  const auto args = elliptic_f_args(*F);
  ASSERT_TRUE(args);
  EXPECT_EQ((*args)[1], pool.rational_i32(1, 2));
  // The amplitude divides by x + 1, which vanishes at −1.
  EXPECT_EQ(amplitude_singular_points(p), std::vector<double>{-1.0});
}

TEST_F(EllipticOutputTest, OneRealRootAndAPair) {
  const std::vector<double> p{1, 0, 0, 1};  // x³ + 1
  const auto form = elliptic_inverse_trig_form(p, x, pool);
  ASSERT_TRUE(form);
  // At the real root −1, P′ = 3. With λ = √3 the prefactor is 1/√λ = 3^(−1/4).
  EXPECT_EQ(f64_to_closed_form(form->prefactor, pool),
            pool.pow(pool.integer_i32(3), pool.rational_i32(-1, 4)));
  EXPECT_EQ(f64_to_closed_form(form->parameter, pool),
            pool.add({pool.rational_i32(1, 2), pool.mul({pool.rational_i32(1, 4), sqrt_of(3)})}));
  EXPECT_TRUE(firstkind("1/(x^3 + 1)", "x^3 + 1"));
  ASSERT_EQ(amplitude_singular_points(p).size(), 1u);
  // This is the real root minus λ, −1 − √3.
  EXPECT_NEAR(amplitude_singular_points(p)[0], -1.0 - std::sqrt(3.0), 1e-9);
}

TEST_F(EllipticOutputTest, QuarticsAccepted) {
  // Two real roots and a pair, positive between the roots: −(x − 2)(x + 1)(x² + 1).
  EXPECT_TRUE(firstkind("1/(-x^4 + x^3 + x^2 + x + 2)", "-x^4 + x^3 + x^2 + x + 2"));
  // Four real roots: (x² − 1)(x² − 4), with a constant numerator.
  EXPECT_TRUE(firstkind("3/(x^4 - 5*x^2 + 4)", "x^4 - 5*x^2 + 4"));
}

TEST_F(EllipticOutputTest, TwoPairReduction) {
  // (x² + 1)(x² + 4): λ = 1/2, so the parameter is 3/4.
  const auto red = two_pair_reduction(0, 1, 0, 2, 1);
  ASSERT_TRUE(red);
  EXPECT_NEAR(red->parameter, 0.75, 1e-12);
  // A zero imaginary part turns the first pair into a double real root.
  EXPECT_EQ(two_pair_reduction(0, 0, 0, 2, 1), std::nullopt);
  EXPECT_EQ(two_pair_reduction(0, 1, 0, 2, -1), std::nullopt);  // ρ < 0
}

TEST_F(EllipticOutputTest, Refusals) {
  EXPECT_EQ(elliptic_firstkind_output(pool.integer_i32(1), parse("1/(x^3 + 1)"), parse("x^3 + 1"),
                                      x, pool),
            std::nullopt);
  EXPECT_EQ(firstkind("x/(x^3 + 1)", "x^3 + 1"), std::nullopt);  // B·P not constant
  EXPECT_EQ(firstkind("1/(x^2 + 1)", "x^2 + 1"), std::nullopt);  // degree 2
  EXPECT_EQ(firstkind("1/(x^5 + 1)", "x^5 + 1"), std::nullopt);  // degree 5
  EXPECT_TRUE(amplitude_singular_points(std::vector<double>{1, 0, 1}).empty());
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
