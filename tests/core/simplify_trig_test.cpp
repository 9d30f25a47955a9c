// The trigonometric rules as one table of cases, their term and factor helpers, and the
// trigonometric list run end to end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/kernel/kernel.hpp"
#include "core/simplify/special_lists.hpp"
#include "core/simplify/trig.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;

// Builds expressions in a pool of its own. Members initialise in declaration order, so the symbols
// are created as x, y, z, a, b, c. Products keep their factors by id, and ids follow creation
// order, so moving a symbol here can change which factor a rule meets first.
struct Ctx : test_support::PoolCtx {
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);
  ExprId a = pool.symbol("a", Domain::Real);
  ExprId b = pool.symbol("b", Domain::Real);
  ExprId c = pool.symbol("c", Domain::Real);

  ExprId sin(ExprId u) { return pool.func("sin", {u}); }
  ExprId cos(ExprId u) { return pool.func("cos", {u}); }
  ExprId tan(ExprId u) { return pool.func("tan", {u}); }
  // The exponent is the Integer 2. The square matcher does not accept a float 2.0 in its place.
  ExprId sq(ExprId f) { return pool.pow(f, n(2)); }
  // A minus sign is a product with the Integer −1, the form the sign rules and the difference
  // rules match.
  ExprId neg(ExprId e) { return mul({n(-1), e}); }
  ExprId twice(ExprId u) { return mul({n(2), u}); }
  // p − q is stored as the sum p + (−1)·q, so expected results must be built this way to get the
  // same id.
  ExprId diff(ExprId p, ExprId q) { return add({p, neg(q)}); }
};

using Table = test_support::RuleTable<Ctx>;
using RuleCase = Table::Case;
using test_support::make;
// These point to static case builders, so that a table row reads as a plain call: name, rule
// factory, input and, for fires, the expected result.
constexpr auto fires = &Table::fires;
constexpr auto declines = &Table::declines;

// Holds no state; each row gets its expressions from the Ctx made in the test body.
class TrigRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(TrigRuleTable, RewritesInOneStepOrDeclines) {
  // A fresh pool for each case keeps ids, and with them the order of terms, dependent on that
  // case's own builders alone.
  Ctx c;
  std::optional<RuleRewrite> rw;
  // The check hands the rewrite back through rw, which stays empty for a declining case. That is
  // why steps[0] is read only under the test below.
  Table::check(GetParam(), c, rw);
  // No trigonometric rule needs a side condition.
  if (rw) {
    EXPECT_TRUE(rw->steps[0].side_conditions.empty());
  }
}

// The label function names each instance, and GoogleTest needs those names to be unique within the
// suite, so a new row needs a name of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrigRuleTable,
    ::testing::Values(
        // Signs out of sine and cosine: only an Integer −1 factor, only the first one.
        fires(
            "sin_of_minus_x", make<SinNeg>, [](Ctx& c) { return c.sin(c.neg(c.x)); },
            [](Ctx& c) { return c.neg(c.sin(c.x)); }),
        fires(
            "cos_of_minus_x", make<CosNeg>, [](Ctx& c) { return c.cos(c.neg(c.x)); },
            [](Ctx& c) { return c.cos(c.x); }),
        fires(
            "cos_of_minus_x_y", make<CosNeg>,
            [](Ctx& c) {
              // The sign is one factor among three: (−1)·x·y loses the −1 and the cosine keeps
              // x·y.
              return c.cos(c.mul({c.n(-1), c.x, c.y}));
            },
            [](Ctx& c) {
              return c.cos(c.mul({c.x, c.y}));
            }),
        declines("sin_of_minus_two_x", make<SinNeg>,
                 [](Ctx& c) {
                   // −2 is a single Integer factor and is not split into −1 and 2, so the sign
                   // stays inside.
                   return c.sin(c.mul({c.n(-2), c.x}));
                 }),
        declines("sin_of_minus_three", make<SinNeg>, [](Ctx& c) { return c.sin(c.n(-3)); }),
        declines("sin_of_rational_minus_one_x", make<SinNeg>,
                 [](Ctx& c) {
                   // The value is −1 but the node is a Rational, and the rule matches the Integer
                   // kind, not the value.
                   return c.sin(c.mul({c.pool.rational_i32(-1, 1), c.x}));
                 }),
        declines("cos_of_x_y", make<CosNeg>,
                 [](Ctx& c) {
                   return c.cos(c.mul({c.x, c.y}));
                 }),
        // The tangent as a quotient.
        fires(
            "tan", make<TanExpand>, [](Ctx& c) { return c.tan(c.x); },
            [](Ctx& c) {
              return c.mul({c.sin(c.x), c.pow(c.cos(c.x), c.n(-1))});
            }),
        declines("tan_of_two_arguments", make<TanExpand>,
                 [](Ctx& c) {
                   // The rule asks for exactly one argument, so a two-argument function named tan
                   // is left alone.
                   return c.pool.func("tan", {c.x, c.y});
                 }),
        // The Pythagorean identity: same argument, same other factors, numbers folded.
        fires(
            "sin_sq_plus_cos_sq", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              return c.add({c.sq(c.sin(c.x)), c.sq(c.cos(c.x))});
            },
            [](Ctx& c) { return c.n(1); }),
        fires(
            "three_sin_sq_plus_three_cos_sq_plus_two", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              // Both squares share the factor 3, so the pair becomes 3. The rule itself then folds
              // 3 + 2, and a sum with one term left is that term, 5.
              return c.add(
                  {c.mul({c.n(3), c.sq(c.sin(c.x))}), c.mul({c.n(3), c.sq(c.cos(c.x))}), c.n(2)});
            },
            [](Ctx& c) { return c.n(5); }),
        fires(
            "sin_sq_plus_cos_sq_plus_y", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              return c.add({c.sq(c.sin(c.x)), c.sq(c.cos(c.x)), c.y});
            },
            [](Ctx& c) {
              return c.add({c.n(1), c.y});
            }),
        fires(
            "y_sin_sq_plus_y_cos_sq", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              // The shared factor y is what remains, returned as y itself and not as a product
              // with 1.
              return c.add({c.mul({c.y, c.sq(c.sin(c.x))}), c.mul({c.y, c.sq(c.cos(c.x))})});
            },
            [](Ctx& c) { return c.y; }),
        declines(
            "different_coefficients", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              // The other factors must be equal as a whole. 2 and 3 differ, and the rule does not
              // split off 2·sin² + 2·cos² to leave cos² behind.
              return c.add({c.mul({c.n(2), c.sq(c.sin(c.x))}), c.mul({c.n(3), c.sq(c.cos(c.x))})});
            }),
        declines("different_arguments", make<SinSqPlusCosSq>,
                 [](Ctx& c) {
                   return c.add({c.sq(c.sin(c.x)), c.sq(c.cos(c.y))});
                 }),
        // Only the first term with a sine square is tried: with sin(a)^2 first nothing happens,
        // with sin(b)^2 first the pair with cos(b)^2 contracts.
        declines("first_sine_square_has_no_partner", make<SinSqPlusCosSq>,
                 [](Ctx& c) {
                   // Creating sin(a)^2 ahead of the rest gives it the lowest id of the three
                   // squares, which makes it the first term tried.
                   const ExprId sa = c.sq(c.sin(c.a));
                   return c.add({sa, c.sq(c.sin(c.b)), c.sq(c.cos(c.b))});
                 }),
        fires(
            "first_sine_square_has_a_partner", make<SinSqPlusCosSq>,
            [](Ctx& c) {
              // Creating sin(b)^2 before the sum is built gives it a lower id than sin(a)^2,
              // although the list below names sin(a)^2 first. Inlining sb would reverse the order
              // and turn this into the declining case above.
              const ExprId sb = c.sq(c.sin(c.b));
              return c.add({c.sq(c.sin(c.a)), sb, c.sq(c.cos(c.b))});
            },
            [](Ctx& c) {
              return c.add({c.sq(c.sin(c.a)), c.n(1)});
            }),
        // Double angles.
        fires(
            "two_sin_cos", make<SinDoubleAngle>,
            [](Ctx& c) {
              return c.mul({c.n(2), c.sin(c.x), c.cos(c.x)});
            },
            [](Ctx& c) { return c.sin(c.twice(c.x)); }),
        fires(
            "two_y_sin_cos", make<SinDoubleAngle>,
            [](Ctx& c) {
              // The 2, the sine and the cosine are used up; y is carried over as a factor of the
              // result.
              return c.mul({c.n(2), c.y, c.sin(c.x), c.cos(c.x)});
            },
            [](Ctx& c) {
              return c.mul({c.y, c.sin(c.twice(c.x))});
            }),
        declines("two_sin_x_cos_y", make<SinDoubleAngle>,
                 [](Ctx& c) {
                   return c.mul({c.n(2), c.sin(c.x), c.cos(c.y)});
                 }),
        declines("sin_cos_without_two", make<SinDoubleAngle>,
                 [](Ctx& c) {
                   // The factor 2 must be present: the rule does not introduce 1/2·sin(2x).
                   return c.mul({c.sin(c.x), c.cos(c.x)});
                 }),
        fires(
            "cos_sq_minus_sin_sq", make<CosDoubleAngle>,
            [](Ctx& c) { return c.diff(c.sq(c.cos(c.x)), c.sq(c.sin(c.x))); },
            [](Ctx& c) { return c.cos(c.twice(c.x)); }),
        fires(
            "cos_sq_minus_sin_sq_plus_one", make<CosDoubleAngle>,
            [](Ctx& c) {
              return c.add({c.sq(c.cos(c.x)), c.neg(c.sq(c.sin(c.x))), c.n(1)});
            },
            [](Ctx& c) {
              return c.add({c.n(1), c.cos(c.twice(c.x))});
            }),
        declines("cos_sq_plus_sin_sq", make<CosDoubleAngle>,
                 [](Ctx& c) {
                   return c.add({c.sq(c.cos(c.x)), c.sq(c.sin(c.x))});
                 }),
        declines(
            "two_cos_sq_minus_two_sin_sq", make<CosDoubleAngle>,
            [](Ctx& c) {
              // Equal to 2·cos(2x), yet declined: the rule wants the bare squares with
              // coefficients 1 and −1 and takes out no common factor.
              return c.add({c.mul({c.n(2), c.sq(c.cos(c.x))}), c.mul({c.n(-2), c.sq(c.sin(c.x))})});
            }),
        // Angle differences, read from right to left only.
        fires(
            "sin_difference", make<SinAngleSub>,
            [](Ctx& c) {
              return c.add(
                  {c.mul({c.sin(c.x), c.cos(c.y)}), c.mul({c.n(-1), c.cos(c.x), c.sin(c.y)})});
            },
            [](Ctx& c) { return c.sin(c.diff(c.x, c.y)); }),
        fires(
            "sin_difference_with_factor_and_rest", make<SinAngleSub>,
            [](Ctx& c) {
              // Apart from the −1 both products carry the factor z, so z goes in front of sin(x −
              // y), while the unrelated term a stays in the sum.
              return c.add({c.mul({c.z, c.sin(c.x), c.cos(c.y)}),
                            c.mul({c.n(-1), c.z, c.cos(c.x), c.sin(c.y)}), c.a});
            },
            [](Ctx& c) {
              return c.add({c.a, c.mul({c.z, c.sin(c.diff(c.x, c.y))})});
            }),
        declines("sin_sum_has_no_formula", make<SinAngleSub>,
                 [](Ctx& c) {
                   // With a plus sign this is sin(x + y), for which the rule has no rewrite; the
                   // −1 on one product is required.
                   return c.add({c.mul({c.sin(c.x), c.cos(c.y)}), c.mul({c.cos(c.x), c.sin(c.y)})});
                 }),
        declines("two_sines_one_cosine", make<SinAngleSub>,
                 [](Ctx& c) {
                   // Equal to sin(b)·sin(a − c), but the first product holds two sines, so the
                   // choice of the pair is ambiguous and the matcher gives none.
                   return c.add({c.mul({c.sin(c.a), c.sin(c.b), c.cos(c.c)}),
                                 c.mul({c.n(-1), c.cos(c.a), c.sin(c.b), c.sin(c.c)})});
                 }),
        fires(
            "cos_difference_cos_x_first", make<CosAngleSub>,
            [](Ctx& c) {
              const ExprId cx = c.cos(c.x);
              const ExprId cy = c.cos(c.y);
              return c.add({c.mul({cx, cy}), c.mul({c.sin(c.x), c.sin(c.y)})});
            },
            [](Ctx& c) { return c.cos(c.diff(c.x, c.y)); }),
        fires(
            "cos_difference_cos_y_first", make<CosAngleSub>,
            [](Ctx& c) {
              // cos(y) is created first and so leads the product even though the list names cx
              // first. The order of the cosines sets the direction of the difference, hence y − x
              // here against x − y in the case above.
              const ExprId cy = c.cos(c.y);
              const ExprId cx = c.cos(c.x);
              return c.add({c.mul({cx, cy}), c.mul({c.sin(c.x), c.sin(c.y)})});
            },
            [](Ctx& c) { return c.cos(c.diff(c.y, c.x)); }),
        fires(
            "cos_difference_keeps_factor", make<CosAngleSub>,
            [](Ctx& c) {
              const ExprId cx = c.cos(c.x);
              const ExprId cy = c.cos(c.y);
              // sin(y) gets a lower id than sin(x), so the sines are stored in the opposite order
              // to the cosines. The arguments still match as a pair, and the cosines alone decide
              // that the result is x − y.
              const ExprId sy = c.sin(c.y);
              return c.add({c.mul({c.z, cx, cy}), c.mul({c.z, sy, c.sin(c.x)})});
            },
            [](Ctx& c) {
              return c.mul({c.z, c.cos(c.diff(c.x, c.y))});
            }),
        declines("cos_sum_has_no_formula", make<CosAngleSub>,
                 [](Ctx& c) {
                   return c.add(
                       {c.mul({c.cos(c.x), c.cos(c.y)}), c.mul({c.n(-1), c.sin(c.x), c.sin(c.y)})});
                 }),
        declines("cos_difference_with_minus_one_on_both", make<CosAngleSub>,
                 [](Ctx& c) {
                   // Equal to −cos(x − y), but a −1 on both products is not treated as a common
                   // factor the way z is above.
                   return c.add({c.mul({c.n(-1), c.cos(c.x), c.cos(c.y)}),
                                 c.mul({c.n(-1), c.sin(c.x), c.sin(c.y)})});
                 })),
    Table::label);

// --- term and factor operations ---------------------------------------------------------------

TEST(TrigTerms, FactorsOfATermAndTheSquareOfAFunction) {
  Ctx c;
  const ExprId s2 = c.sq(c.sin(c.x));
  // A term that is no product counts as a list with itself as the only factor, so callers need no
  // separate case for it.
  EXPECT_EQ(as_factors(s2, c.pool), IdVec{s2});
  const std::optional<SquaredFunc> alone = find_squared_func("sin", s2, c.pool);
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->arg, c.x);
  EXPECT_TRUE(alone->others.empty());
  // Two squared sines: nothing, even with different arguments.
  EXPECT_FALSE(find_squared_func("sin", c.mul({c.n(3), s2, c.sq(c.sin(c.y))}), c.pool).has_value());
  // A float exponent is no square.
  EXPECT_FALSE(
      find_squared_func("sin", c.pow(c.sin(c.x), c.pool.float_(2.0, 53)), c.pool).has_value());
}

TEST(TrigTerms, FunctionPairs) {
  Ctx c;
  const ExprId t = c.mul({c.n(2), c.sin(c.a), c.cos(c.b)});
  const std::optional<FuncPair> p = find_func_pair("sin", "cos", t, c.pool);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, c.a);
  EXPECT_EQ(p->y, c.b);
  // Whatever is neither the sine nor the cosine ends up in others, here the coefficient 2.
  EXPECT_EQ(p->others, IdVec{c.n(2)});
  EXPECT_FALSE(find_func_pair("sin", "cos", c.mul({t, c.cos(c.c)}), c.pool).has_value());
  // Equal names need exactly two factors, in stored order.
  const ExprId ca = c.cos(c.x);
  const ExprId cb = c.cos(c.y);
  // The factors are passed in reverse on purpose: the pair must follow the stored order, not the
  // order of this list.
  const std::optional<FuncPair> q = find_func_pair("cos", "cos", c.mul({cb, ca}), c.pool);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->x, c.x);  // ca has the lower id and comes first in the product
  EXPECT_EQ(q->y, c.y);
  EXPECT_FALSE(find_func_pair("cos", "cos", ca, c.pool).has_value());
  // With three cosines there is no unique pair, so nothing is returned.
  EXPECT_FALSE(find_func_pair("cos", "cos", c.mul({ca, cb, c.cos(c.c)}), c.pool).has_value());
}

TEST(TrigTerms, NumericTermsFold) {
  Ctx c;
  const ExprId half = c.pool.rational_i32(1, 2);
  // 1/2 + 1/2 comes back as the Integer 1, not as a Rational, so its id equals that of n(1).
  EXPECT_EQ(fold_numeric_terms({c.x, half, half}, c.pool), (IdVec{c.x, c.n(1)}));
  // A total of zero is dropped while other terms remain.
  EXPECT_EQ(fold_numeric_terms({c.x, c.n(1), c.n(-1)}, c.pool), IdVec{c.x});
  // With no other term the zero is kept, so the list never becomes empty here.
  EXPECT_EQ(fold_numeric_terms({c.n(1), c.n(-1)}, c.pool), IdVec{c.n(0)});
  const ExprId two_f = c.pool.float_(2.0, 53);
  EXPECT_EQ(fold_numeric_terms({c.x, two_f}, c.pool), (IdVec{c.x, two_f}));
  // The folded number goes behind the remaining terms: 1 + 1/3 gives 4/3 after x.
  EXPECT_EQ(fold_numeric_terms({c.n(1), c.x, c.pool.rational_i32(1, 3)}, c.pool),
            (IdVec{c.x, c.pool.rational_i32(4, 3)}));
}

TEST(TrigTerms, RebuildingSumsAndProducts) {
  Ctx c;
  // When the two replaced terms were the whole sum, the new term is returned by itself, without a
  // sum around it.
  EXPECT_EQ(replace_two_terms(IdVec{c.a, c.b}, 0, 1, c.c, c.pool), c.c);
  // The two numbers are positions: a and c go, b stays and x is added.
  EXPECT_EQ(replace_two_terms(IdVec{c.a, c.b, c.c}, 0, 2, c.x, c.pool), c.add({c.b, c.x}));
  EXPECT_EQ(make_difference(c.x, c.y, c.pool), c.add({c.x, c.neg(c.y)}));
  // No factors means no product node: the expression comes back unchanged.
  EXPECT_EQ(mul_with_factor({}, c.x, c.pool), c.x);
  EXPECT_EQ(mul_with_factor({c.y}, c.x, c.pool), c.mul({c.y, c.x}));
  EXPECT_TRUE(same_id_multiset(IdVec{c.a, c.b, c.a}, IdVec{c.b, c.a, c.a}));
  // Both lists contain just a and b, but the counts differ, so comparing them as plain sets would
  // wrongly accept them.
  EXPECT_FALSE(same_id_multiset(IdVec{c.a, c.b, c.b}, IdVec{c.b, c.a, c.a}));
  // Only the first −1 goes.
  EXPECT_EQ(strip_minus_one(c.mul({c.n(-1), c.n(-1), c.x}), c.pool), c.mul({c.n(-1), c.x}));
  // Removing the only factor leaves the empty product, which is 1.
  EXPECT_EQ(strip_minus_one(c.mul({c.n(-1)}), c.pool), c.n(1));
  // An empty result means there was no −1 to remove, so a sign rule can decline on it.
  EXPECT_FALSE(strip_minus_one(c.x, c.pool).has_value());
}

// --- the list end to end ----------------------------------------------------------------------

TEST(SimplifyTrig, ContractsAndLogsEachFiring) {
  Ctx c;
  const ExprId e =
      c.add({c.mul({c.n(3), c.sq(c.sin(c.x))}), c.mul({c.n(3), c.sq(c.cos(c.x))}), c.n(2)});
  const DerivedResult r = simplify_trig(e, c.pool);
  EXPECT_EQ(r.value, c.n(5));
  // One step only, because 3 + 2 is folded inside the Pythagorean rule and not by a second one.
  ASSERT_EQ(r.steps.size(), 1u);
  EXPECT_EQ(r.steps[0].rule, "sin_sq_plus_cos_sq");

  const DerivedResult d = simplify_trig(c.mul({c.n(2), c.y, c.sin(c.x), c.cos(c.x)}), c.pool);
  EXPECT_EQ(d.value, c.mul({c.y, c.sin(c.twice(c.x))}));
}

TEST(SimplifyTrig, SignsLeaveNestedArgumentsAndNothingIsFolded) {
  Ctx c;
  // sin(−x)·cos(−x)·2: the signs come out below, then the double angle contracts; the −1 that
  // sin_neg leaves stays a factor (no folding rule in this list).
  const ExprId e = c.mul({c.n(2), c.sin(c.neg(c.x)), c.cos(c.neg(c.x))});
  const DerivedResult r = simplify_trig(e, c.pool);
  // The 2 is consumed by the double angle, so the −1 is the one factor left beside sin(2x).
  EXPECT_EQ(r.value, c.mul({c.n(-1), c.sin(c.twice(c.x))}));
  // 1 + 1 stays a sum.
  const ExprId two_ones = c.add({c.n(1), c.n(1)});
  // Comparing ids shows that the same expression comes back untouched; the numeric folding seen
  // above happens only as part of a rule that fires.
  EXPECT_EQ(simplify_trig(two_ones, c.pool).value, two_ones);
}

}  // namespace
}  // namespace corvenna::simplify
