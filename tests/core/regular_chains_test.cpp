/*
 * Checks the conversion of expressions into sparse polynomials with rational coefficients, and the
 * splitting of equation systems into triangular chains built from such polynomials. A fixture
 * supplies one expression pool and one name map per test, so equations and variables parsed in the
 * same test refer to the same symbols. Conversion is tested on exact results, on the text of its
 * refusals and on exponent limits. The chain tests then run a table of small systems through the
 * whole solver path and compare every chain, in order, with literal polynomials.
 */
#include "core/solver/regular_chains.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/parse/parse.hpp"
#include "core/solver/poly_system.hpp"
#include "tests/core/groebner_fixtures.hpp"

namespace {

using namespace corvenna;
using kernel::ExprId;
using poly::groebner::GbPoly;
using poly::groebner::MonomialOrder;
using poly::groebner::fixtures::P;

class PolySystemTest : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  // The order of the names matters: position i here becomes index i in each term's exponent
  // vector.
  std::vector<ExprId> vars(std::initializer_list<const char*> names_) {
    std::vector<ExprId> v;
    for (const char* n : names_) v.push_back(parse(n));
    return v;
  }
  // A conversion that succeeds yields "ok", so an expected refusal that does not happen shows up
  // as a text mismatch.
  std::string error_of(const std::string& text, std::initializer_list<const char*> v) {
    auto r = solver::expr_to_gb_poly(parse(text), vars(v), pool);
    return r ? "ok" : r.error().message();
  }
  kernel::ExprPool pool;
  parse::NameMap names;
};

TEST_F(PolySystemTest, Converts) {
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("x*y + 1"), vars({"x", "y"}), pool),
            P(2, {{1, {1, 1}}, {1, {0, 0}}}));
  // With y listed first, x has exponents {0, 1} and 2*y has {1, 0}.
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("x + 2*y"), vars({"y", "x"}), pool),
            P(2, {{1, {0, 1}}, {2, {1, 0}}}));
  // A term with three entries is numerator, denominator, exponents: {1, 2, {1}} is x/2.
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("x/2"), vars({"x"}), pool), P(1, {{1, 2, {1}}}));
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("0.5*x"), vars({"x"}), pool), P(1, {{1, 2, {1}}}));
  EXPECT_TRUE(solver::expr_to_gb_poly(parse("x - x"), vars({"x"}), pool)->is_zero());
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("(x + 1)^0"), vars({"x"}), pool), P(1, {{1, {0}}}));
  // A listed variable need not be a symbol: sin(x) acts as the single variable here, while the
  // same call is refused below when only x is listed.
  EXPECT_EQ(*solver::expr_to_gb_poly(parse("sin(x)^2 + 1"), vars({"sin(x)"}), pool),
            P(1, {{1, {2}}, {1, {0}}}));
}

TEST_F(PolySystemTest, Refusals) {
  EXPECT_EQ(error_of("x + z", {"x", "y"}),
            "not a polynomial: free symbol 'z' not in variable list");
  EXPECT_EQ(error_of("sin(x)", {"x"}), "not a polynomial: function 'sin' is not a polynomial");
  // A zero exponent does not excuse the base: it must still be a polynomial, unlike (x + 1)^0,
  // which gives 1.
  EXPECT_EQ(error_of("sin(x)^0", {"x"}), "not a polynomial: function 'sin' is not a polynomial");
  EXPECT_EQ(error_of("x^(1/2)", {"x"}), "not a polynomial: symbolic or non-integer exponent");
  EXPECT_EQ(error_of("1/x", {"x"}), "not a polynomial: negative exponent -1 in polynomial");
}

TEST_F(PolySystemTest, ExponentsPast32BitsAreRefusedNotWrapped) {
  // x^4294967295 * x used to wrap to the constant 1.
  EXPECT_EQ(error_of("x^4294967295 * x", {"x"}),
            "not a polynomial: exponent exceeds 4294967295 in polynomial");
  // 65536 * 65536 is 2^32, one past the limit, so nested powers must be checked as well as
  // products.
  EXPECT_EQ(error_of("(x^65536)^65536", {"x"}),
            "not a polynomial: exponent exceeds 4294967295 in polynomial");
  EXPECT_EQ(solver::expr_to_gb_poly(parse("x^4294967295"), vars({"x"}), pool)->degree_in(0),
            4294967295u);
}

TEST_F(PolySystemTest, SharedSubexpressionsConvertOnce) {
  // A chain of squarings shared at every level: 2^40 paths, 40 distinct nodes.
  ExprId e = parse("x + 1");
  for (int i = 0; i < 40; ++i) e = pool.add({e, e});
  auto r = solver::expr_to_gb_poly(e, vars({"x"}), pool);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->terms.size(), 2u);
}

// An empty list of chains means no solutions; a list holding one empty chain means no constraints,
// as for the equation 0.
struct ChainCase {
  std::vector<const char*> equations;
  std::vector<const char*> vars;
  std::vector<std::vector<GbPoly>> chains;
};

class Triangularize : public PolySystemTest, public ::testing::WithParamInterface<ChainCase> {};

TEST_P(Triangularize, Chains) {
  std::vector<ExprId> eqs;
  for (const char* e : GetParam().equations) eqs.push_back(parse(e));
  std::vector<ExprId> vs;
  for (const char* v : GetParam().vars) vs.push_back(parse(v));
  auto r = solver::regular_chains::triangularize(eqs, vs, pool);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), GetParam().chains.size());
  for (std::size_t i = 0; i < r->size(); ++i) {
    EXPECT_EQ((*r)[i].polys, GetParam().chains[i]) << i;
    EXPECT_EQ((*r)[i].n_vars, vs.size());
  }
}

// In the circle case, putting x = y into x^2 + y^2 - 1 gives 2y^2 - 1, expected in monic form as
// y^2 - 1/2. The square x^2 - 2x + 1 stays unreduced.
INSTANTIATE_TEST_SUITE_P(
    Cases, Triangularize,
    ::testing::Values(
        ChainCase{{"x - 1", "x - 2"}, {"x"}, {}},
        // In FLINT's order of the factors.
        ChainCase{{"x^2 - 3*x + 2"},
                  {"x"},
                  {{P(1, {{1, {1}}, {-2, {0}}})}, {P(1, {{1, {1}}, {-1, {0}}})}}},
        ChainCase{{"x^2 - 2*x + 1"}, {"x"}, {{P(1, {{1, {2}}, {-2, {1}}, {1, {0}}})}}},
        ChainCase{{"x^2 - 2"}, {"x"}, {{P(1, {{1, {2}}, {-2, {0}}})}}},
        ChainCase{{"0"}, {"x", "y"}, {{}}},
        ChainCase{{"x^2 + y^2 - 1", "x - y"},
                  {"x", "y"},
                  {{P(2, {{1, {1, 0}}, {-1, {0, 1}}}), P(2, {{1, {0, 2}}, {-1, 2, {0, 0}}})}}},
        ChainCase{{"x"}, {}, {}}));

TEST_F(PolySystemTest, TriangularizeErrorsAndSlots) {
  auto r = solver::regular_chains::triangularize({parse("sin(x)")}, vars({"x"}), pool);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, solver::SolverError::Kind::NotPolynomial);
  // Same main variable and degree: the first stays.
  const std::vector basis{P(2, {{1, {1, 0}}, {1, {0, 1}}}), P(2, {{2, {1, 0}}}),
                          P(2, {{1, {0, 0}}})};
  // x + y and 2x both have main variable x and degree 1, so the earlier one wins; the constant 1
  // has no main variable and adds nothing.
  const auto t = solver::regular_chains::triangular_set_from_basis(basis, 2, MonomialOrder::Lex);
  EXPECT_EQ(t.polys, (std::vector{basis[0]}));
}

}  // namespace
