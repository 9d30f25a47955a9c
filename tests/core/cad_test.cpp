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
