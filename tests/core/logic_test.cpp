// The formula tree's conversion, rewrites and the clause search.
#include <gtest/gtest.h>

#include "core/base/fatal.hpp"
#include "core/logic/formula.hpp"

namespace corvenna::logic {
namespace {

using K = Formula::Kind;

// Members initialise in declaration order, so the pool has to stay first: the symbols and integers
// below it are created in it.
struct LogicTest : ::testing::Test {
  ExprPool pool;
  ExprId x = pool.symbol("x", kernel::Domain::Real);
  ExprId y = pool.symbol("y", kernel::Domain::Real);
  ExprId zero = pool.integer_i32(0);
  ExprId one = pool.integer_i32(1);
};

TEST_F(LogicTest, AndChainsFromTheLeftAndStopsAtTheFirstMalformedArgument) {
  // The flat three-argument And becomes And(And(a, b), c), so a's x sits two levels down on the
  // left and c is the right child.
  const ExprId a = pool.lt(x, one), b = pool.gt(y, zero), c = pool.pred_eq(x, y);
  auto f = expr_to_formula(pool, pool.pred_and({a, b, c}));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->is(K::And));
  ASSERT_TRUE(f->left->is(K::And));
  EXPECT_EQ(f->left->left->args[0], x);
  EXPECT_EQ(f->right->pred, PredicateKind::Eq);

  // Built through the raw predicate call to get wrong arities: a relation with three operands and
  // a Not with two.
  const ExprId bad_relation = pool.predicate(PredicateKind::Lt, {x, y, one});
  const ExprId bad_not = pool.predicate(PredicateKind::Not, {a, b});
  // Both later arguments are malformed; getting the relation's message, not the Not's, shows that
  // conversion runs left to right and stops at the first error.
  auto e = expr_to_formula(pool, pool.pred_and({a, bad_relation, bad_not}));
  EXPECT_EQ(e.error(), "relation arity must be 2");
  EXPECT_EQ(expr_to_formula(pool, bad_not).error(), "Not predicate arity must be 1");
  EXPECT_EQ(expr_to_formula(pool, pool.exists(x, one)).error(),
            "expression is not a predicate or quantified formula");
  // Empty connectives give their neutral elements: True for And, False for Or.
  EXPECT_TRUE(expr_to_formula(pool, pool.pred_and({}))->is(K::True));
  EXPECT_TRUE(expr_to_formula(pool, pool.pred_or({}))->is(K::False));
}

TEST_F(LogicTest, NegationNormalFormComplementsRelationsAndSwapsQuantifiers) {
  Formula f = negation_normal_form(*expr_to_formula(pool, pool.pred_not(pool.lt(x, one))));
  ASSERT_TRUE(f.is(K::Atom));
  EXPECT_EQ(f.pred, PredicateKind::Ge);
  EXPECT_EQ(f.args[0], x);
  EXPECT_EQ(f.args[1], one);

  // ¬∀x (x > 0) becomes ∃x (x ≤ 0): the negation moves through the quantifier into the atom, and
  // the bound variable is kept.
  Formula g = negation_normal_form(
      *expr_to_formula(pool, pool.pred_not(pool.forall(x, pool.gt(x, zero)))));
  ASSERT_TRUE(g.is(K::Exists));
  EXPECT_EQ(g.var, x);
  EXPECT_EQ(g.child().pred, PredicateKind::Le);

  // By De Morgan, ¬(x = 1 ∧ true) becomes x ≠ 1 ∨ false. The False operand stays, because this
  // pass does not fold constants.
  Formula h = negation_normal_form(*expr_to_formula(
      pool, pool.pred_not(pool.pred_and({pool.pred_eq(x, one), pool.pred_true()}))));
  ASSERT_TRUE(h.is(K::Or));
  EXPECT_EQ(h.left->pred, PredicateKind::Ne);
  EXPECT_TRUE(h.right->is(K::False));
}

TEST_F(LogicTest, FoldingLeavesNegatedConstantsAlone) {
  const ExprId a = pool.gt(x, zero);
  EXPECT_TRUE(fold_constants(*expr_to_formula(pool, pool.pred_and({pool.pred_true(), a})))
                  .is(K::Atom));
  EXPECT_TRUE(fold_constants(*expr_to_formula(pool, pool.pred_or({a, pool.pred_true()})))
                  .is(K::True));
  // Not(True) is kept as it is here, whereas negation_normal_form turns a negated True into False.
  Formula n = fold_constants(*expr_to_formula(pool, pool.pred_not(pool.pred_true())));
  ASSERT_TRUE(n.is(K::Not));
  EXPECT_TRUE(n.child().is(K::True));
}

TEST_F(LogicTest, SymbolsIncludeBoundVariablesAndRoundTripIsExact) {
  // x is bound but does not occur in the body y > 0, so only the quantifier itself can contribute
  // it to the symbol set.
  const ExprId e = pool.exists(x, pool.gt(y, zero));
  auto f = expr_to_formula(pool, e);
  EXPECT_EQ(formula_symbols(pool, *f), (absl::btree_set<ExprId>{x, y}));
  EXPECT_TRUE(has_quantifier(*f));
  const ExprId chain = pool.pred_and({pool.lt(x, one), pool.pred_not(pool.gt(y, zero))});
  EXPECT_EQ(formula_to_expr(pool, *expr_to_formula(pool, chain)), chain);
}

TEST(ClauseSearch, Cases) {
  // x1 ∨ x2, x1 ∨ ¬x2, ¬x1 ∨ ¬x2: x1 = false propagates into a conflict; x2 = true is undone.
  EXPECT_EQ(solve_clauses({{1, 2}, {1, -2}, {-1, -2}}, 2), (std::vector<bool>{true, false}));
  EXPECT_EQ(solve_clauses({{1, 2}, {-1}, {}}, 2), std::nullopt);
  EXPECT_EQ(solve_clauses({}, 3), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(solve_clauses({{1}, {-1}}, 1), std::nullopt);
  // Pure propagation: ¬x3 makes x3 false, then {1, 3} forces x1 true and {-1, 2} forces x2 true.
  // Entry k − 1 of the result holds variable k.
  EXPECT_EQ(solve_clauses({{-3}, {1, 3}, {-1, 2}}, 3), (std::vector<bool>{true, true, false}));
  // Literals must be nonzero and at most the variable count in magnitude; breaking this throws,
  // unlike an unsatisfiable set, which gives nullopt.
  EXPECT_THROW((void)solve_clauses({{1, 0}}, 1), FatalError);
  EXPECT_THROW((void)solve_clauses({{3}}, 2), FatalError);
}

}  // namespace
}  // namespace corvenna::logic
