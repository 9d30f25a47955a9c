#include "core/solver/mod.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/solver/poly_system.hpp"

namespace {

using namespace corvenna;
using kernel::ExprId;
using Texts = std::vector<std::vector<std::string>>;

class SolveTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::vector<ExprId> all(const std::vector<std::string>& texts) {
    std::vector<ExprId> out;
    for (const auto& t : texts) out.push_back(parse(t));
    return out;
  }
  std::expected<solver::SolveOutcome, solver::SolverError> solve(
      const std::vector<std::string>& eqs, const std::vector<std::string>& vars) {
    return solver::solve_polynomial_system(all(eqs), all(vars), pool);
  }
  // The solutions as display texts; fails the test for any other outcome.
  Texts texts(const std::vector<std::string>& eqs, const std::vector<std::string>& vars) {
    auto r = solve(eqs, vars);
    EXPECT_TRUE(r && std::holds_alternative<solver::Solutions>(*r));
    if (!r || !std::holds_alternative<solver::Solutions>(*r)) return {};
    Texts out;
    for (const auto& sol : std::get<solver::Solutions>(*r).values) {
      out.emplace_back();
      for (ExprId v : sol) out.back().push_back(kernel::ExprDisplay::display(pool, v));
    }
    return out;
  }
  kernel::ExprPool pool;
  parse::NameMap names;
};

TEST_F(SolveTest, ExactSolutionsInOrder) {
  EXPECT_EQ(texts({"x^2 - 2"}, {"x"}), (Texts{{"sqrt(2)"}, {"(-1 * sqrt(2))"}}));
  EXPECT_EQ(texts({"2*x - 3"}, {"x"}), (Texts{{"3/2"}}));
  EXPECT_EQ(texts({"x^2"}, {"x"}), (Texts{{"0"}, {"0"}}));
  // sqrt(8) = 2 sqrt(2): the generator is the square-free part.
  EXPECT_EQ(texts({"x^2 - 8"}, {"x"}), (Texts{{"(2 * sqrt(2))"}, {"(sqrt(2) * -2)"}}));
  EXPECT_EQ(texts({"x^2 + 1"}, {"x"}), (Texts{{"sqrt(-1)"}, {"(-1 * sqrt(-1))"}}));
  EXPECT_EQ(texts({"x + y - 3", "x - y - 1"}, {"x", "y"}), (Texts{{"2", "1"}}));
}

TEST_F(SolveTest, OutcomesOtherThanSolutions) {
  auto none = solve({"x - 1", "x - 2"}, {"x"});
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<solver::NoSolution>(*none));
  for (auto [eqs, vars] :
       {std::pair{std::vector<std::string>{"x*y - 1"}, std::vector<std::string>{"x", "y"}},
        std::pair{std::vector<std::string>{"x - 1"}, std::vector<std::string>{"x", "y"}}}) {
    auto r = solve(eqs, vars);
    ASSERT_TRUE(r);
    ASSERT_TRUE(std::holds_alternative<solver::Basis>(*r)) << eqs[0];
    EXPECT_EQ(std::get<solver::Basis>(*r).polys.size(), 1u);
  }
  EXPECT_EQ(solve({"x^3 - 1"}, {"x"}).error().message(),
            "back-substitution requires solving a degree-3 univariate polynomial (only degree "
            "\u2264 2 is currently supported)");
  EXPECT_EQ(solve({"sin(x)"}, {"x"}).error().kind, solver::SolverError::Kind::NotPolynomial);
}

// The first polynomial in y, (x - 1) y - (x - 1), vanishes identically at x = 1: the solver
// must take the next one instead of dividing 0 by 0, and keep only points of the whole basis.
TEST_F(SolveTest, VanishingPolynomialIsPassedOverAndCandidatesChecked) {
  const Texts sols = texts({"x^2 - 1", "x*y - x - y + 1", "y^2 - 3*y + 2"}, {"x", "y"});
  EXPECT_EQ(std::set<std::vector<std::string>>(sols.begin(), sols.end()),
            (std::set<std::vector<std::string>>{{"1", "1"}, {"1", "2"}, {"-1", "1"}}));
  EXPECT_EQ(sols.size(), 3u);
}

// Discriminants in Q(sqrt 2): 4 (3 + 2 sqrt 2) is the square of 2 (1 + sqrt 2), while sqrt 2 is
// no square there and needs a generator of its own.
TEST_F(SolveTest, SquareRootsInsideTheTower) {
  const Texts sq = texts({"x^2 - 2", "y^2 - 2*x - 3"}, {"y", "x"});
  ASSERT_EQ(sq.size(), 4u);
  for (const auto& s : sq) {
    EXPECT_TRUE(s[0].find("sqrt(2)") != std::string::npos) << s[0];
    EXPECT_EQ(s[0].find("sqrt(("), std::string::npos) << s[0];  // no nested root
  }
  const Texts nested = texts({"x^2 - 2", "y^2 - x"}, {"y", "x"});
  ASSERT_EQ(nested.size(), 4u);
  EXPECT_EQ(nested[0], (std::vector<std::string>{"sqrt(sqrt(2))", "sqrt(2)"}));
}

// x_i^2 = x_(i-1), x_0^2 = 2: every stage needs a new generator. Eight are computed; a ninth is
// refused with the basis rather than guessed.
TEST_F(SolveTest, TowerBeyondEightGeneratorsAnswersTheBasis) {
  for (int levels : {8, 9}) {
    std::vector<std::string> eqs{"x0^2 - 2"}, vars;
    for (int i = 1; i < levels; ++i) eqs.push_back(fmt::format("x{}^2 - x{}", i, i - 1));
    for (int i = levels - 1; i >= 0; --i) vars.push_back(fmt::format("x{}", i));
    auto r = solve(eqs, vars);
    ASSERT_TRUE(r);
    if (levels == 8) {
      ASSERT_TRUE(std::holds_alternative<solver::Solutions>(*r));
      EXPECT_EQ(std::get<solver::Solutions>(*r).values.size(), 256u);
    } else {
      EXPECT_TRUE(std::holds_alternative<solver::Basis>(*r));
    }
  }
}

TEST_F(SolveTest, NonFiniteFloatIsNotAPolynomial) {
  const ExprId x = parse("x");
  for (double d : {NAN, INFINITY}) {
    const ExprId e = pool.add({x, pool.float_(d, 53)});
    auto r = solver::expr_to_gb_poly(e, std::vector<ExprId>{x}, pool);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "not a polynomial: non-finite float in polynomial");
  }
}

}  // namespace
