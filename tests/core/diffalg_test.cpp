// Prolongation rounds on small DAEs: the stable, inconsistent, truncated and refused outcomes.
#include <gtest/gtest.h>

#include <string>

#include "core/diffalg/rosenfeld_groebner.hpp"
#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::diffalg {
namespace {

class DiffAlgTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  dae::DAE one_var(std::vector<ExprId> eqs) { return dae::DAE{std::move(eqs), {x}, {dx}, t}; }

  ExprPool pool;
  parse::NameMap names;
  ExprId t = parse("t");
  ExprId x = parse("x");
  ExprId dx = pool.symbol("dx/dt", kernel::Domain::Real);
};

TEST_F(DiffAlgTest, ConstantDerivativeIsStableAfterOneRound) {
  const ExprId eq = pool.add({dx, pool.integer(-1)});
  auto r = rosenfeld_groebner(one_var({eq}), pool, MonomialOrder::GrevLex, 8);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->consistent);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->prolongation_rounds, 1u);
  ASSERT_TRUE(r->final_basis);
  EXPECT_EQ(r->final_basis->polys.size(), 2u);
  EXPECT_EQ(r->components.size(), 1u);
  // d(dx/dt)/dt enters as a fresh polynomial variable; dx/dt itself never occurs in a derivative,
  // so nothing is promoted.
  EXPECT_EQ(r->working_dae.variables.size(), 1u);

  auto one = rosenfeld_groebner(one_var({eq}), pool, MonomialOrder::GrevLex, 1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->truncated);
  EXPECT_EQ(one->prolongation_rounds, 1u);
  auto none = rosenfeld_groebner(one_var({eq}), pool, MonomialOrder::Lex, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->truncated && none->consistent);
  EXPECT_EQ(none->prolongation_rounds, 0u);
}

// x = t: the first round adds dx/dt = 1; each later round would only name the next derivative
// (its second, third, ... derivative = 0), so the elimination is stable there.
TEST_F(DiffAlgTest, RoundsThatOnlyNameNewDerivativesEndIt) {
  auto r = rosenfeld_groebner(one_var({parse("x - t")}), pool, MonomialOrder::GrevLex, 8);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->consistent);
  EXPECT_FALSE(r->truncated);
  EXPECT_EQ(r->prolongation_rounds, 1u);
  ASSERT_TRUE(r->final_basis);
  EXPECT_EQ(r->final_basis->polys.size(), 2u);
}

TEST_F(DiffAlgTest, ContradictoryEquationsAreInconsistentAtOnce) {
  auto r = rosenfeld_groebner(one_var({parse("x - 1"), parse("x - 2")}), pool,
                              MonomialOrder::GrevLex, 8);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->consistent || r->truncated);
  EXPECT_EQ(r->prolongation_rounds, 0u);
  EXPECT_FALSE(r->final_basis);
  EXPECT_TRUE(r->components.empty());
}

TEST_F(DiffAlgTest, Refusals) {
  auto empty = rosenfeld_groebner(one_var({}), pool, MonomialOrder::GrevLex, 8);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "empty equation system");
  auto trig = rosenfeld_groebner(one_var({parse("sin(x)")}), pool, MonomialOrder::GrevLex, 8);
  ASSERT_FALSE(trig);
  EXPECT_EQ(trig.error().display(),
            "not a polynomial: not a polynomial: function 'sin' is not a polynomial");
}

}  // namespace
}  // namespace corvenna::diffalg
