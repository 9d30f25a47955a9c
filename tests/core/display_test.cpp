// The plain-text printer.
#include "core/kernel/display.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

class DisplayTest : public ::testing::Test {
 protected:
  std::string plain(ExprId id) { return to_plain(id, pool); }

  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId one = pool.integer_i32(1);
  ExprId two = pool.integer_i32(2);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId a = pool.symbol("a", Domain::Real);
  ExprId b = pool.symbol("b", Domain::Real);
  ExprId c = pool.symbol("c", Domain::Real);
};

TEST_F(DisplayTest, AtomsAndArithmetic) {
  EXPECT_EQ(plain(x), "x");
  EXPECT_EQ(plain(pool.integer_i64(-17)), "-17");
  EXPECT_EQ(plain(pool.integer(mpz_class("-123456789012345678901234567890"))),
            "-123456789012345678901234567890");
  EXPECT_EQ(plain(pool.rational_i32(-6, 8)), "-3/4");
  EXPECT_EQ(plain(pool.rational_i32(3, 1)), "3");
  EXPECT_EQ(plain(pool.integer_i32(3)), "3");
  EXPECT_EQ(plain(pool.float_(1.5, 53)), "1.5000000000000000");
  EXPECT_EQ(plain(pool.add({x, one})), "(x + 1)");  // x was created before 1
  EXPECT_EQ(plain(pool.add({pool.integer_i32(7), x})), "(x + 7)");
  EXPECT_EQ(plain(pool.mul({two, x, y})), "(x * 2 * y)");
  EXPECT_EQ(plain(pool.add({})), "()");
  EXPECT_EQ(plain(pool.mul({})), "()");
  EXPECT_EQ(plain(pool.add({x})), "(x)");
}

TEST_F(DisplayTest, PowersAddNoParentheses) {
  EXPECT_EQ(plain(pool.pow(x, pool.rational_i32(1, 2))), "x^1/2");
  EXPECT_EQ(plain(pool.pow(x, pool.integer_i32(-1))), "x^-1");
  EXPECT_EQ(plain(pool.pow(pool.add({x, one}), two)), "(x + 1)^2");
  EXPECT_EQ(plain(pool.pow(pool.pow(x, two), y)), "x^2^y");
}

TEST_F(DisplayTest, FunctionsAndPiecewise) {
  EXPECT_EQ(plain(pool.func("f", {x, y})), "f(x, y)");
  EXPECT_EQ(plain(pool.func("g", {})), "g()");
  const ExprId d = pool.symbol("d", Domain::Real);
  const ExprId v = pool.symbol("v", Domain::Real);
  EXPECT_EQ(plain(pool.piecewise({{c, v}}, d)), "Piecewise((c, v); default=d)");
  EXPECT_EQ(plain(pool.piecewise({{pool.lt(x, pool.integer_i32(0)), v}}, d)),
            "Piecewise(((x < 0), v); default=d)");
  EXPECT_EQ(plain(pool.piecewise({{a, one}, {b, two}}, pool.add({x, y}))),
            "Piecewise((a, 1), (b, 2); default=(x + y))");
  EXPECT_EQ(plain(pool.piecewise({}, d)), "Piecewise(; default=d)");
}

TEST_F(DisplayTest, PredicatesQuantifiersAndTheRest) {
  EXPECT_EQ(plain(pool.pred_and({a, b, c})), "(a ∧ b ∧ c)");
  EXPECT_EQ(plain(pool.pred_or({a, b})), "(a ∨ b)");
  EXPECT_EQ(plain(pool.pred_not(a)), "¬(a)");
  EXPECT_EQ(plain(pool.le(x, y)), "(x ≤ y)");
  const char* texts[] = {"(x < y)", "(x ≤ y)", "(x > y)", "(x ≥ y)", "(x = y)", "(x ≠ y)"};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(plain(pool.predicate(static_cast<PredicateKind>(k), {x, y, one})),
              texts[k]);  // extra args hidden
  EXPECT_EQ(plain(pool.pred_true()), "True");
  EXPECT_EQ(plain(pool.pred_false()), "False");
  const ExprId p = pool.symbol("p", Domain::Real);
  EXPECT_EQ(plain(pool.forall(x, p)), "∀ x . p");
  EXPECT_EQ(plain(pool.exists(x, pool.lt(x, y))), "∃ x . (x < y)");
  EXPECT_EQ(plain(pool.big_o(pool.pow(x, pool.integer_i32(3)))), "O(x^3)");
  const ExprId e = pool.symbol("e", Domain::Real);
  EXPECT_EQ(plain(pool.root_sum(p, x, e)), "RootSum(p, x . e)");
}

// Hand-built predicates with too few arguments still print.
TEST_F(DisplayTest, ShortPredicatesPrintPlaceholders) {
  EXPECT_EQ(plain(pool.predicate(PredicateKind::Lt, {x})), "(x < ?)");
  EXPECT_EQ(plain(pool.predicate(PredicateKind::Eq, {})), "(? = ?)");
  EXPECT_EQ(plain(pool.predicate(PredicateKind::Not, {})), "¬(?)");
}

TEST_F(DisplayTest, SinksAndFormatting) {
  const ExprId e = pool.add({x, one});
  EXPECT_EQ(ExprDisplay(pool, e).to_string(), "(x + 1)");
  EXPECT_EQ(ExprDisplay::display(pool, e), "(x + 1)");
  EXPECT_EQ(fmt::format("[{}]", ExprDisplay{pool, e}), "[(x + 1)]");
  std::ostringstream os;
  os << ExprDisplay{pool, e};
  EXPECT_EQ(os.str(), "(x + 1)");
  std::string out = "e = ";
  ExprDisplay(pool, e).write_to(out);
  EXPECT_EQ(out, "e = (x + 1)");
}

TEST_F(DisplayTest, OutOfRangeStops) {
  try {
    (void)plain(pool.add({x, ExprId(999999)}));
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
}

// Printing walks without recursion: a chain far deeper than the C stack prints.
TEST_F(DisplayTest, DeepExpressionsPrint) {
  constexpr int kDepth = 300000;
  ExprId e = x;
  for (int i = 0; i < kDepth; ++i) e = pool.func("f", {e});
  const std::string t = plain(e);
  EXPECT_EQ(t.size(), 3u * kDepth + 1);
  EXPECT_EQ(t.substr(0, 4), "f(f(");
  ExprId s = x;
  for (int i = 0; i < kDepth; ++i) s = pool.add({s, one});
  const std::string st = plain(pool.big_o(s));
  EXPECT_EQ(st.size(), 6u * kDepth + 4);  // 1 is older than every sum, so it comes first
  EXPECT_EQ(st.substr(0, 12), "O((1 + (1 + ");
  EXPECT_EQ(st.find('x'), 2 + 5u * (kDepth - 1) + 1);  // innermost (x + 1): x is older than 1
}

}  // namespace
}  // namespace corvenna::kernel
