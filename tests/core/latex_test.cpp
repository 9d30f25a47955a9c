/*
 * Checks the exact LaTeX text printed for expression nodes. Most cases are rows of one table: each
 * builds a node in a fresh pool and gives the string expected, and a single parameterised test
 * compares it with to_latex. The later tests look at the pieces beneath: the precedence
 * write_latex reports, which latex_wrapped compares with a minimum to decide on brackets, and the
 * sign that write_latex_product keeps apart from its text. The rest cover coefficients past 64
 * bits, the symbol name lookup, shared nodes, very deep nesting and an id the pool never handed
 * out.
 */
#include "core/print/latex.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"
#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::print::latex_symbol_name;
using corvenna::print::latex_wrapped;
using corvenna::print::to_latex;
using corvenna::print::write_latex;
using corvenna::print::write_latex_product;

// An empty argument list the optimiser cannot see through (GCC 12 warns, wrongly, when it moves
// an InlinedVector it knows to be empty).
[[gnu::noinline]] IdVec no_args() { return IdVec(); }

// A pool with the symbols every case uses and short builders. Add and Mul nodes are interned
// directly so that each case fixes the stored order of its arguments.
struct Ex {
  // Must come before x, y and z, whose initialisers intern into it.
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId z = pool.symbol("z", Domain::Real);

  ExprId sym(const char* name) { return pool.symbol(name, Domain::Real); }
  ExprId i(long v) { return pool.integer_i64(v); }
  // The pair is reduced, but the node stays a Rational even over 1: q(6, 3) is stored as 2/1 and
  // prints as a fraction, not as the integer 2.
  ExprId q(long n, long d) { return pool.rational_i64(n, d); }
  // The precision of 53 bits is why 2.5 prints with 17 significant digits.
  ExprId fl(double v) { return pool.float_(v, 53); }
  ExprId add(IdVec a) { return pool.intern(Add{std::move(a)}); }
  ExprId mul(IdVec a) { return pool.intern(Mul{std::move(a)}); }
  ExprId pow(ExprId b, ExprId e) { return pool.pow(b, e); }
  ExprId f(const char* name, IdVec a) { return pool.func(name, std::move(a)); }
};

// One table row. The `what` text only labels a failure; it takes no part in the comparison.
struct Case {
  const char* what;
  // Takes the test's own Ex because an id means something only in the pool that made it, and that
  // pool does not exist yet when the table is set up.
  std::function<ExprId(Ex&)> build;
  const char* latex;
};

class LatexCases : public ::testing::TestWithParam<Case> {};

// Each row gets a new Ex, so no row can depend on nodes interned by another.
TEST_P(LatexCases, PrintsTheExpectedLatex) {
  Ex e;
  const ExprId id = GetParam().build(e);
  EXPECT_EQ(to_latex(e.pool, id), GetParam().latex) << GetParam().what;
}

const Case kCases[] = {
    // Sums: stored order, signs taken out of numbers and products.
    {"x + 2y - 3",
     [](Ex& e) {
       // The minus of -3 becomes the separator " - " and the magnitude 3 is printed after it. The
       // coefficient 2 is joined to y by a space alone.
       return e.add({e.x, e.mul({e.i(2), e.y}), e.i(-3)});
     },
     "x + 2 y - 3"},
    {"-x + y",
     [](Ex& e) {
       // In the first term the sign is written without spaces, and a coefficient of -1 leaves only
       // that sign.
       return e.add({e.mul({e.i(-1), e.x}), e.y});
     },
     "-x + y"},
    {"x + (-1/2)",
     [](Ex& e) {
       return e.add({e.x, e.q(-1, 2)});
     },
     "x - \\frac{1}{2}"},
    {"x + (-2.5)",
     [](Ex& e) {
       // A float keeps its minus in its own text, so the separator stays " + ", unlike for the
       // integer and rational terms above.
       return e.add({e.x, e.fl(-2.5)});
     },
     "x + -2.5000000000000000"},
    {"empty sum", [](Ex& e) { return e.add(no_args()); }, ""},
    // Numbers.
    {"3/4", [](Ex& e) { return e.q(3, 4); }, "\\frac{3}{4}"},
    {"-3/4", [](Ex& e) { return e.q(-3, 4); }, "-\\frac{3}{4}"},
    {"stored 2/1", [](Ex& e) { return e.q(6, 3); }, "\\frac{2}{1}"},
    {"-7", [](Ex& e) { return e.i(-7); }, "-7"},
    // Products.
    {"x y^-1",
     [](Ex& e) {
       return e.mul({e.x, e.pow(e.y, e.i(-1))});
     },
     "\\frac{x}{y}"},
    {"2 x y^-2",
     [](Ex& e) {
       // The power moves below the bar with its exponent negated, from -2 to 2. Base and exponent
       // are both braced there, whereas a power left in the numerator prints as plain x^2.
       return e.mul({e.i(2), e.x, e.pow(e.y, e.i(-2))});
     },
     "\\frac{2 x}{{y}^{2}}"},
    {"y^-1 alone", [](Ex& e) { return e.mul({e.pow(e.y, e.i(-1))}); }, "\\frac{1}{y}"},
    {"3/4 x",
     [](Ex& e) {
       return e.mul({e.q(3, 4), e.x});
     },
     "\\frac{3}{4} x"},
    {"3/4 x y^-1",
     [](Ex& e) {
       // The rational coefficient is not merged into the outer fraction: 3/4 stays a \frac of its
       // own in the numerator and only y goes below.
       return e.mul({e.q(3, 4), e.x, e.pow(e.y, e.i(-1))});
     },
     "\\frac{\\frac{3}{4} x}{y}"},
    {"-1 x",
     [](Ex& e) {
       return e.mul({e.i(-1), e.x});
     },
     "-x"},
    {"1/2 2/3 x unreduced",
     [](Ex& e) {
       // Numerators and denominators are multiplied separately and not reduced: 1*2 = 2 over 2*3 =
       // 6, so the text is 2/6 rather than 1/3.
       return e.mul({e.q(1, 2), e.q(2, 3), e.x});
     },
     "\\frac{2}{6} x"},
    {"(x+1) y",
     [](Ex& e) {
       // A sum binds less tightly than a product (10 against 20), so it needs brackets as a
       // factor.
       return e.mul({e.add({e.x, e.i(1)}), e.y});
     },
     "\\left(x + 1\\right) y"},
    {"x^2 y",
     [](Ex& e) {
       return e.mul({e.pow(e.x, e.i(2)), e.y});
     },
     "x^2 y"},
    {"x^(-1/2) stays above", [](Ex& e) { return e.mul({e.pow(e.x, e.q(-1, 2))}); },
     "x^{-\\frac{1}{2}}"},
    {"(x y)^-2 below",
     [](Ex& e) {
       // The integer exponent -2 sends the whole power below the bar; the fractional -1/2 in the
       // row above does not. The product base keeps its brackets inside the braces.
       return e.mul({e.z, e.pow(e.mul({e.x, e.y}), e.i(-2))});
     },
     "\\frac{z}{{\\left(x y\\right)}^{2}}"},
    {"empty product", [](Ex& e) { return e.mul(no_args()); }, "1"},
    // Powers.
    {"x^(1/2)", [](Ex& e) { return e.pow(e.x, e.q(1, 2)); }, "\\sqrt{x}"},
    {"(x+1)^(1/2)",
     [](Ex& e) {
       // The power form brackets a compound base even under the root sign. The function sqrt,
       // further down, prints its argument bare.
       return e.pow(e.add({e.x, e.i(1)}), e.q(1, 2));
     },
     "\\sqrt{\\left(x + 1\\right)}"},
    {"x^(1/3)", [](Ex& e) { return e.pow(e.x, e.q(1, 3)); }, "\\sqrt[3]{x}"},
    {"x^-1", [](Ex& e) { return e.pow(e.x, e.i(-1)); }, "\\frac{1}{x}"},
    {"(x^2)^(1/2)", [](Ex& e) { return e.pow(e.pow(e.x, e.i(2)), e.q(1, 2)); },
     "\\sqrt{\\left(x^2\\right)}"},
    {"x^(2/3)", [](Ex& e) { return e.pow(e.x, e.q(2, 3)); }, "x^{\\frac{2}{3}}"},
    {"(x+1)^2",
     [](Ex& e) {
       // An exponent of one character goes unbraced. The longer 10 and -2 below need braces,
       // because LaTeX would otherwise raise only their first character.
       return e.pow(e.add({e.x, e.i(1)}), e.i(2));
     },
     "\\left(x + 1\\right)^2"},
    {"(-3)^x", [](Ex& e) { return e.pow(e.i(-3), e.x); }, "-3^x"},
    {"x^10", [](Ex& e) { return e.pow(e.x, e.i(10)); }, "x^{10}"},
    {"x^-2", [](Ex& e) { return e.pow(e.x, e.i(-2)); }, "x^{-2}"},
    {"x^alpha", [](Ex& e) { return e.pow(e.x, e.sym("alpha")); }, "x^{\\alpha}"},
    {"x^(1/1) is no root", [](Ex& e) { return e.pow(e.x, e.q(3, 3)); }, "x^{\\frac{1}{1}}"},
    // Symbols.
    {"alpha", [](Ex& e) { return e.sym("alpha"); }, "\\alpha"},
    {"Omega", [](Ex& e) { return e.sym("Omega"); }, "\\Omega"},
    {"x_1", [](Ex& e) { return e.sym("x_1"); }, "{x}_{1}"},
    {"alpha_max", [](Ex& e) { return e.sym("alpha_max"); }, "{\\alpha}_{max}"},
    {"a_b_c", [](Ex& e) { return e.sym("a_b_c"); }, "{a}_{b_c}"},
    {"_x", [](Ex& e) { return e.sym("_x"); }, "{}_{x}"},
    {"x12", [](Ex& e) { return e.sym("x12"); }, "{x}_{12}"},
    {"theta2", [](Ex& e) { return e.sym("theta2"); }, "{\\theta}_{2}"},
    {"x1y", [](Ex& e) { return e.sym("x1y"); }, "x1y"},
    {"2x", [](Ex& e) { return e.sym("2x"); }, "2x"},
    {"lamda", [](Ex& e) { return e.sym("lamda"); }, "\\lambda"},
    {"omicron", [](Ex& e) { return e.sym("omicron"); }, "omicron"},
    {"oo", [](Ex& e) { return e.sym("oo"); }, "\\infty"},
    {"pool infinity", [](Ex& e) { return e.pool.pos_infinity(); }, "∞"},
    // Functions.
    {"exp(x)", [](Ex& e) { return e.f("exp", {e.x}); }, "e^x"},
    {"exp(x+1)",
     [](Ex& e) {
       // The braces already group the exponent, so the sum needs no brackets; a single character,
       // as in e^x, needs neither.
       return e.f("exp", {e.add({e.x, e.i(1)})});
     },
     "e^{x + 1}"},
    {"log(x)", [](Ex& e) { return e.f("log", {e.x}); }, "\\ln\\!\\left(x\\right)"},
    {"atan2(y, x)",
     [](Ex& e) {
       // Arguments print in stored order, y before x, since swapping them would change the
       // function's value.
       return e.f("atan2", {e.y, e.x});
     },
     "\\operatorname{atan2}\\!\\left(y, x\\right)"},
    {"sin(x)", [](Ex& e) { return e.f("sin", {e.x}); }, "\\sin\\!\\left(x\\right)"},
    {"asin(x)", [](Ex& e) { return e.f("asin", {e.x}); }, "\\arcsin\\!\\left(x\\right)"},
    {"gamma(x)", [](Ex& e) { return e.f("gamma", {e.x}); }, "\\Gamma\\!\\left(x\\right)"},
    {"erf(x)", [](Ex& e) { return e.f("erf", {e.x}); }, "\\operatorname{erf}\\!\\left(x\\right)"},
    {"f(x, y)",
     [](Ex& e) {
       return e.f("f", {e.x, e.y});
     },
     "\\operatorname{f}\\!\\left(x, y\\right)"},
    {"f()", [](Ex& e) { return e.f("f", no_args()); }, "\\operatorname{f}\\!\\left(\\right)"},
    {"abs(x)", [](Ex& e) { return e.f("abs", {e.x}); }, "\\left|x\\right|"},
    {"sqrt(x+1)",
     [](Ex& e) {
       return e.f("sqrt", {e.add({e.x, e.i(1)})});
     },
     "\\sqrt{x + 1}"},
    {"ceil(x)", [](Ex& e) { return e.f("ceil", {e.x}); }, "\\lceil x \\rceil"},
    {"floor(x)", [](Ex& e) { return e.f("floor", {e.x}); }, "\\lfloor x \\rfloor"},
    {"EllipticK(m)", [](Ex& e) { return e.f("EllipticK", {e.sym("m")}); }, "K\\!\\left(m\\right)"},
    {"EllipticE(m)", [](Ex& e) { return e.f("EllipticE", {e.sym("m")}); }, "E\\!\\left(m\\right)"},
    {"EllipticE(phi, m)",
     [](Ex& e) {
       // The number of arguments picks the form: one gives E(m), two give the form with a bar. A
       // count with no form of its own, such as EllipticF with one argument, falls back to
       // \operatorname.
       return e.f("EllipticE", {e.sym("phi"), e.sym("m")});
     },
     "E\\!\\left(\\phi\\,\\middle|\\,m\\right)"},
    {"EllipticF(phi, m)",
     [](Ex& e) {
       return e.f("EllipticF", {e.sym("phi"), e.sym("m")});
     },
     "F\\!\\left(\\phi\\,\\middle|\\,m\\right)"},
    {"EllipticPi(n, phi, m)",
     [](Ex& e) {
       // The first argument is set off by a semicolon and the last by the bar, so all three
       // positions matter.
       return e.f("EllipticPi", {e.sym("n"), e.sym("phi"), e.sym("m")});
     },
     "\\Pi\\!\\left(n;\\phi\\,\\middle|\\,m\\right)"},
    {"EllipticF(phi) falls back", [](Ex& e) { return e.f("EllipticF", {e.sym("phi")}); },
     "\\operatorname{EllipticF}\\!\\left(\\phi\\right)"},
    {"abs() falls back", [](Ex& e) { return e.f("abs", no_args()); },
     "\\operatorname{abs}\\!\\left(\\right)"},
    // Piecewise, predicates, quantifiers, order terms, root sums.
    {"piecewise",
     [](Ex& e) {
       // A branch is given as condition then value, but is printed value first. The default
       // becomes the "otherwise" line.
       return e.pool.piecewise({{e.pool.gt(e.x, e.i(0)), e.x}}, e.i(0));
     },
     "\\begin{cases} x & \\text{if } x > 0 \\\\ 0 & \\text{otherwise} \\end{cases}"},
    {"And(Or(a, b), c)",
     [](Ex& e) {
       return e.pool.pred_and({e.pool.pred_or({e.sym("a"), e.sym("b")}), e.sym("c")});
     },
     "a \\lor b \\land c"},
    {"x <= 1", [](Ex& e) { return e.pool.le(e.x, e.i(1)); }, "x \\le 1"},
    {"x != y", [](Ex& e) { return e.pool.pred_ne(e.x, e.y); }, "x \\ne y"},
    {"Not(p)", [](Ex& e) { return e.pool.pred_not(e.sym("p")); }, "\\lnot p"},
    {"True", [](Ex& e) { return e.pool.pred_true(); }, "\\top"},
    {"False", [](Ex& e) { return e.pool.pred_false(); }, "\\bot"},
    {"Forall", [](Ex& e) { return e.pool.forall(e.x, e.sym("p")); }, "\\forall x \\, . \\, p"},
    {"Exists", [](Ex& e) { return e.pool.exists(e.x, e.sym("p")); }, "\\exists x \\, . \\, p"},
    {"O(x^3)", [](Ex& e) { return e.pool.big_o(e.pow(e.x, e.i(3))); },
     "\\mathcal{O}\\!\\left(x^3\\right)"},
    {"RootSum", [](Ex& e) { return e.pool.root_sum(e.sym("p"), e.x, e.sym("q")); },
     "\\sum_{x \\, : \\, p = 0} q"},
    // A base that already carries a superscript is braced: x^2^3 would not compile.
    {"(x^2)^3 compiles", [](Ex& e) { return e.pow(e.pow(e.x, e.i(2)), e.i(3)); }, "{x^2}^3"},
    {"exp(x)^2 compiles", [](Ex& e) { return e.pow(e.f("exp", {e.x}), e.i(2)); }, "{e^x}^2"},
    {"(sum over roots of x^2)^2 compiles",
     [](Ex& e) { return e.pow(e.pool.root_sum(e.sym("p"), e.x, e.pow(e.x, e.i(2))), e.i(2)); },
     "{\\sum_{x \\, : \\, p = 0} x^2}^2"},
    {"x^(y^2) needs nothing", [](Ex& e) { return e.pow(e.x, e.pow(e.y, e.i(2))); }, "x^{y^2}"},
    {"(x_1)^2 keeps its subscript", [](Ex& e) { return e.pow(e.sym("x_1"), e.i(2)); }, "{x}_{1}^2"},
};

// Test names end in the row's index, so inserting a row renumbers those after it; a filter on one
// index may then select another case.
INSTANTIATE_TEST_SUITE_P(Table, LatexCases, ::testing::ValuesIn(kCases));

// Fixes the scale callers compare against: 10 for sums and comparisons, 20 for products, 30 for
// powers, 100 for atoms.
TEST(Latex, PrecedenceAndWrapping) {
  Ex e;
  const ExprId sum = e.add({e.x, e.i(1)});
  const ExprId prod = e.mul({e.i(-1), e.x});
  EXPECT_EQ(write_latex(e.pool, sum).prec, 10);
  EXPECT_EQ(write_latex(e.pool, prod).prec, 20);  // also when the text begins with "-"
  EXPECT_EQ(write_latex(e.pool, e.pow(e.x, e.q(1, 2))).prec, 30);
  EXPECT_EQ(write_latex(e.pool, e.i(-3)).prec, 100);  // a negative number is an atom
  EXPECT_EQ(write_latex(e.pool, e.pool.lt(e.x, e.y)).prec, 10);
  // Brackets appear only when the node's precedence is below the minimum asked for: a sum (10)
  // gets them at 20 but not at 10, and a product (20) gets them at 21.
  EXPECT_EQ(latex_wrapped(e.pool, sum, 20), "\\left(x + 1\\right)");
  EXPECT_EQ(latex_wrapped(e.pool, sum, 10), "x + 1");
  EXPECT_EQ(latex_wrapped(e.pool, prod, 21), "\\left(-x\\right)");
}

// The sign is returned apart from the text, so the text must show the magnitude only: -2 gives
// sign -1 and a numerator that starts with 2.
TEST(Latex, ProductWriterGivesSignAndMagnitude) {
  Ex e;
  const IdVec factors{e.i(-2), e.x, e.pow(e.y, e.i(-2))};
  const auto st = write_latex_product(e.pool, factors);
  EXPECT_EQ(st.sign, -1);
  EXPECT_EQ(st.text, "\\frac{2 x}{{y}^{2}}");
  // The signs multiply out, and -2 * -1/3 leaves 2/3 with sign 1.
  const IdVec two_negatives{e.i(-2), e.q(-1, 3)};
  const auto pos = write_latex_product(e.pool, two_negatives);
  EXPECT_EQ(pos.sign, 1);
  EXPECT_EQ(pos.text, "\\frac{2}{3}");
  const IdVec zero{e.i(0), e.x};
  EXPECT_EQ(write_latex_product(e.pool, zero).sign, 1);  // zero counts as positive
}

// The coefficient fold switches to big integers when a product of factors leaves 64 bits.
TEST(Latex, CoefficientBeyondSixtyFourBits) {
  // 2^40 * 2^40 = 2^80 overflows in the numerator.
  Ex e;
  const ExprId p40 = e.pool.integer(mpz_class(1) << 40);
  EXPECT_EQ(to_latex(e.pool, e.mul({p40, p40, e.x})), "1208925819614629174706176 x");
  // -2^62 * 4 = -2^64 leaves the range on the negative side, with a denominator of 3 carried along
  // and the sign placed before the fraction.
  const ExprId m62 = e.pool.integer(-(mpz_class(1) << 62));
  EXPECT_EQ(to_latex(e.pool, e.mul({m62, e.i(4), e.q(1, 3), e.x})),
            "-\\frac{18446744073709551616}{3} x");
  // Here only the denominator overflows: 1/2^40 squared is 1/2^80.
  const ExprId q = e.pool.rational(1, mpz_class(1) << 40);
  EXPECT_EQ(to_latex(e.pool, e.mul({q, q})), "\\frac{1}{1208925819614629174706176}");
  // No product is involved: the sum itself has to take the sign out of a number wider than 64
  // bits.
  EXPECT_EQ(to_latex(e.pool, e.add({e.x, e.pool.integer(-(mpz_class(1) << 70))})),
            "x - 1180591620717411303424");
}

// The lookup is case sensitive and reports an unknown name as no value. Aliases count only as
// spelled: the table above accepts "lamda", while "Lamda" is not found.
TEST(Latex, SymbolNameTable) {
  EXPECT_EQ(latex_symbol_name("beta"), "\\beta");
  EXPECT_EQ(latex_symbol_name("Upsilon"), "\\Upsilon");
  EXPECT_EQ(latex_symbol_name("inf"), "\\infty");
  EXPECT_FALSE(latex_symbol_name("ALPHA").has_value());
  EXPECT_FALSE(latex_symbol_name("omicron").has_value());
  EXPECT_FALSE(latex_symbol_name("Lamda").has_value());
}

// Three doublings make 2^3 = 8 copies of x out of three Add nodes, so a printer that skipped nodes
// already visited would lose text. Nested sums flatten without inner brackets, and t^-1 goes below
// the bar with no exponent left.
TEST(Latex, SharedNodeIsPrintedAtEveryOccurrence) {
  Ex e;
  ExprId t = e.x;
  for (int k = 0; k < 3; ++k) t = e.add({t, t});
  EXPECT_EQ(to_latex(e.pool, e.mul({t, e.pow(t, e.i(-1))})),
            "\\frac{\\left(x + x + x + x + x + x + x + x\\right)}{\\left(x + x + x + x + x + x + x "
            "+ x\\right)}");
}

// Both chains nest 200000 levels, so a walk that used call stack for each level would risk
// overflowing it.
TEST(Latex, DeepExpressionsDoNotExhaustTheStack) {
  Ex e;
  constexpr int kDepth = 200000;
  ExprId tower = e.x;
  ExprId sum = e.x;
  for (int k = 0; k < kDepth; ++k) {
    tower = e.pow(e.y, tower);
    sum = e.add({e.x, sum});
  }
  const std::string t = to_latex(e.pool, tower);
  // The innermost y^x takes 3 characters and each of the other kDepth - 1 levels adds 4, which
  // gives 4 * kDepth - 1.
  EXPECT_EQ(t.size(), 4u * kDepth - 1);  // "y^{" ... "y^x" ... "}"
  EXPECT_EQ(t.substr(0, 8), "y^{y^{y^");
  // There are kDepth + 1 copies of x and kDepth separators of 3 characters, together 4 * kDepth +
  // 1.
  EXPECT_EQ(to_latex(e.pool, sum).size(), 4u * kDepth + 1);  // "x + x + ... + x"
}

// Ids are dense from 0, so len() is the first value outside the pool and tests the bound exactly.
TEST(Latex, IdOutsidePoolStops) {
  Ex e;
  EXPECT_THROW((void)to_latex(e.pool, ExprId(static_cast<std::uint32_t>(e.pool.len()))),
               corvenna::FatalError);
}

}  // namespace
