/*
 * Checks sparse integer polynomials in several variables, the reduced quotients built on them and
 * the cancellation of whole expressions. Text is parsed into a shared expression pool, converted
 * against an ordered variable list, worked on as a map from exponent vectors to integers and, for
 * the normal forms, rebuilt as pool nodes. The derived fixtures reuse the same parsing, so ids
 * from different calls can be compared directly. Besides results, the tests fix which error wins
 * when several apply, and that shared or very deep expressions are converted without repeated work
 * or deep recursion.
 */
#include "core/poly/multipoly.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/kernel/display.hpp"
#include "core/kernel/walk.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/cancel.hpp"
#include "core/poly/ratfunc.hpp"

namespace corvenna::poly {
namespace {

using kernel::Domain;
using kernel::NodeKind;

class MultiPolyTest : public ::testing::Test {
 protected:
  // Calls within one test share the pool and the name map, so a symbol parsed alone has the same
  // id as that symbol inside a longer text. The variable lists depend on this.
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId sym(const std::string& n) { return parse(n); }
  // After a failed conversion the test goes on with an empty polynomial, so the recorded failure
  // and its message are reported instead of an access to a missing value.
  MultiPoly mp(const std::string& text, const VarList& vars) {
    auto p = MultiPoly::from_expr(parse(text), vars, pool);
    EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error().message());
    return p ? *p : MultiPoly();
  }
  std::string plain(ExprId id) { return kernel::to_plain(id, pool); }

  kernel::ExprPool pool;
  parse::NameMap names;
};

TEST_F(MultiPolyTest, DisplayOrdersTermsFromTheConstantUp) {
  const VarList xy{sym("x"), sym("y")};
  struct Case {
    const char* expr;
    const char* fmt;
  };
  // The printed order is the lexicographic order of the exponent vectors: {} then {0, 1} then {2,
  // 1} gives 5 - x1 + 3x0^2x1. Coefficients 1 and -1 show only their sign unless the term is
  // constant.
  for (const Case& c : {Case{"3*x^2*y - y + 5", "5 - x1 + 3x0^2x1"}, Case{"-3*x*y^2", "-3x0x1^2"},
                        Case{"-x", "-x0"}, Case{"-1", "-1"}, Case{"x - x", "0"},
                        Case{"(x + 1)*(x - 1)", "-1 + x0^2"}, Case{"7", "7"}}) {
    EXPECT_EQ(mp(c.expr, xy).fmt(), c.fmt) << c.expr;
  }
  const MultiPoly p = mp("x^2 + 2*y + 1", xy);
  EXPECT_EQ(p.display_named(pool), "1 + 2y + x^2");
  EXPECT_EQ(p.debug_fmt(),
            "MultiPoly(vars=[" + xy[0].debug() + ", " + xy[1].debug() + "], 1 + 2x1 + x0^2)");
  // A non-symbol variable is named by its position.
  const VarList a_sinb{sym("a"), parse("sin(b)")};
  // sin(b) sits at index 1 and prints as x1, while the symbol a keeps its name; the leading 2 is
  // the coefficient and the last one the exponent of x1.
  EXPECT_EQ(MultiPoly(a_sinb, {{{1, 2}, 2}}).display_named(pool), "2ax1^2");
}

TEST_F(MultiPolyTest, KeysHaveNoTrailingZeros) {
  const VarList xy{sym("x"), sym("y")};
  // x^2 has the key {2}, not {2, 0}: the two vectors differ as map keys, so both forms together
  // would split one monomial into two entries. Leading zeros stay, because the position names the
  // variable.
  EXPECT_EQ(mp("(x + y)^2", xy).terms, (MultiTerms{{{0, 2}, 1}, {{1, 1}, 2}, {{2}, 1}}));
  EXPECT_EQ(mp("x*y", xy).terms, (MultiTerms{{{1, 1}, 1}}));
  EXPECT_EQ(mp("y", xy).terms, (MultiTerms{{{0, 1}, 1}}));
  EXPECT_EQ(mp("5", xy).terms, (MultiTerms{{{}, 5}}));
  // The first occurrence of a repeated variable wins.
  EXPECT_EQ(mp("x", {xy[0], xy[0]}).terms, (MultiTerms{{{1}, 1}}));
}

TEST_F(MultiPolyTest, ContentPrimitivePartAndDegree) {
  const VarList x{sym("x")}, xy{sym("x"), sym("y")};
  EXPECT_EQ(mp("6*x - 4", x).integer_content(), 2);
  EXPECT_EQ(mp("-6", x).integer_content(), 6);
  // The content is never negative, and 0 is kept for the zero polynomial, whose primitive part
  // must therefore be formed without dividing by it.
  EXPECT_EQ(mp("0", x).integer_content(), 0);
  // Dividing by the positive content 2 leaves the sign in place, so the result is -2 - x0 and not
  // 2 + x0.
  EXPECT_EQ(mp("-2*x - 4", x).primitive_part().fmt(), "-2 - x0");
  EXPECT_EQ(mp("6*x - 4", x).primitive_part().fmt(), "-2 + 3x0");
  EXPECT_TRUE(mp("0", x).primitive_part().is_zero());
  // The total degree is the largest exponent sum of a single term: x^2*y^3 gives 5 and y^4 gives
  // 4.
  EXPECT_EQ(mp("x^2*y^3 + y^4", xy).total_degree(), 5u);
  EXPECT_EQ(MultiPoly::pow({}, 0)->size(), 1u);  // 0^0 = 1
}

TEST_F(MultiPolyTest, ArithmeticAgreesWithExpansion) {
  const VarList xyz{sym("x"), sym("y"), sym("z")};
  const MultiPoly a = mp("x + 2*y - z + 3", xyz), b = mp("x*y - z^2 + 1", xyz);
  EXPECT_EQ(MultiPoly::mul(a, b)->terms, mp("(x + 2*y - z + 3)*(x*y - z^2 + 1)", xyz).terms);
  EXPECT_EQ(MultiPoly::add(a, b).terms, mp("x + 2*y - z + 3 + x*y - z^2 + 1", xyz).terms);
  EXPECT_TRUE(MultiPoly::sub(a, a).is_zero());
  // Both product strategies agree on a product large enough for either.
  const MultiPoly big = mp("(x + y + z + 1)^6", xyz), other = mp("(x - 2*y + 3*z - 1)^5", xyz);
  // The factors have 84 and 56 terms, so 4704 term products collapse into far fewer monomials,
  // which exercises the merging of equal keys and not just the multiplication.
  EXPECT_EQ(MultiPoly::mul_terms_sparse(big.terms, other.terms),
            MultiPoly::mul_terms_flint(big.terms, other.terms));
  EXPECT_EQ(MultiPoly::mul_terms(big.terms, other.terms).value(),
            MultiPoly::mul_terms_sparse(big.terms, other.terms));
}

TEST_F(MultiPolyTest, MixedVariableListsStop) {
  const ExprId x = sym("x"), y = sym("y");
  // Order is part of a variable list's identity: the key {1} means x under {x, y} but y under {y,
  // x}, so adding the maps directly would mix different monomials.
  EXPECT_FALSE(same_variable_list(VarList{x, y}, VarList{y, x}));
  EXPECT_THROW((void)MultiPoly::add(MultiPoly::constant({x, y}, 1), MultiPoly::constant({y, x}, 1)),
               corvenna::FatalError);
}

// Exponents are 32-bit: x^4294967295·x used to wrap to the constant 1.
TEST_F(MultiPolyTest, ExponentOverflowIsRefused) {
  const VarList x{sym("x")};
  const auto too_large = ConversionError::exponent_too_large();
  // The first three inputs each reach exactly 2^32, by adding exponents (4294967295 + 1), by
  // multiplying them (65536 * 65536) and as a literal, so every route to an exponent needs its own
  // range check.
  EXPECT_EQ(MultiPoly::from_expr(parse("x^4294967295*x"), x, pool).error(), too_large);
  EXPECT_EQ(MultiPoly::from_expr(parse("(x^65536)^65536"), x, pool).error(), too_large);
  EXPECT_EQ(MultiPoly::from_expr(parse("x^4294967296"), x, pool).error(), too_large);
  // A coefficient past the size limit is refused before it is built, for its size.
  EXPECT_EQ(MultiPoly::from_expr(parse("3^4294967295"), x, pool).error(),
            ConversionError::result_too_large());
  // 4294967295 is the largest exponent that fits, so it must pass. A base of 1 is exempt from the
  // size limit that stops 3 to the same power.
  EXPECT_EQ(MultiPoly::from_expr(parse("x^4294967295"), x, pool)->total_degree(), 4294967295u);
  EXPECT_EQ(MultiPoly::from_expr(parse("1^4294967295"), x, pool)->fmt(), "1");
}

TEST_F(MultiPolyTest, ConversionErrorsInEvaluationOrder) {
  const VarList xy{sym("x"), sym("y")};
  using K = ConversionError::Kind;
  struct Case {
    const char* expr;
    K kind;
    const char* name;
  };
  // The last case holds two unsupported parts, z and sin(y); the error must name z, the one
  // reached first.
  for (const Case& c :
       {Case{"z", K::UnexpectedSymbol, "z"}, Case{"sin(x)", K::UnsupportedFunction, "sin"},
        Case{"x^y", K::NonConstantExponent, ""}, Case{"2.0*x", K::NonIntegerCoefficient, ""},
        Case{"x + z + sin(y)", K::UnexpectedSymbol, "z"}}) {
    auto r = MultiPoly::from_expr(parse(c.expr), xy, pool);
    ASSERT_FALSE(r.has_value()) << c.expr;
    EXPECT_EQ(r.error(), (ConversionError{c.kind, c.name})) << c.expr;
  }
  const ExprId x = xy[0];
  const ExprId minus_one = pool.integer_i32(-1);
  EXPECT_EQ(MultiPoly::from_expr(pool.pow(x, minus_one), xy, pool).error().kind,
            K::NegativeExponent);
  // z is not in the list, yet the negative exponent is what gets reported: the exponent is checked
  // before the base is converted.
  EXPECT_EQ(MultiPoly::from_expr(pool.pow(parse("z"), minus_one), xy, pool).error().kind,
            K::NegativeExponent);
  EXPECT_EQ(MultiPoly::from_expr(pool.mul({pool.rational_i32(1, 2), x}), xy, pool).error().kind,
            K::NonIntegerCoefficient);
  EXPECT_EQ(MultiPoly::from_expr(pool.lt(x, xy[1]), xy, pool).error(),
            ConversionError::unsupported_function("piecewise_or_predicate"));
  // Listing sin(x) as a variable does not help: from_expr refuses function nodes even then.
  // Expressions that should treat sin(x) as a generator go through cancel.
  EXPECT_EQ(MultiPoly::from_expr(parse("sin(x)"), {parse("sin(x)")}, pool).error().name, "sin");
  // Every operand is converted before a failed product is reported (the univariate maps stop
  // at the product instead).
  EXPECT_EQ(MultiPoly::from_expr(parse("x^4294967295*x*z"), xy, pool).error(),
            ConversionError::unexpected_symbol("z"));
  // With y in the list no operand fails by itself, so the overflow of the product comes through.
  EXPECT_EQ(MultiPoly::from_expr(parse("x^4294967295*x*y"), xy, pool).error(),
            ConversionError::exponent_too_large());
}

// Random DAGs over x and y that reuse earlier nodes, also twice in one node: the expansion must
// take the value of the expression at every point, however often a node is shared.
TEST_F(MultiPolyTest, SharedOperandsAgreeWithDirectEvaluation) {
  const VarList xy{sym("x"), sym("y")};
  const std::vector<std::pair<long, long>> points = {{2, -3}, {-1, 4}, {5, 1}};
  std::mt19937_64 rng(5);
  for (int round = 0; round < 30; ++round) {
    // nodes, degree and value are parallel: entry n holds an expression, an upper bound on its
    // degree and its exact value at each point. The values are computed with plain integers and
    // never pass through the code under test.
    std::vector<ExprId> nodes = {xy[0], xy[1], pool.integer_i32(3), pool.integer_i32(-2)};
    std::vector<int> degree = {1, 1, 0, 0};
    std::vector<std::vector<mpz_class>> value;
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      std::vector<mpz_class> v;
      // The first two nodes take the coordinates of the point, the other two their constants 3 and
      // -2.
      for (const auto& [a, b] : points) v.emplace_back(n == 0 ? a : n == 1 ? b : n == 2 ? 3 : -2);
      value.push_back(v);
    }
    for (int step = 0; step < 25; ++step) {
      const auto pick = [&] { return rng() % nodes.size(); };
      const int op = static_cast<int>(rng() % 3);
      std::vector<std::size_t> args = {pick(), pick()};
      // In half the rounds the second operand is repeated, so the same id occurs twice in one sum
      // or product. Powers use only the first operand.
      if (rng() % 2) args.push_back(args[1]);
      // Starts from the neutral element, 1 for a product and 0 for a sum; a power overwrites it.
      std::vector<mpz_class> v(points.size(), op == 1 ? 1 : 0);
      int d = 0;
      ExprId e;
      if (op == 2) {
        // The exponent may be 0, and mpz_pow_ui gives 0^0 = 1, the same convention that
        // MultiPoly::pow follows.
        const unsigned k = static_cast<unsigned>(rng() % 4);
        d = degree[args[0]] * static_cast<int>(k);
        for (std::size_t j = 0; j < points.size(); ++j)
          mpz_pow_ui(v[j].get_mpz_t(), value[args[0]][j].get_mpz_t(), k);
        e = pool.pow(nodes[args[0]], pool.integer_i32(static_cast<int>(k)));
      } else {
        kernel::IdVec ops;
        for (std::size_t a : args) {
          ops.push_back(nodes[a]);
          // A sum takes the larger bound and a product adds them. Cancellation can make the true
          // degree smaller, which is harmless for a bound.
          d = op == 0 ? std::max(d, degree[a]) : d + degree[a];
          for (std::size_t j = 0; j < points.size(); ++j) {
            if (op == 0) v[j] += value[a][j];
            else v[j] *= value[a][j];
          }
        }
        e = op == 0 ? pool.add(std::move(ops)) : pool.mul(std::move(ops));
      }
      // Drops steps whose expansion could grow too large, such as the cube of a node of degree 11.
      // Skipping before all three pushes keeps the parallel vectors aligned.
      if (d > 30) continue;
      nodes.push_back(e);
      degree.push_back(d);
      value.push_back(v);
    }
    SCOPED_TRACE(round);
    // The last kept node is converted, and its recorded value at the same index is the reference
    // below.
    auto p = MultiPoly::from_expr(nodes.back(), xy, pool);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    for (std::size_t j = 0; j < points.size(); ++j) {
      mpz_class s = 0;
      for (const auto& [k, c] : p->terms) {
        mpz_class t = c, pw;
        const long at[2] = {points[j].first, points[j].second};
        // The loop stops at the key's own length, since a key omits trailing zeros: for {2} only
        // the first coordinate is raised and y counts as y^0 = 1.
        for (std::size_t v = 0; v < k.size(); ++v) {
          mpz_pow_ui(pw.get_mpz_t(), mpz_class(at[v]).get_mpz_t(), k[v]);
          t *= pw;
        }
        s += t;
      }
      EXPECT_EQ(s, value.back()[j]);
    }
  }
}

TEST_F(MultiPolyTest, PolyNormalBuildsCanonicalNodes) {
  const ExprId x = sym("x");
  const VarList xv{x};
  // x comes back as the product 1·x, the coefficient always a factor.
  const ExprId nx = *poly_normal(x, xv, pool);
  EXPECT_EQ(nx, pool.mul({pool.integer_i32(1), x}));
  EXPECT_EQ(*poly_normal(parse("x - x"), xv, pool), pool.integer_i32(0));
  EXPECT_EQ(*poly_normal(parse("5"), xv, pool), pool.integer_i32(5));
  const ExprId sq = *poly_normal(parse("(x + 1)*(x - 1)"), xv, pool);
  // Terms are rebuilt from the constant up, each non-constant one with an explicit coefficient, so
  // x^2 appears as 1 * x^2. Comparing ids tests the very node and not just equal value.
  EXPECT_EQ(sq, pool.add({pool.integer_i32(-1),
                          pool.mul({pool.integer_i32(1), pool.pow(x, pool.integer_i32(2))})}));
  // The expanded and the factored input must meet in one node, which is what makes the normal form
  // usable as an equality test.
  EXPECT_EQ(*poly_normal(parse("x^2 - 1"), xv, pool), sq);
}

// A chain of n squarings shares every node: the walk must convert each once (not 2^n times) and
// must not recurse on the depth.
TEST_F(MultiPolyTest, SharedAndDeepInputsConvertOnce) {
  const ExprId x = sym("x");
  ExprId e = pool.add({x, pool.integer_i32(1)});
  // Each round uses e twice, so 60 rounds describe a tree with about 2^60 leaves held in a small
  // number of distinct nodes.
  for (int i = 0; i < 60; ++i) e = pool.add({e, pool.mul({pool.integer_i32(-1), e})});  // e - e
  EXPECT_TRUE(MultiPoly::from_expr(e, VarList{x}, pool)->is_zero());
  ExprId deep = x;
  // Every step wraps the previous sum in another one; the ones add up to the constant 200000, and
  // x is left at the bottom of the chain.
  for (int i = 0; i < 200000; ++i) deep = pool.add({deep, pool.integer_i32(1)});
  EXPECT_EQ(MultiPoly::from_expr(deep, VarList{x}, pool)->fmt(), "200000 + x0");
  absl::btree_set<ExprId> seen;
  // One step on a sum returns its two operands and records nothing, while a step on a symbol
  // returns no operands and adds the symbol to seen. The caller keeps the stack, so the depth of
  // an expression costs no recursion.
  EXPECT_EQ(symbol_walk_step(pool, parse("x + sin(y)"), seen).size(), 2u);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(symbol_walk_step(pool, x, seen).empty());
  EXPECT_EQ(seen.count(x), 1u);
}

TEST_F(MultiPolyTest, FlintGcdDivisionAndFactorisation) {
  const VarList xy{sym("x"), sym("y")};
  // The gcd includes the integer content, gcd(6, 4) = 2, and not only the common x.
  EXPECT_EQ(MultiPoly::gcd(mp("6*x*y", xy), mp("4*x^2", xy))->fmt(), "2x0");
  // The sign is normalised: -x - y and x + y share x + y, whichever operand carries the minus.
  EXPECT_EQ(MultiPoly::gcd(mp("-x - y", xy), mp("x + y", xy))->fmt(), "x1 + x0");
  EXPECT_EQ(MultiPoly::gcd(mp("x + 1", xy), mp("y + 1", xy))->terms, (MultiTerms{{{}, 1}}));
  EXPECT_FALSE(MultiPoly::gcd(mp("0", xy), mp("x", xy)).has_value());
  // The terms are identical but the variable order is swapped; gcd answers this with an empty
  // result, where add stops with FatalError.
  EXPECT_FALSE(
      MultiPoly::gcd(mp("x", xy), MultiPoly({xy[1], xy[0]}, mp("x", xy).terms)).has_value());
  EXPECT_EQ(MultiPoly::div_exact(mp("x^2 - y^2", xy), mp("x - y", xy))->fmt(), "x1 + x0");
  // x is not a multiple of y, so there is no quotient; div_exact never rounds or returns a
  // remainder.
  EXPECT_FALSE(MultiPoly::div_exact(mp("x", xy), mp("y", xy)).has_value());
  // The conversion to a univariate FLINT polynomial works under a two-variable list as long as
  // only the first variable occurs. A polynomial in y alone is refused.
  EXPECT_EQ(mp("3*x^2 + 1", xy).to_flint_poly()->to_string(), "3*x^2+1");
  EXPECT_FALSE(mp("y", xy).to_flint_poly().has_value());

  const auto f = mp("-2*x^2 + 2", xy).factor_z();
  ASSERT_TRUE(f.has_value());
  // -2x^2 + 2 = -2(x - 1)(x + 1): the unit carries both the sign and the content, and the two
  // linear factors are left with multiplicity 1.
  EXPECT_EQ(f->unit, -2);
  ASSERT_EQ(f->factors.size(), 2u);
  EXPECT_EQ(f->factors[0].second, 1u);
  EXPECT_EQ(mp("0", xy).factor_z().error().kind, FactorError::Kind::ZeroPolynomial);
  // A constant goes into the unit whole; -6 is not split into primes.
  EXPECT_EQ(mp("-6", xy).factor_z()->unit, -6);
  for (const char* e : {"-2*x^2 + 2", "(x*y - 3)^3*(x + y + 1)^2*(2*x - y)", "12*x^4*y - 12*y"}) {
    const MultiPoly p = mp(e, xy);
    // Multiplying unit and factors back together checks multiplicities and signs without relying
    // on the order in which the factors are returned.
    EXPECT_EQ(p.factor_z()->expand().terms, p.terms) << e;
  }
}

class RationalFunctionTest : public MultiPolyTest {
 protected:
  // Returns the conversion result unopened, so that the tests can examine errors as well as
  // values.
  std::expected<RationalFunction, ConversionError> rf(const std::string& n, const std::string& d,
                                                      const VarList& v) {
    return RationalFunction::from_expr(parse(n), parse(d), v, pool);
  }
};

TEST_F(RationalFunctionTest, ConstructorReduces) {
  const VarList xy{sym("x"), sym("y")};
  struct Case {
    const char* numer;
    const char* denom;
    const char* fmt;
  };
  // Besides the common factor and the content, the sign is fixed: the last printed term of the
  // denominator is positive, so x / (-x - 1) becomes (-x0) / (1 + x0), while -1 + 3x0^2x1 keeps
  // its negative constant. A denominator of 1 is not printed.
  for (const Case& c :
       {Case{"2*x", "4*x*y", "(1) / (2x1)"}, Case{"x", "-x - 1", "(-x0) / (1 + x0)"},
        Case{"6", "4", "(3) / (2)"}, Case{"-3", "-6", "(1) / (2)"},
        Case{"x^2 - 1", "x - 1", "1 + x0"}, Case{"0", "5", "0"}, Case{"0", "-x", "0"},
        Case{"0", "3*y", "0"}, Case{"x^2*y - y", "x*y + y", "-1 + x0"},
        // A constant part: only the contents and the sign are left to reduce.
        Case{"6*x + 4", "-2", "-2 - 3x0"}, Case{"4", "6*x^2*y - 2", "(2) / (-1 + 3x0^2x1)"},
        Case{"-9*x*y + 3", "3", "1 - 3x0x1"}}) {
    auto r = rf(c.numer, c.denom, xy);
    ASSERT_TRUE(r.has_value()) << c.numer;
    EXPECT_EQ(r->fmt(), c.fmt) << c.numer << " / " << c.denom;
  }
  EXPECT_EQ(rf("x", "0", xy).error().kind, ConversionError::Kind::ZeroDenominator);
  // Both parts are unacceptable, sin(x) as a function and z as an unlisted symbol; the numerator
  // is converted first, so its error is the one returned.
  EXPECT_EQ(rf("sin(x)", "z", xy).error(), ConversionError::unsupported_function("sin"));
  EXPECT_EQ(rf("x", "x", xy)->display_named(pool), "1");
}

TEST_F(RationalFunctionTest, OperationsAndPowers) {
  const VarList x{sym("x")};
  const RationalFunction a = *rf("1", "x", x), b = *rf("1", "x + 1", x);
  // (x + 1 + x) / (x(x + 1)) gives 1 + 2x over x + x^2, which is already reduced.
  EXPECT_EQ(RationalFunction::add(a, b)->fmt(), "(1 + 2x0) / (x0 + x0^2)");
  EXPECT_EQ(RationalFunction::sub(a, a)->fmt(), "0");
  EXPECT_EQ(RationalFunction::div(a, b)->fmt(), "(1 + x0) / (x0)");
  EXPECT_EQ(RationalFunction::neg(b).fmt(), "(-1) / (1 + x0)");
  const RationalFunction zero = RationalFunction::constant(0, x);
  EXPECT_EQ(RationalFunction::div(a, zero).error().kind, ConversionError::Kind::ZeroDenominator);
  EXPECT_EQ(RationalFunction::powi(zero, -1, x).error().kind,
            ConversionError::Kind::ZeroDenominator);
  // The exponent 0 gives 1 even for the zero function, whereas -1 above would need its inverse and
  // is refused.
  EXPECT_EQ(RationalFunction::powi(zero, 0, x)->fmt(), "1");

  const RationalFunction q = *rf("2*x", "x - 3", x);
  EXPECT_EQ(RationalFunction::powi(q, 3, x)->fmt(), rf("(2*x)^3", "(x - 3)^3", x)->fmt());
  // A negative power swaps numerator and denominator before raising: (2x / (x - 3))^-2 = (x - 3)^2
  // / (4x^2).
  EXPECT_EQ(RationalFunction::powi(q, -2, x)->fmt(), rf("(x - 3)^2", "4*x^2", x)->fmt());
  // Powers of any 64-bit size: units stay units, everything else refuses instead of looping.
  const RationalFunction minus_one = RationalFunction::constant(-1, x);
  // INT64_MIN is even, so the result is 1, but its negation does not fit in 64 bits, so the
  // magnitude cannot be had by simply changing the sign.
  EXPECT_EQ(RationalFunction::powi(minus_one, INT64_MIN, x)->fmt(), "1");
  EXPECT_EQ(RationalFunction::powi(minus_one, INT64_MAX, x)->fmt(), "-1");
  EXPECT_EQ(RationalFunction::powi(q, INT64_MIN, x).error().kind,
            ConversionError::Kind::ExponentTooLarge);
  EXPECT_EQ(RationalFunction::powi(zero, INT64_MAX, x)->fmt(), "0");
}

class CancelTest : public MultiPolyTest {
 protected:
  std::string cancel_text(const std::string& e, const VarList& vars) {
    auto r = cancel(parse(e), vars, pool);
    return r ? plain(*r) : "error: " + r.error().message();
  }
};

TEST_F(CancelTest, ReducesToOneQuotient) {
  const ExprId x = sym("x"), y = sym("y");
  const VarList xv{x};
  const ExprId r = *cancel(parse("(x^2 - 1)/(x - 1)"), xv, pool);
  EXPECT_EQ(r, *poly_normal(parse("x + 1"), xv, pool));  // no power node
  const auto [n, d] = *cancel_numer_denom(parse("1/x + 1/(x + 1)"), xv, pool);
  // 1/x + 1/(x + 1) is brought over the common denominator x(x + 1), and both parts are returned
  // in the normal form of poly_normal.
  EXPECT_EQ(n, *poly_normal(parse("2*x + 1"), xv, pool));
  EXPECT_EQ(d, *poly_normal(parse("x^2 + x"), xv, pool));
  // The quotient is 1/2, yet it is returned as the product 1 * 2^(-1) and not as a rational number
  // node.
  EXPECT_EQ(*cancel(parse("(x + 1)/(2*x + 2)"), xv, pool),
            pool.mul({pool.integer_i32(1), pool.pow(pool.integer_i32(2), pool.integer_i32(-1))}));
  EXPECT_EQ(*cancel(parse("x/x"), xv, pool), pool.integer_i32(1));
  // sin(x) is not in the given list; it is picked up as a generator of its own and cancels like a
  // variable.
  EXPECT_EQ(*cancel(parse("sin(x)/sin(x)"), xv, pool), pool.integer_i32(1));
  EXPECT_EQ(*cancel(parse("x - x"), xv, pool), pool.integer_i32(0));
  EXPECT_EQ(*cancel(x, {}, pool), pool.mul({pool.integer_i32(1), x}));
  const ExprId ee = parse("exp(x)^y * exp(x)^(-y)");
  EXPECT_NE(*cancel(ee, xv, pool), pool.integer_i32(1));  // two generators, not cancelled
  const ExprId two_inv = parse("2^(-1)");
  // The power 2^(-1) is accepted as a quotient of integers, although a rational literal such as
  // 1/2 is refused as a coefficient.
  EXPECT_TRUE(cancel(two_inv, xv, pool).has_value());
  EXPECT_EQ(*together(parse("1/x + 1/y"), VarList{x, y}, pool),
            *cancel(parse("1/x + 1/y"), VarList{x, y}, pool));
}

TEST_F(CancelTest, GeneratorsAndErrors) {
  const ExprId x = sym("x");
  VarList gens{x};
  collect_generators(parse("y*sin(x) + x"), VarList{x}, pool, gens);
  // The given x stays first and is not added again; y and sin(x) follow. The comparison covers the
  // order as well as the contents.
  EXPECT_EQ(gens, (VarList{x, sym("y"), parse("sin(x)")}));
  using K = ConversionError::Kind;
  EXPECT_EQ(cancel(pool.rational_i32(1, 2), VarList{x}, pool).error().kind,
            K::NonIntegerCoefficient);
  EXPECT_EQ(cancel(pool.float_(0.5, 53), VarList{x}, pool).error().kind, K::NonIntegerCoefficient);
  // The denominator is not zero as written. It vanishes only once x - x has been expanded, so the
  // check has to come after conversion.
  EXPECT_EQ(cancel(parse("1/(x - x)"), VarList{x}, pool).error().kind, K::ZeroDenominator);
  // 10^20 does not fit in 64 bits, and such an exponent is reported as not constant rather than as
  // too large.
  EXPECT_EQ(cancel(pool.pow(x, pool.integer(mpz_class("100000000000000000000"))), VarList{x}, pool)
                .error()
                .kind,
            K::NonConstantExponent);
  // cancel's powers refuse instead of wrapping or exhausting memory.
  EXPECT_EQ(cancel(parse("(x^4294967295)^2"), VarList{x}, pool).error().kind, K::ExponentTooLarge);
  // This exponent does fit in 64 bits, so it gets past that check and is refused as too large when
  // the power is formed.
  const ExprId huge_negative = pool.integer_i64(-9223372036854775807);
  EXPECT_EQ(cancel(pool.pow(parse("2*x"), huge_negative), VarList{x}, pool).error().kind,
            K::ExponentTooLarge);
}

// Both walks of cancel visit each distinct node once: 60 nested doublings share all their nodes.
TEST_F(CancelTest, SharedAndDeepInputs) {
  const ExprId x = sym("x");
  ExprId e = parse("1/x");
  for (int i = 0; i < 60; ++i) e = pool.add({e, pool.mul({pool.integer_i32(-1), e})});
  EXPECT_EQ(*cancel(e, VarList{x}, pool), pool.integer_i32(0));
  // Four generators, so that each degree stays within the dense limit of cancel's gcds.
  ExprId deep = x;
  for (int i = 0; i < 20000; ++i)
    deep = pool.mul({deep, pool.func(i % 4 == 0 ? "sin" : i % 4 == 1 ? "cos" : i % 4 == 2 ? "tan" : "exp", {x})});
  // The 20000 factors cycle through four functions, so each generator reaches degree 5000; one
  // function alone would reach 20000. Only success is checked, because the point is to finish on a
  // chain this deep.
  EXPECT_TRUE(cancel(pool.add({deep, pool.integer_i32(1)}), VarList{x}, pool).has_value());
}

}  // namespace
}  // namespace corvenna::poly
