// Quadratic radical elements, the Risch equation over algebraic function fields.
#include "core/integrate/risch/alg_rde.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/integrate/risch/rational_rde.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::risch {
using field::QPoly;
using field::RatFn;

namespace {

using namespace testutil;
using namespace poly;

const RatFn kZero{};

class ExprFixture : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId sqrt(ExprId w) { return pool.func("sqrt", {w}); }
  ExprId cbrt(ExprId w) { return pool.func("cbrt", {w}); }
  // w^(p/q) with a Rational exponent (the parser writes p/q as a product).
  ExprId root_pow(ExprId w, int p, int q) { return pool.pow(w, pool.rational_i32(p, q)); }
  std::string plain(ExprId e) { return kernel::to_plain(e, pool); }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
};

// ---- a + b·y, y² = x² + 1 --------------------------------------------------------------------

class QuadElemTest : public ExprFixture {
 protected:
  const QPoly p = P({1, 0, 1});
  const ExprId r = sqrt(parse("x^2 + 1"));

  // The value a + b·y as two normalised rational functions.
  static std::pair<RatFn, RatFn> value(const QuadElem& u) {
    return {R(u.a.num, u.a.den), R(u.b.num, u.b.den)};
  }
  std::optional<std::pair<RatFn, RatFn>> read(ExprId e) {
    auto u = quad_elem_from_expr(e, r, p, x, pool);
    if (!u) return std::nullopt;
    return value(*u);
  }
};

TEST_F(QuadElemTest, ReadsSumsProductsAndPowers) {
  const ExprId xr3 = pool.add({pool.mul({x, r}), pool.integer_i32(3)});
  const auto u = quad_elem_from_expr(xr3, r, p, x, pool);
  ASSERT_TRUE(u);
  EXPECT_EQ(value(*u), std::pair(R(P({3})), R(P({0, 1}))));
  // Nothing is reduced: the denominators are products of 1s.
  EXPECT_TRUE(u->a.den == P({1}) && u->b.den == P({1}));

  EXPECT_EQ(read(pool.pow(r, pool.integer_i32(2))), std::pair(R(p), kZero));
  EXPECT_EQ(read(pool.pow(r, pool.integer_i32(-1))), std::pair(kZero, R(P({1}), p)));
  // The norm of x + y is −1, so its inverse is −x + y.
  EXPECT_EQ(read(pool.pow(pool.add({x, r}), pool.integer_i32(-1))),
            std::pair(R(P({0, -1})), R(P({1}))));
  EXPECT_EQ(read(parse("x/(x^2 - 1)")), std::pair(R(P({0, 1}), P({-1, 0, 1})), kZero));
}

TEST_F(QuadElemTest, OutsideTheGrammarReadsNothing) {
  const ExprId fl = pool.float_(1.5, 53);
  const ExprId half = pool.rational_i32(1, 2);
  for (ExprId e : {parse("exp(x)"), pool.func("exp", {r}),
                   pool.pow(pool.add({pool.integer_i32(1), r}), half), pool.mul({fl, r}),
                   // The base is read first, so a zero exponent does not rescue it.
                   pool.pow(pool.add({pool.func("exp", {x}), r}), pool.integer_i32(0))})
    EXPECT_FALSE(read(e)) << plain(e);

  // A radical node of another form makes every expression holding it unreadable.
  const ExprId r32 = pool.pow(parse("x^2 + 1"), pool.rational_i32(3, 2));
  EXPECT_FALSE(quad_elem_from_expr(pool.add({x, r32}), r32, p, x, pool));
  EXPECT_TRUE(quad_elem_from_expr(x, r32, p, x, pool));
  // A Pow with the exponent 1/2 serves as the radical node as well as a sqrt call.
  const ExprId rp = pool.pow(parse("x^2 + 1"), half);
  const auto u = quad_elem_from_expr(pool.mul({rp, rp}), rp, p, x, pool);
  ASSERT_TRUE(u);
  EXPECT_EQ(value(*u), std::pair(R(p), kZero));
}

TEST_F(QuadElemTest, PowersAgreeWithRepeatedProducts) {
  const QuadElem u{{P({0, 1}), P({1, 1})}, {P({2}), P({0, 1})}};  // x/(x+1) + (2/x)·y
  QuadElem acc = quad_elem_one();
  for (std::int64_t n = 1; n <= 9; ++n) {
    acc = quad_elem_mul(acc, u, p);
    const auto pw = quad_elem_pow(u, n, p);
    ASSERT_TRUE(pw);
    EXPECT_EQ(value(*pw), value(acc)) << n;
    const auto inv = quad_elem_pow(u, -n, p);
    ASSERT_TRUE(inv);
    EXPECT_EQ(value(quad_elem_mul(*inv, acc, p)), value(quad_elem_one())) << -n;
  }
  EXPECT_EQ(value(*quad_elem_pow(u, 0, p)), value(quad_elem_one()));
}

// A power used to cost |n| products; it now squares and refuses past the dense limits at once.
TEST_F(QuadElemTest, HugeExponentsAreRefusedNotMultipliedOut) {
  const QuadElem y = quad_elem_generator();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  EXPECT_FALSE(quad_elem_pow(y, kMax, p));
  EXPECT_FALSE(quad_elem_pow(y, kMin, p));
  const QuadElem minus_one{{P({-3}), P({3})}, {QPoly{}, P({1})}};
  EXPECT_EQ(value(*quad_elem_pow(minus_one, kMax, p)), std::pair(R(P({-1})), kZero));
  EXPECT_EQ(value(*quad_elem_pow(minus_one, kMin, p)), std::pair(R(P({1})), kZero));
  // y^1000 = P^500.
  const auto y1000 = quad_elem_pow(y, 1000, p);
  ASSERT_TRUE(y1000);
  EXPECT_EQ(value(*y1000), std::pair(R(*field::qpoly_pow(p, 500)), kZero));
  // A zero norm has no inverse: (x + y) with y² = x².
  const QuadElem xy{{P({0, 1}), P({1})}, {P({1}), P({1})}};
  EXPECT_FALSE(quad_elem_pow(xy, -1, P({0, 0, 1})));
}

// Adding unreduced fractions used to multiply the two denominators even when they were equal,
// so each factor of a product squared the denominators of the ones before it.
TEST_F(QuadElemTest, LongProductsKeepAdditiveSizes) {
  const ExprId factor = pool.mul({pool.pow(x, pool.integer_i32(-1)), pool.add({x, r})});
  kernel::IdVec factors(40, factor);
  const auto u = quad_elem_from_expr(pool.mul(factors), r, p, x, pool);
  ASSERT_TRUE(u);
  const QuadElem f{{P({1}), P({1})}, {P({1}), P({0, 1})}};  // 1 + y/x
  EXPECT_EQ(value(*u), value(*quad_elem_pow(f, 40, p)));
  EXPECT_LE(u->a.den.degree(), 40);
}

// A DAG doubles its value with each level of Mul[e, e]: the reader stops at the size limits.
TEST_F(QuadElemTest, SharedSquaresStopAtTheLimits) {
  const QPoly two = P({2});
  const ExprId s = sqrt(pool.integer_i32(2));
  ExprId e = pool.mul({pool.integer_i32(3), s});
  for (int i = 0; i < 40; ++i) e = pool.mul({e, e});
  EXPECT_FALSE(quad_elem_from_expr(e, s, two, x, pool));
}

// ---- u′ + f·u = g in Q(x)[y]/(q) -------------------------------------------------------------

class AlgRdeTest : public ::testing::Test {
 protected:
  AlgField sqrt_x = *alg_field_for_radical(2, P({0, 1}));  // y² = x
  const AlgElem y = alg_field_generator();

  void expect_solves(const AlgField& k, const AlgElem& f, const AlgElem& g, const AlgElem& u) {
    EXPECT_TRUE(
        alg_field_eq(alg_field_add(k, alg_field_derivative(k, u), alg_field_mul(k, f, u)), g));
  }
};

TEST_F(AlgRdeTest, ZeroRightSideGivesZero) {
  const auto u = solve_alg_rde(sqrt_x, AlgElem{R(P({0, 1}))}, AlgElem{});
  ASSERT_TRUE(u);
  EXPECT_TRUE(alg_field_is_zero(*u));
}

TEST_F(AlgRdeTest, DerivativeOfYIsFoundAtOnce) {
  const AlgElem g{kZero, R(P({1}), P({0, 2}))};  // y/(2x)
  const auto first = alg_rde_trial(sqrt_x, AlgElem{}, g, P({1}), 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, y);
  EXPECT_EQ(solve_alg_rde(sqrt_x, AlgElem{}, g), y);
}

TEST_F(AlgRdeTest, DerivativeOfYOverXNeedsTheDenominatorXSquared) {
  const AlgElem g{kZero, R(P({-1}), P({0, 0, 2}))};  // −y/(2x²)
  const AlgElem y_over_x{kZero, R(P({1}), P({0, 1}))};
  EXPECT_TRUE(alg_rde_common_denominator(sqrt_x, AlgElem{}, g) == P({0, 0, 1}));
  for (std::uint64_t n = 0; n <= 6; ++n)
    EXPECT_FALSE(alg_rde_trial(sqrt_x, AlgElem{}, g, P({1}), n)) << n;
  EXPECT_FALSE(alg_rde_trial(sqrt_x, AlgElem{}, g, P({0, 0, 1}), 0));
  EXPECT_EQ(alg_rde_trial(sqrt_x, AlgElem{}, g, P({0, 0, 1}), 1), y_over_x);
  EXPECT_EQ(solve_alg_rde(sqrt_x, AlgElem{}, g), y_over_x);
}

// exp(√x): u′ + u/(2y) = 1 has u = 2y − 2; exp(√x)/x: u′ + u/(2y) = 1/x has no solution.
TEST_F(AlgRdeTest, ExponentialOfSquareRoot) {
  const RatFn f_y = R(P({1}), P({0, 2}));  // 1/(2y) = y/(2x)
  const AlgElem f{kZero, f_y};
  const auto u = solve_alg_rde(sqrt_x, f, alg_field_from_i64(sqrt_x, 1));
  ASSERT_TRUE(u);
  EXPECT_EQ(*u, (AlgElem{R(P({-2})), R(P({2}))}));
  EXPECT_FALSE(solve_alg_rde(sqrt_x, f, AlgElem{R(P({1}), P({0, 1}))}));
}

TEST_F(AlgRdeTest, DegreeBoundAndItsClamp) {
  // Constant data over a field of y-degree 1 (y = x): the bound is 2, degrees 0 to 6 are tried.
  const AlgField line = AlgField::make({P({0, -1}), P({1})});
  EXPECT_EQ(alg_rde_degree_bound(line, AlgElem{R(P({1}))}, AlgElem{R(P({3}))}), 2u);
  EXPECT_EQ(solve_alg_rde(line, AlgElem{R(P({1}))}, AlgElem{R(P({3}))}), AlgElem{R(P({3}))});
  // (y^1)′ = y/(2x) has degree 1; g = x^5/(x + 1) has degree 5.
  EXPECT_EQ(alg_rde_degree_bound(sqrt_x, AlgElem{}, AlgElem{R(P({0, 0, 0, 0, 0, 1}), P({1, 1}))}),
            7u);
  // u = x^48 is the highest degree the clamp reaches; x^49 is beyond it.
  for (std::uint64_t n : {48u, 49u}) {
    const QPoly dn = QPoly::monomial(static_cast<long>(n), static_cast<std::int64_t>(n) - 1);
    const auto u = solve_alg_rde(sqrt_x, AlgElem{}, AlgElem{R(dn)});
    EXPECT_EQ(u.has_value(), n == 48) << n;
    if (u) {
      EXPECT_EQ(*u, AlgElem{R(field::QPoly::monomial(1, static_cast<std::int64_t>(n)))});
    }
  }
}

TEST_F(AlgRdeTest, FieldsWithoutYOrTooLargeAreRefused) {
  const AlgField no_y{RatFnPoly{R(P({0, 1}))}, {}};
  EXPECT_FALSE(solve_alg_rde(no_y, AlgElem{}, AlgElem{R(P({1}))}));
  // An ansatz with d·(n + 1) images of d coefficients each past the dense limit is not posed.
  const AlgField big = *alg_field_for_radical(1000, P({0, 1}));
  EXPECT_FALSE(solve_alg_rde(big, AlgElem{}, AlgElem{R(P({1}))}));
}

// The solver bisects the x-degree; the trials n = 0, 1, ... in turn must give the same answer.
TEST_F(AlgRdeTest, BisectionMatchesTheTrialsInTurn) {
  const AlgField cube = *alg_field_for_radical(3, P({1, 0, 1}));  // y³ = x² + 1
  struct Case {
    const AlgField* k;
    AlgElem f, g;
  };
  const AlgElem y2 = *alg_field_pow(cube, y, 2);
  // g = u′ + f·u for a chosen u, so that a solution exists.
  const auto rhs = [](const AlgField& k, const AlgElem& f, const AlgElem& u) {
    return alg_field_add(k, alg_field_derivative(k, u), alg_field_mul(k, f, u));
  };
  const AlgElem f1{R(P({0, 1}))}, u1{R(P({0, 0, 1})), R(P({1, 1}), P({0, 1}))};
  const AlgElem f3{kZero, R(P({1}))}, u3{kZero, kZero, R(P({1}), P({1, 0, 1}))};
  const AlgElem u4 = alg_field_add(cube, y2, AlgElem{kZero, R(P({0, 1}))});
  const std::vector<Case> cases{
      {&sqrt_x, f1, rhs(sqrt_x, f1, u1)},
      {&sqrt_x, AlgElem{kZero, R(P({1}), P({0, 2}))}, alg_field_from_i64(sqrt_x, 1)},
      {&cube, f3, rhs(cube, f3, u3)},
      {&cube, AlgElem{R(P({1}))}, rhs(cube, AlgElem{R(P({1}))}, u4)},
      {&cube, AlgElem{R(P({1}))}, alg_field_add(cube, y2, AlgElem{R(P({0, 1}))})},
  };
  std::size_t solved = 0;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const Case& t = cases[c];
    const std::uint64_t top = std::min<std::uint64_t>(
        std::max<std::uint64_t>(alg_rde_degree_bound(*t.k, t.f, t.g), 6), 48);
    const QPoly d = alg_rde_common_denominator(*t.k, t.f, t.g);
    std::vector<QPoly> es{P({1})};
    if (d.degree() > 0) es = {P({1}), d, qpoly_mul(d, d), qpoly_mul(qpoly_mul(d, d), d)};
    std::optional<AlgElem> expected;
    for (const QPoly& e : es) {
      for (std::uint64_t n = 0; n <= top && !expected; ++n)
        expected = alg_rde_trial(*t.k, t.f, t.g, e, n);
      if (expected) break;
    }
    const auto got = solve_alg_rde(*t.k, t.f, t.g);
    EXPECT_EQ(got, expected) << "case " << c;
    if (got) {
      expect_solves(*t.k, t.f, t.g, *got);
      ++solved;
    }
  }
  EXPECT_GE(solved, 4u);  // the cases are chosen to exercise the bisection, not only refusals
}

// ---- expressions in radical fields -----------------------------------------------------------

class RadicalFieldReaderTest : public ExprFixture {
 protected:
  const AlgElem y = alg_field_generator();
  const RatFn x_ = R(P({0, 1}));

  std::optional<AlgElem> simple(ExprId e, std::uint64_t n, const QPoly& p) {
    const AlgField k = *alg_field_for_radical(n, p);
    return alg_field_from_expr(e, n, p, k, x, pool);
  }
  std::optional<AlgElem> simple(const std::string& text, std::uint64_t n, const QPoly& p) {
    return simple(parse(text), n, p);
  }
};

TEST_F(RadicalFieldReaderTest, SimpleRadicalNeedsTheIndexToDivideAndTheRadicandToMatch) {
  const AlgField cube = *alg_field_for_radical(3, P({0, 1}));
  EXPECT_FALSE(simple("sqrt(x)", 3, P({0, 1})));
  EXPECT_EQ(simple(root_pow(x, 2, 3), 3, P({0, 1})), *alg_field_pow(cube, y, 2));
  EXPECT_EQ(simple(cbrt(x), 3, P({0, 1})), y);
  EXPECT_FALSE(simple("sqrt(2*x)", 2, P({0, 1})));
  EXPECT_EQ(simple(root_pow(x, -1, 2), 2, P({0, 1})), (AlgElem{kZero, R(P({1}), P({0, 1}))}));
  EXPECT_EQ(simple("(x + 1)/x + 3*sqrt(x)", 2, P({0, 1})),
            (AlgElem{R(P({1, 1}), P({0, 1})), R(P({3}))}));
  // A power whose Integer exponent needs more than 64 bits, and unknown nodes, read nothing.
  const ExprId huge = pool.integer(mpz_class("18446744073709551617"));
  EXPECT_FALSE(simple(pool.pow(sqrt(x), huge), 2, P({0, 1})));
  for (ExprId e : {parse("exp(x)*sqrt(x)"), parse("y*sqrt(x)"), root_pow(sqrt(x), 1, 2)})
    EXPECT_FALSE(simple(e, 2, P({0, 1}))) << plain(e);
}

// Mul[e, e] nested 40 deep doubles the value at each level: the reader stops at the limits.
TEST_F(RadicalFieldReaderTest, SharedSquaresStopAtTheLimits) {
  const AlgField k = *alg_field_for_radical(2, P({2}));
  ExprId e = pool.add({pool.integer_i32(1), sqrt(pool.integer_i32(2))});
  for (int i = 0; i < 40; ++i) e = pool.mul({e, e});
  EXPECT_FALSE(alg_field_from_expr(e, 2, P({2}), k, x, pool));
}

TEST_F(RadicalFieldReaderTest, CompositumOfTwoSquareRoots) {
  const QPoly p = P({0, 1}), q = P({1, 1});
  // θ = √x + √(x + 1): θ⁴ − 2(2x + 1)θ² + 1.
  const AlgField k = AlgField::make({P({1}), QPoly{}, P({-2, -4}), QPoly{}, P({1})});
  const auto ip = sqrt_in_compositum(p, q), iq = sqrt_in_compositum(q, p);
  const AlgElem sp = alg_field_reduce(k, AlgElem(ip.begin(), ip.end()));
  const AlgElem sq = alg_field_reduce(k, AlgElem(iq.begin(), iq.end()));
  const auto read = [&](ExprId e) {
    return alg_field_from_expr_compositum(e, x, pool, p, q, sp, sq, k);
  };
  const ExprId x1 = parse("x + 1");
  EXPECT_EQ(read(parse("sqrt(x) + sqrt(x + 1)")), y);
  EXPECT_EQ(read(pool.add({root_pow(x1, 3, 2), parse("-(x + 1)*sqrt(x + 1)")})), AlgElem{});
  EXPECT_EQ(read(parse("sqrt(x)^2")), AlgElem{x_});
  EXPECT_FALSE(read(cbrt(x)));
  EXPECT_FALSE(read(root_pow(x, 1, 3)));
  EXPECT_FALSE(read(parse("sqrt(x + 2)")));
}

TEST_F(RadicalFieldReaderTest, NestedRadicandParts) {
  const auto parts = nested_radicand_parts(parse("x + sqrt(x^2 + 1)"), x, pool);
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (NestedRadicand{P({0, 1}), P({1, 0, 1})}));
  // Its field is y⁴ − 2x·y² − 1, and the radical itself reads as y.
  const QPoly& a = parts->a;
  const AlgField k = AlgField::make({qpoly_sub(qpoly_mul(a, a), parts->b), QPoly{},
                                     qpoly_scale(a, mpq_class(-2)), QPoly{}, P({1})});
  EXPECT_EQ(k.modulus, (RatFnPoly{R(P({-1})), kZero, R(P({0, -2})), kZero, R(P({1}))}));
  const AlgElem s = alg_field_reduce(k, AlgElem{R(P({0, -1})), kZero, R(P({1}))});
  EXPECT_EQ(alg_field_from_expr_nested(parse("sqrt(x + sqrt(x^2 + 1))"), x, pool, a, parts->b,
                                       alg_field_generator(), s, k),
            alg_field_generator());
  EXPECT_EQ(nested_radicand_parts(
                pool.add({pool.integer_i32(2), pool.pow(x, pool.rational_i32(1, 2))}), x, pool),
            (NestedRadicand{P({2}), P({0, 1})}));
  for (const char* t :
       {"x + sqrt(x^2)", "x + sqrt(4*x^2)", "x + sqrt(x^2/4 + x + 1)", "1 + 2*sqrt(x)",
        "x + sqrt(x) + sqrt(x + 1)", "x + 1", "sqrt(x)", "x + sqrt(0)", "x + sqrt(exp(x))"})
    EXPECT_FALSE(nested_radicand_parts(parse(t), x, pool)) << t;
}

TEST_F(RadicalFieldReaderTest, NestedFieldReadsTheRadicalAndItsInnerRoot) {
  const QPoly a = P({0, 1}), b = P({1, 1});  // √(x + √(x + 1))
  const AlgField k =
      AlgField::make({qpoly_sub(qpoly_mul(a, a), b), QPoly{}, P({0, -2}), QPoly{}, P({1})});
  const AlgElem s = alg_field_reduce(k, AlgElem{R(P({0, -1})), kZero, R(P({1}))});
  const auto read = [&](ExprId e) { return alg_field_from_expr_nested(e, x, pool, a, b, y, s, k); };
  EXPECT_EQ(read(root_pow(parse("x + sqrt(x + 1)"), 3, 2)), *alg_field_pow(k, y, 3));
  EXPECT_EQ(read(root_pow(parse("x + 1"), 1, 2)), s);
  EXPECT_EQ(read(parse("sqrt(x + sqrt(x + 1))^2 - x")), s);
  EXPECT_FALSE(read(parse("sqrt(x + sqrt(x + 2))")));
  EXPECT_FALSE(read(cbrt(parse("x + 1"))));
}

class NestedRadicalBranchTest : public ExprFixture {
 protected:
  // ∫ c·exp(x) dx: k = 1, η′ = 1, e = exp(x), no free factor.
  std::optional<std::expected<ExprId, IntegrationError>> run(ExprId c) {
    return risch_exp_nested_radical_poly(c, 1, P({1}), pool.func("exp", {x}), pool.integer_i32(1),
                                         c, x, pool, steps);
  }
  std::vector<RewriteStep> steps;
};

TEST_F(NestedRadicalBranchTest, NotApplicableWithoutExactlyOneRadicand) {
  for (const char* t :
       {"sqrt(x + sqrt(x + 1))*sqrt(x + sqrt(x + 2))", "sqrt(x)*x", "exp(x)*sqrt(x + sqrt(x + 1))"})
    EXPECT_FALSE(run(parse(t))) << t;
  EXPECT_TRUE(steps.empty());
}

// v = Y = √(x + √(x² + 1)) has v′ = Y/(2√(x² + 1)), so c = v′ + v integrates to Y·exp(x).
TEST_F(NestedRadicalBranchTest, SolvesInTheFieldOfTheNestedRadical) {
  const ExprId y = parse("sqrt(x + sqrt(x^2 + 1))");
  const ExprId c = parse("sqrt(x + sqrt(x^2 + 1)) + sqrt(x + sqrt(x^2 + 1))/(2*sqrt(x^2 + 1))");
  const auto r = run(c);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value()) << r->error().message();
  const ExprId expected = pool.mul(
      {pool.mul({pool.integer_i32(1), pool.pow(y, pool.integer_i32(1))}), pool.func("exp", {x})});
  EXPECT_EQ(**r, expected) << plain(**r);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0], (RewriteStep{"risch_exp_nested_radical_poly", c, **r, {}}));
}

// The ansatz of solve_alg_rde is bounded in its denominators and degrees, so finding nothing is
// no proof: the refusal claims nothing.
TEST_F(NestedRadicalBranchTest, NoSolutionFoundIsNotAProof) {
  const ExprId c = parse("sqrt(x + sqrt(x^2 + 1))/x");
  const auto r = run(c);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(),
            IntegrationError::not_implemented(
                "the coupled Risch DE over ℚ(x)(√(a+√b)): no solution was found, but the search "
                "was not complete, so ∫ " +
                plain(c) + " · exp(η)^1 dx is not decided"));
  EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace corvenna::integrate::risch
