/*
 * Pins the exact Unicode text printed for kernel expressions. Each table row pairs a builder with
 * its expected string; the parameterised test makes a fresh pool, lets the builder intern its
 * expression there, and compares what to_unicode returns. Rows hold functions rather than ids
 * because an id has meaning only in the pool that made it. The tests after the table go below that
 * entry point, to the superscript and fraction helpers, the precedence and sign handed back beside
 * the text, and the size of nest the printer can take.
 */
#include "core/print/unicode.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::print::to_unicode;
using corvenna::print::unicode_superscript;
using corvenna::print::unicode_vulgar_fraction;
using corvenna::print::unicode_wrapped;
using corvenna::print::write_unicode;
using corvenna::print::write_unicode_product;

// An empty argument list the optimiser cannot see through (GCC 12 warns, wrongly, when it moves
// an InlinedVector it knows to be empty).
[[gnu::noinline]] IdVec no_args() { return IdVec(); }

// A pool with the symbols every case uses; Add and Mul are interned directly to fix their order.
struct Ex {
  // Must stay the first member: the symbols below are initialised in declaration order and call
  // into it.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);

  ExprId sym(const char* name) { return pool.symbol(name, Domain::Real); }
  ExprId i(long v) { return pool.integer_i64(v); }
  // The denominator is kept even when it is 1: q(2, 1) prints as "2/1", not "2".
  ExprId q(long n, long d) { return pool.rational_i64(n, d); }
  ExprId add(IdVec a) { return pool.intern(Add{std::move(a)}); }
  ExprId mul(IdVec a) { return pool.intern(Mul{std::move(a)}); }
  ExprId pow(ExprId b, ExprId e) { return pool.pow(b, e); }
  ExprId f(const char* name, IdVec a) { return pool.func(name, std::move(a)); }
};

// `what` only labels a failure; `build` must intern through the Ex it is given, since that pool is
// the one printed from.
struct Case {
  const char* what;
  std::function<ExprId(Ex&)> build;
  const char* unicode;
};

class UnicodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(UnicodeCases, PrintsTheExpectedUnicode) {
  Ex e;
  const ExprId id = GetParam().build(e);
  EXPECT_EQ(to_unicode(e.pool, id), GetParam().unicode) << GetParam().what;
}

const Case kCases[] = {
    // Numbers and sums.
    {"3/4", [](Ex& e) { return e.q(3, 4); }, "¾"},
    {"-1/2", [](Ex& e) { return e.q(-1, 2); }, "-½"},
    {"5/7", [](Ex& e) { return e.q(5, 7); }, "5/7"},
    {"stored 2/1", [](Ex& e) { return e.q(2, 1); }, "2/1"},
    {"x + (-1/2)",
     [](Ex& e) {
       // A negative term gives its sign to the joining operator, so the result is "x - ½" and not
       // "x + -½".
       return e.add({e.x, e.q(-1, 2)});
     },
     "x - ½"},
    {"x - 2y + 3",
     [](Ex& e) {
       // The sign comes out of the product as well: Mul(-2, y) is joined with " - " and then
       // printed as 2·y.
       return e.add({e.x, e.mul({e.i(-2), e.y}), e.i(3)});
     },
     "x - 2·y + 3"},
    {"empty sum", [](Ex& e) { return e.add(no_args()); }, ""},
    // Products.
    {"1/2 x",
     [](Ex& e) {
       return e.mul({e.q(1, 2), e.x});
     },
     "½·x"},
    {"2 x y",
     [](Ex& e) {
       return e.mul({e.i(2), e.x, e.y});
     },
     "2·x·y"},
    {"3/7 x",
     [](Ex& e) {
       return e.mul({e.q(3, 7), e.x});
     },
     "3/7·x"},
    {"2/4 x unreduced",
     [](Ex& e) {
       // Rational factors are multiplied top by top and bottom by bottom without reducing: 1·2
       // over 2·3 gives 2/6, which stays plain text.
       return e.mul({e.q(1, 2), e.q(2, 3), e.x});
     },
     "2/6·x"},
    {"-1 x",
     [](Ex& e) {
       return e.mul({e.i(-1), e.x});
     },
     "-x"},
    {"x y^-1",
     [](Ex& e) {
       // Inside a product a negative integer power moves below the bar with its exponent negated,
       // and an exponent of 1 is still written. A power standing alone keeps the negative
       // superscript, as in x⁻¹.
       return e.mul({e.x, e.pow(e.y, e.i(-1))});
     },
     "x/y¹"},
    {"y^-1 alone", [](Ex& e) { return e.mul({e.pow(e.y, e.i(-1))}); }, "1/y¹"},
    {"x y^-1 z^-2",
     [](Ex& e) {
       // Two factors below the bar put parentheses around both sides, even around a lone x above;
       // with one factor below, both sides stay bare.
       return e.mul({e.x, e.pow(e.y, e.i(-1)), e.pow(e.z, e.i(-2))});
     },
     "(x)/(y¹·z²)"},
    {"(x+1) y",
     [](Ex& e) {
       return e.mul({e.add({e.x, e.i(1)}), e.y});
     },
     "(x + 1)·y"},
    {"x/(x+1)^3",
     [](Ex& e) {
       // The parentheses here belong to the sum as the base of a power, not to the fraction.
       return e.mul({e.x, e.pow(e.add({e.x, e.i(1)}), e.i(-3))});
     },
     "x/(x + 1)³"},
    {"empty product", [](Ex& e) { return e.mul(no_args()); }, "1"},
    // Powers.
    {"x^-1", [](Ex& e) { return e.pow(e.x, e.i(-1)); }, "x⁻¹"},
    {"x^1", [](Ex& e) { return e.pow(e.x, e.i(1)); }, "x"},
    {"x^0", [](Ex& e) { return e.pow(e.x, e.i(0)); }, "x⁰"},
    {"x^10", [](Ex& e) { return e.pow(e.x, e.i(10)); }, "x¹⁰"},
    {"x^(1/2)", [](Ex& e) { return e.pow(e.x, e.q(1, 2)); }, "√x"},
    {"(x+1)^(1/2)",
     [](Ex& e) {
       // The root sign has no bar over its operand, so without parentheses this would read as √x
       // plus 1.
       return e.pow(e.add({e.x, e.i(1)}), e.q(1, 2));
     },
     "√(x + 1)"},
    {"(x^2)^(1/2)", [](Ex& e) { return e.pow(e.pow(e.x, e.i(2)), e.q(1, 2)); }, "√(x²)"},
    {"x^(1/3)", [](Ex& e) { return e.pow(e.x, e.q(1, 3)); }, "∛x"},
    {"x^(1/4)", [](Ex& e) { return e.pow(e.x, e.q(1, 4)); }, "∜x"},
    {"x^(1/5)", [](Ex& e) { return e.pow(e.x, e.q(1, 5)); }, "⁵√x"},
    {"x^(1/1)", [](Ex& e) { return e.pow(e.x, e.q(1, 1)); }, "¹√x"},
    {"x^(2/3)", [](Ex& e) { return e.pow(e.x, e.q(2, 3)); }, "x^(⅔)"},
    {"x^y", [](Ex& e) { return e.pow(e.x, e.y); }, "x^(y)"},
    {"x^(n+1)",
     [](Ex& e) {
       // An exponent that is not an integer or a unit fraction is written with a caret and
       // parentheses.
       return e.pow(e.x, e.add({e.sym("n"), e.i(1)}));
     },
     "x^(n + 1)"},
    {"(x^2)^3", [](Ex& e) { return e.pow(e.pow(e.x, e.i(2)), e.i(3)); }, "x²³"},
    {"(x+1)^2",
     [](Ex& e) {
       return e.pow(e.add({e.x, e.i(1)}), e.i(2));
     },
     "(x + 1)²"},
    {"(-3)^2", [](Ex& e) { return e.pow(e.i(-3), e.i(2)); }, "-3²"},
    // Functions.
    {"exp(2)", [](Ex& e) { return e.f("exp", {e.i(2)}); }, "e²"},
    {"exp(-1)", [](Ex& e) { return e.f("exp", {e.i(-1)}); }, "e⁻¹"},
    {"exp(-1 * 12)",
     [](Ex& e) {
       // The integer factors are folded into one exponent, -1·12 = -12, so superscripts can be
       // used instead of the e^( ) form.
       return e.f("exp", {e.mul({e.i(-1), e.i(12)})});
     },
     "e⁻¹²"},
    {"exp(x)", [](Ex& e) { return e.f("exp", {e.x}); }, "e^(x)"},
    {"exp(1/2)", [](Ex& e) { return e.f("exp", {e.q(1, 2)}); }, "e^(½)"},
    {"sqrt(x+1)",
     [](Ex& e) {
       // The function sqrt prints the same text as a power of 1/2.
       return e.f("sqrt", {e.add({e.x, e.i(1)})});
     },
     "√(x + 1)"},
    {"sqrt(x)", [](Ex& e) { return e.f("sqrt", {e.x}); }, "√x"},
    {"abs(x)", [](Ex& e) { return e.f("abs", {e.x}); }, "|x|"},
    {"floor(x)", [](Ex& e) { return e.f("floor", {e.x}); }, "⌊x⌋"},
    {"ceil(x)", [](Ex& e) { return e.f("ceil", {e.x}); }, "⌈x⌉"},
    {"log(x)", [](Ex& e) { return e.f("log", {e.x}); }, "ln(x)"},
    {"gamma(x)", [](Ex& e) { return e.f("gamma", {e.x}); }, "Γ(x)"},
    {"atan(x)", [](Ex& e) { return e.f("atan", {e.x}); }, "arctan(x)"},
    {"sin(x)", [](Ex& e) { return e.f("sin", {e.x}); }, "sin(x)"},
    {"EllipticK(m)", [](Ex& e) { return e.f("EllipticK", {e.sym("m")}); }, "EllipticK(m)"},
    {"f(x, y)",
     [](Ex& e) {
       return e.f("f", {e.x, e.y});
     },
     "f(x, y)"},
    // Symbols: the table, otherwise unchanged (no subscripts).
    {"alpha", [](Ex& e) { return e.sym("alpha"); }, "α"},
    {"Omega", [](Ex& e) { return e.sym("Omega"); }, "Ω"},
    {"oo", [](Ex& e) { return e.sym("oo"); }, "∞"},
    {"x_1", [](Ex& e) { return e.sym("x_1"); }, "x_1"},
    {"x12", [](Ex& e) { return e.sym("x12"); }, "x12"},
    // Piecewise over several lines, predicates, quantifiers.
    {"piecewise",
     [](Ex& e) {
       // The brace stands on the first line only; the default value comes last, marked
       // "otherwise".
       return e.pool.piecewise({{e.pool.gt(e.x, e.i(0)), e.x}}, e.i(0));
     },
     "{ x  if x > 0\n  0  otherwise"},
    {"two branches",
     [](Ex& e) {
       return e.pool.piecewise(
           {{e.pool.lt(e.x, e.i(0)), e.i(-1)}, {e.pool.gt(e.x, e.i(0)), e.i(1)}}, e.i(0));
     },
     "{ -1  if x < 0\n  1  if x > 0\n  0  otherwise"},
    {"x <= 1", [](Ex& e) { return e.pool.le(e.x, e.i(1)); }, "x ≤ 1"},
    {"a and b or c",
     [](Ex& e) {
       // And binds tighter than Or, so the nested And needs no parentheses.
       return e.pool.pred_or({e.pool.pred_and({e.sym("a"), e.sym("b")}), e.sym("c")});
     },
     "a ∧ b ∨ c"},
    {"Not(p)", [](Ex& e) { return e.pool.pred_not(e.sym("p")); }, "¬p"},
    {"True", [](Ex& e) { return e.pool.pred_true(); }, "⊤"},
    {"False", [](Ex& e) { return e.pool.pred_false(); }, "⊥"},
    {"Forall(x, p)", [](Ex& e) { return e.pool.forall(e.x, e.sym("p")); }, "∀x.p"},
    {"Exists(x, p)", [](Ex& e) { return e.pool.exists(e.x, e.sym("p")); }, "∃x.p"},
    {"O(x)", [](Ex& e) { return e.pool.big_o(e.x); }, "O(x)"},
    {"RootSum", [](Ex& e) { return e.pool.root_sum(e.sym("p"), e.x, e.sym("q")); }, "∑_{x:p=0} q"},
};

// Cases are numbered by their position in the table, so a row inserted in the middle renumbers the
// ones after it.
INSTANTIATE_TEST_SUITE_P(Table, UnicodeCases, ::testing::ValuesIn(kCases));

TEST(Unicode, SuperscriptMap) {
  EXPECT_EQ(unicode_superscript("-12"), "⁻¹²");
  EXPECT_EQ(unicode_superscript("+0123456789"), "⁺⁰¹²³⁴⁵⁶⁷⁸⁹");
  // Empty input yields an empty string, which differs from the missing value returned below when a
  // character has no mapping.
  EXPECT_EQ(unicode_superscript(""), "");
  EXPECT_FALSE(unicode_superscript("1.5").has_value());
  EXPECT_FALSE(unicode_superscript("2/3").has_value());
  EXPECT_FALSE(unicode_superscript("n").has_value());
}

TEST(Unicode, VulgarFractions) {
  struct Pair {
    long n, d;
    const char* text;
  };
  // Only the first entry names Pair, because the list's element type is deduced from it and bare
  // braces offer nothing to deduce. The last four pairs have no single glyph: 2/4 is looked up as
  // given, not reduced to ½.
  for (const Pair& p :
       {Pair{1, 2, "½"}, {1, 3, "⅓"},   {2, 3, "⅔"},   {1, 4, "¼"},  {3, 4, "¾"}, {1, 5, "⅕"},
        {2, 5, "⅖"},     {3, 5, "⅗"},   {4, 5, "⅘"},   {1, 6, "⅙"},  {5, 6, "⅚"}, {1, 7, "⅐"},
        {1, 8, "⅛"},     {3, 8, "⅜"},   {5, 8, "⅝"},   {7, 8, "⅞"},  {1, 9, "⅑"}, {1, 10, "⅒"},
        {2, 4, "2/4"},   {2, 6, "2/6"}, {5, 7, "5/7"}, {0, 1, "0/1"}}) {
    EXPECT_EQ(unicode_vulgar_fraction(p.n, p.d), p.text);
  }
  // A denominator too large for 64 bits must keep all its digits.
  const mpz_class big("123456789012345678901234567890");
  EXPECT_EQ(unicode_vulgar_fraction(1, big), "1/123456789012345678901234567890");
}

TEST(Unicode, PrecedenceWrappingAndProductSign) {
  Ex e;
  const ExprId sum = e.add({e.x, e.i(1)});
  EXPECT_EQ(write_unicode(e.pool, sum).prec, 10);
  EXPECT_EQ(write_unicode(e.pool, e.pow(e.x, e.i(1))).prec, 30);  // printed "x", still a power
  // Parentheses appear when the text's precedence is below the one asked for: the sum has 10,
  // under 20, while a bare symbol passes.
  EXPECT_EQ(unicode_wrapped(e.pool, sum, 20), "(x + 1)");
  EXPECT_EQ(unicode_wrapped(e.pool, e.x, 20), "x");
  const IdVec factors{e.q(-3, 4), e.x, e.pow(e.y, e.i(-2))};
  // The sign is returned apart from the text, so -3/4 leaves ¾ in the string and -1 in `sign`.
  const auto st = write_unicode_product(e.pool, factors);
  EXPECT_EQ(st.sign, -1);
  EXPECT_EQ(st.text, "¾·x/y²");
}

TEST(Unicode, DeepExpressionsDoNotExhaustTheStack) {
  Ex e;
  constexpr int kDepth = 200000;
  ExprId nest = e.x;
  // Each turn adds two nodes, the product and the exp around it, so the tree ends about 400,000
  // levels deep.
  for (int k = 0; k < kDepth; ++k) nest = e.f("exp", {e.mul({e.i(2), nest})});
  const std::string t = to_unicode(e.pool, nest);
  // The 14 counts bytes: two levels of "e^(2·" at six each, as the dot takes two, then "e^".
  EXPECT_EQ(t.substr(0, 14), "e^(2·e^(2·e^");
  EXPECT_EQ(t.size(), 7u * kDepth + 1);  // "e^(" "2" "·" (two bytes) per level, "x", ")" per level
}

}  // namespace
