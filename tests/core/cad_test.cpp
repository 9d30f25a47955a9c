// Exact evaluation at real algebraic points; the rest of the CAD is tested from Python.
#include <gtest/gtest.h>

#include "core/real/cad.hpp"

namespace corvenna::real {
namespace {

struct CadTest : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.symbol("x", kernel::Domain::Real);

  ExprId num(int v) { return pool.integer_i32(v); }
  ExprId sq(ExprId e) { return pool.pow(e, num(2)); }
  UniPoly uni(ExprId e) { return *UniPoly::from_expr(e, x, pool); }
  Formula formula(ExprId e) { return *logic::expr_to_formula(pool, e); }
  bool at_root(ExprId f, const RootInterval& i, ExprId p) {
    return *eval_at_root(pool, x, formula(f), i, uni(p));
  }
};

TEST_F(CadTest, RelationsAtAnAlgebraicPoint) {
  const ExprId p = pool.add({sq(x), num(-2)});  // root sqrt 2 in [1, 2]
  const RootInterval i{1, 2};
  EXPECT_TRUE(at_root(pool.pred_eq(sq(x), num(2)), i, p));
  EXPECT_FALSE(at_root(pool.pred_ne(sq(x), num(2)), i, p));
  EXPECT_TRUE(at_root(pool.gt(x, num(1)), i, p));
  EXPECT_TRUE(at_root(pool.pred_eq(x, x), i, p));
  // The sign of an inequality at the root, not at the midpoint 3/2: x^2 - 2 is 0 at the root, and
  // 2x - 3 (root 3/2) and 10x - 14 (root 7/5, just below sqrt 2) change sign inside [1, 2].
  EXPECT_TRUE(at_root(pool.le(sq(x), num(2)), i, p));
  EXPECT_FALSE(at_root(pool.lt(sq(x), num(2)), i, p));
  EXPECT_TRUE(at_root(pool.lt(pool.mul({num(2), x}), num(3)), i, p));
  EXPECT_TRUE(at_root(pool.gt(pool.mul({num(10), x}), num(14)), i, p));
  EXPECT_FALSE(at_root(pool.gt(pool.mul({num(100), x}), num(142)), i, p));
}

TEST_F(CadTest, RootInIntervalNeedsTheRootInsideNotAnOverlappingIsolation) {
  // x^2 - 2 isolates sqrt 2 in [1, 2]; that interval meets [3/2, 7/4] and [1/2, 5/4] but only the
  // first holds the root.
  const UniPoly p = uni(pool.add({sq(x), num(-2)}));
  EXPECT_TRUE(*has_root_in_interval(p, RootInterval{mpq_class(3, 2) - mpq_class(1, 10), 2}));
  EXPECT_FALSE(*has_root_in_interval(p, RootInterval{mpq_class(1, 2), mpq_class(5, 4)}));
  EXPECT_FALSE(*has_root_in_interval(uni(num(3)), RootInterval{0, 1}));
}

TEST_F(CadTest, AnEndThatIsARootIsNotTheRootInside) {
  // (x^2 - 3)(x - 1) has the root 1 at the end of [1, 2] and sqrt 3 inside.
  const ExprId p = pool.add({pool.pow(x, num(3)), pool.mul({num(-1), sq(x)}),
                             pool.mul({num(-3), x}), num(3)});
  const RootInterval i{1, 2};
  EXPECT_TRUE(at_root(pool.pred_eq(sq(x), num(3)), i, p));
  EXPECT_FALSE(at_root(pool.pred_eq(x, num(1)), i, p));
  EXPECT_TRUE(at_root(pool.gt(pool.mul({num(2), x}), num(3)), i, p));
  EXPECT_TRUE(at_root(pool.gt(pool.mul({num(100), x}), num(173)), i, p));
  EXPECT_FALSE(at_root(pool.gt(pool.mul({num(100), x}), num(174)), i, p));
}

TEST_F(CadTest, TouchingIntervalsOfTwoPolynomialsArePartedByTheirInteriors) {
  // p = 100x^2 - 399 (root 1.9975 in [1, 2]) against q = 100x^2 - 401 (root 2.0025 in [2, 3]):
  // the intervals share the end 2 however far both are refined.
  const ExprId p = pool.add({pool.mul({num(100), sq(x)}), num(-399)});
  const ExprId q = pool.add({pool.mul({num(100), sq(x)}), num(-401)});
  EXPECT_TRUE(at_root(pool.lt(q, num(0)), RootInterval{1, 2}, p));
  EXPECT_FALSE(at_root(pool.pred_eq(q, num(0)), RootInterval{1, 2}, p));
  // And the other way round: q's root against p's.
  EXPECT_TRUE(at_root(pool.gt(p, num(0)), RootInterval{2, 3}, q));
  // A root in an interval that only touches the one asked about lies outside it.
  EXPECT_FALSE(*has_root_in_interval(uni(q), RootInterval{1, 2}));
  EXPECT_TRUE(*has_root_in_interval(uni(q), RootInterval{2, 3}));
}

TEST_F(CadTest, DecideSamplesEveryCell) {
  auto decide = [&](ExprId sentence) { return *cad_decide(pool, sentence); };
  const auto poly = [&](std::vector<int> c) {  // ascending coefficients
    kernel::IdVec terms;
    int k = 0;
    for (int v : c) {
      if (v != 0) terms.push_back(pool.mul({num(v), pool.pow(x, num(k))}));
      ++k;
    }
    return pool.add(terms);
  };
  // A gap between two roots whose isolating intervals touch, or sit on one side of a midpoint.
  const ExprId a = poly({-2, 0, 100});
  const ExprId b = poly({575, -384, 64});
  const ExprId c = poly({1, 0, 0, 0, 0, 0, 0, -3, 0, 0, 1});
  Decision d = decide(pool.exists(x, pool.lt(a, num(0))));
  ASSERT_TRUE(d.truth);
  EXPECT_LT(sgn(uni(a).poly.eval_rational(d.witness->at(x))), 0);
  EXPECT_FALSE(decide(pool.forall(x, pool.ge(a, num(0)))).truth);
  d = decide(pool.exists(x, pool.lt(b, num(0))));
  ASSERT_TRUE(d.truth);
  EXPECT_EQ(d.witness->at(x), 3);
  d = decide(pool.exists(x, pool.lt(c, num(0))));
  ASSERT_TRUE(d.truth);
  EXPECT_LT(sgn(uni(c).poly.eval_rational(d.witness->at(x))), 0);
  // Two equations with no common root: the interval [1, 2] of sqrt 3 once held the root 1 too.
  EXPECT_FALSE(decide(pool.exists(
      x, pool.pred_and({pool.pred_eq(sq(x), num(3)), pool.pred_eq(x, num(1))}))).truth);
  // An irrational witness has no rational stand-in.
  d = decide(pool.exists(x, pool.pred_eq(sq(x), num(2))));
  EXPECT_TRUE(d.truth);
  EXPECT_FALSE(d.witness.has_value());
}

TEST_F(CadTest, QuantifiersInsideTheEvaluatorsAreRefused) {
  const ExprId f = pool.pred_and({pool.gt(x, num(0)), pool.exists(x, pool.gt(x, num(0)))});
  const ExprId p = pool.add({sq(x), num(-2)});
  EXPECT_EQ(eval_at_rational(pool, x, formula(f), 1).error().message(),
            "CAD: quantifiers not allowed inside QF eval");
  EXPECT_EQ(eval_at_root(pool, x, formula(f), RootInterval{1, 2}, uni(p)).error().message(),
            "CAD: unexpected quantifier during CAD sample refinement");
}

TEST_F(CadTest, MalformedRelationsAreInvalidFormulas) {
  // Python's constructors build binary relations only; a pool can hold any arity.
  const ExprId three = pool.predicate(kernel::PredicateKind::Lt, {x, x, x});
  auto d = cad_decide(pool, pool.exists(x, three));
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().kind, CadError::Kind::InvalidFormula);
  EXPECT_EQ(d.error().message(), "relation arity must be 2");
}

}  // namespace
}  // namespace corvenna::real
