/*
 * Checks the infix parser by turning text into expressions in an ExprPool and comparing ids with
 * expressions built by hand in the same pool. Equal structure gives equal ids there, so one id
 * comparison checks a whole tree. A name map goes into each parse, supplies known names and gains
 * the new ones. Failing input is checked through the error's text, kind and span, the tokenizer
 * also on its own, and very deep input guards against stack exhaustion.
 */
#include "core/parse/parse.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::parse::InfixParseKind;
using corvenna::parse::NameMap;
using corvenna::parse::parse_expr;
using corvenna::parse::tokenize;
using corvenna::parse::TokenKind;

// The pool and the name map are shared by all parses within one test, so ids from separate calls
// can be compared and names added by one parse are seen by the next.
class Parse : public ::testing::Test {
 protected:
  // A failed parse records a non-fatal failure with the parser's message and yields a default
  // ExprId, so the test carries on to its later checks.
  ExprId ok(std::string_view text) {
    auto r = parse_expr(text, pool, names);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().display());
    return r.value_or(ExprId());
  }
  ExprId sym(const char* name) { return pool.symbol(name, Domain::Real); }
  ExprId i(long v) { return pool.integer_i64(v); }
  // Negation is a product with the literal -1, the form the parser is expected to build for unary
  // and binary minus.
  ExprId neg(ExprId a) { return pool.mul({i(-1), a}); }

  ExprPool pool;
  NameMap names;
};

TEST_F(Parse, SumInternsSymbolAndExtendsTheMap) {
  const ExprId e = ok("x + 1");
  // ASSERT ends the test here if the parse did not add the name, because the lookup below needs
  // the entry.
  ASSERT_TRUE(names.contains("x"));
  const ExprId x = names.at("x");
  EXPECT_EQ(e, pool.add({x, i(1)}));
  EXPECT_EQ(pool.node(x).as<Symbol>()->domain, Domain::Real);
  EXPECT_EQ(ok("x"), x);
}

// A name found in the map is replaced by its expression, so t^2 becomes sin(u)^2 and no symbol t
// appears in the result.
TEST_F(Parse, NameMapEntriesStandForTheirExpressions) {
  const ExprId u = sym("u");
  const ExprId sin_u = pool.func("sin", {u});
  names.emplace("t", sin_u);
  EXPECT_EQ(ok("t^2"), pool.pow(sin_u, i(2)));
}

TEST_F(Parse, OperatorsAndPrecedence) {
  const ExprId a = sym("a"), b = sym("b"), c = sym("c"), x = sym("x"), y = sym("y");
  for (const char* n : {"a", "b", "c", "x", "y"}) names.emplace(n, sym(n));
  EXPECT_EQ(ok("2*x"), ok("x*2"));
  EXPECT_EQ(ok("a - b"), pool.add({a, neg(b)}));
  // Division has no node of its own: x/y is x times y to the power -1.
  EXPECT_EQ(ok("x/y"), pool.mul({x, pool.pow(y, i(-1))}));
  EXPECT_EQ(ok("x**2"), ok("x^2"));
  // Powers group to the right, giving 2^(3^2) rather than (2^3)^2.
  EXPECT_EQ(ok("2^3^2"), pool.pow(i(2), pool.pow(i(3), i(2))));
  EXPECT_EQ(ok("-x^2"), neg(pool.pow(x, i(2))));
  // Unary minus binds looser than ^ but tighter than *, so this is (-x)*y, while -x^2 above is
  // -(x^2).
  EXPECT_EQ(ok("-x*y"), pool.mul({neg(x), y}));
  // Sums and products group to the left and stay nested; a flat three-operand sum would be a
  // different expression.
  EXPECT_EQ(ok("a-b-c"), pool.add({pool.add({a, neg(b)}), neg(c)}));
  EXPECT_EQ(ok("a/b/c"), pool.mul({pool.mul({a, pool.pow(b, i(-1))}), pool.pow(c, i(-1))}));
  EXPECT_EQ(ok("-3"), neg(i(3)));  // literals are not folded
  EXPECT_EQ(ok("+x"), x);
  EXPECT_EQ(ok("a + b*c^2"), pool.add({a, pool.mul({b, pool.pow(c, i(2))})}));
  EXPECT_EQ(ok("(a + b)*c"), pool.mul({pool.add({a, b}), c}));
  EXPECT_EQ(ok("2^-x"), pool.pow(i(2), neg(x)));
  EXPECT_EQ(ok("a*b^c^2*x"), pool.mul({pool.mul({a, pool.pow(b, pool.pow(c, i(2)))}), x}));
  EXPECT_EQ(ok("sin"), sym("sin"));  // a known name without parentheses is a symbol
}

TEST_F(Parse, Literals) {
  struct Lit {
    const char* text;
    double value;
  };
  for (const Lit& l : {Lit{"1.5", 1.5},
                       {"2e3", 2000.0},
                       {".5", 0.5},
                       {"5.", 5.0},
                       {"1E-2", 0.01},
                       {"2e+1", 20.0}}) {
    EXPECT_EQ(ok(l.text), pool.float_(l.value, 53)) << l.text;
  }
  EXPECT_EQ(ok("12"), i(12));
  // This is the largest signed 64-bit value; one more is a lexical error in the table below.
  EXPECT_EQ(ok("9223372036854775807"), i(9223372036854775807));
  // A float literal too large for a double becomes infinity and one too small becomes zero;
  // neither is an error.
  EXPECT_EQ(ok("1e400"), pool.float_(std::numeric_limits<double>::infinity(), 53));
  EXPECT_EQ(ok("1e-400"), pool.float_(0.0, 53));
}

TEST_F(Parse, Calls) {
  const ExprId x = sym("x"), y = sym("y");
  EXPECT_EQ(ok("sin()"), pool.func("sin", IdVec()));
  EXPECT_EQ(ok("atan2(y, x)"), pool.func("atan2", {y, x}));
  EXPECT_EQ(ok("EllipticPi(x, y, 1)"), pool.func("EllipticPi", {x, y, i(1)}));
  EXPECT_EQ(ok("exp(sin(x) + 1)"), pool.func("exp", {pool.add({pool.func("sin", {x}), i(1)})}));
  EXPECT_EQ(ok("sqrt(x, y, x)"), pool.func("sqrt", {x, y, x}));  // arity is not checked
}

// The text is a std::string because one case contains a NUL byte, which a C string would cut off.
struct ErrorCase {
  std::string text;
  const char* display;
  InfixParseKind kind;
};

class ParseErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, DisplayCodeAndSpan) {
  ExprPool pool;
  NameMap names;
  auto r = parse_expr(GetParam().text, pool, names);
  ASSERT_FALSE(r.has_value()) << GetParam().text;
  EXPECT_EQ(r.error().display(), GetParam().display);
  EXPECT_EQ(r.error().kind, GetParam().kind);
  EXPECT_TRUE(r.error().span.has_value());
}

// Spans count bytes from zero with the end excluded: the 20 digits after "1 + " cover 4–24. Errors
// about an unexpected character or token span one byte from its start, even for the two-byte · or
// the token .3. The case "(x y) $" reports the $ and not the missing parenthesis, so lexical
// errors anywhere in the text win over earlier syntax errors.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseErrors,
    ::testing::Values(
        ErrorCase{"9223372036854775808",
                  "[E-PARSE-001] integer literal out of range: 9223372036854775808 (bytes 0–19)",
                  InfixParseKind::Lexical},
        ErrorCase{"1 + 99999999999999999999",
                  "[E-PARSE-001] integer literal out of range: 99999999999999999999 (bytes 4–24)",
                  InfixParseKind::Lexical},
        ErrorCase{"x $ y", "[E-PARSE-001] unexpected character '$' (bytes 2–3)",
                  InfixParseKind::Lexical},
        ErrorCase{"x \\ y", "[E-PARSE-001] unexpected character '\\\\' (bytes 2–3)",
                  InfixParseKind::Lexical},
        ErrorCase{"x'", "[E-PARSE-001] unexpected character '\\'' (bytes 1–2)",
                  InfixParseKind::Lexical},
        ErrorCase{std::string("x\0", 2), "[E-PARSE-001] unexpected character '\\0' (bytes 1–2)",
                  InfixParseKind::Lexical},
        ErrorCase{"x\f", "[E-PARSE-001] unexpected character '\\u{c}' (bytes 1–2)",
                  InfixParseKind::Lexical},
        ErrorCase{"\x7f", "[E-PARSE-001] unexpected character '\\u{7f}' (bytes 0–1)",
                  InfixParseKind::Lexical},
        ErrorCase{"2·x", "[E-PARSE-001] unexpected character '·' (bytes 1–2)",
                  InfixParseKind::Lexical},
        ErrorCase{"(x y) $", "[E-PARSE-001] unexpected character '$' (bytes 6–7)",
                  InfixParseKind::Lexical},
        ErrorCase{"1e", "[E-PARSE-001] invalid float literal: 1e (bytes 0–2)",
                  InfixParseKind::Lexical},
        ErrorCase{"x*2e+", "[E-PARSE-001] invalid float literal: 2e+ (bytes 2–5)",
                  InfixParseKind::Lexical},
        ErrorCase{"", "[E-PARSE-002] empty expression (bytes 0–0)", InfixParseKind::Syntax},
        ErrorCase{"   ", "[E-PARSE-002] empty expression (bytes 0–0)", InfixParseKind::Syntax},
        ErrorCase{"()", "[E-PARSE-002] empty parentheses (bytes 0–1)", InfixParseKind::Syntax},
        ErrorCase{"(x", "[E-PARSE-002] expected RParen but reached end of input (bytes 2–2)",
                  InfixParseKind::Syntax},
        ErrorCase{"(x y)", "[E-PARSE-002] expected RParen (bytes 3–4)", InfixParseKind::Syntax},
        ErrorCase{"sin(x", "[E-PARSE-002] expected RParen but reached end of input (bytes 5–5)",
                  InfixParseKind::Syntax},
        ErrorCase{"sin(x,)", "[E-PARSE-002] unexpected token RParen (bytes 6–7)",
                  InfixParseKind::Syntax},
        ErrorCase{"x +", "[E-PARSE-002] unexpected token Eof (bytes 3–4)", InfixParseKind::Syntax},
        ErrorCase{"* x", "[E-PARSE-002] unexpected token Star (bytes 0–1)", InfixParseKind::Syntax},
        ErrorCase{"2x", "[E-PARSE-002] unexpected token Ident(\"x\") (bytes 1–2)",
                  InfixParseKind::Syntax},
        ErrorCase{"1.2.3", "[E-PARSE-002] unexpected token Num(\".3\") (bytes 3–4)",
                  InfixParseKind::Syntax},
        ErrorCase{"x)", "[E-PARSE-002] unexpected token RParen (bytes 1–2)",
                  InfixParseKind::Syntax},
        ErrorCase{"foo(x)", "[E-PARSE-003] unknown function 'foo' (bytes 0–3)",
                  InfixParseKind::UnknownFunction},
        ErrorCase{"1 + Sin(x)", "[E-PARSE-003] unknown function 'Sin' (bytes 4–7)",
                  InfixParseKind::UnknownFunction}));

// Names are added from left to right and stay after a failure. The unknown function is rejected
// before its argument is read, so c never reaches the map.
TEST_F(Parse, ErrorKeepsSymbolsAddedBefore) {
  EXPECT_FALSE(parse_expr("a + b + foo(c)", pool, names).has_value());
  EXPECT_TRUE(names.contains("a"));
  EXPECT_TRUE(names.contains("b"));
  EXPECT_FALSE(names.contains("c"));
}

TEST(Tokenize, OffsetsAndDebugTexts) {
  auto t = tokenize("a**2 ^(x1_,.5)");
  ASSERT_TRUE(t.has_value());
  std::string debug;
  for (const auto& tok : *t) debug += tok.debug() + "@" + std::to_string(tok.offset) + " ";
  // Spaces yield no token but still count in the offsets: 2 is at 3 and ^ at 5. Eof sits at 14,
  // the length of the text.
  EXPECT_EQ(debug,
            "Ident(\"a\")@0 StarStar@1 Num(\"2\")@3 Caret@5 LParen@6 Ident(\"x1_\")@7 Comma@10 "
            "Num(\".5\")@11 RParen@13 Eof@14 ");
  EXPECT_EQ(t->back().kind, TokenKind::Eof);
}

TEST_F(Parse, DeepNestingDoesNotExhaustTheStack) {
  constexpr int kDepth = 100000;
  const ExprId x = sym("x");
  names.emplace("x", x);
  const ExprId parens = ok(std::string(kDepth, '(') + "x" + std::string(kDepth, ')'));
  EXPECT_EQ(parens, x);
  std::string tower = "x";
  for (int k = 0; k < kDepth; ++k) tower += "^x";
  ExprId expect = x;
  // Right grouping puts the newest power outside, so the expected tower grows from its innermost
  // exponent: x, x^x, x^(x^x). The loop avoids recursion in the test itself.
  for (int k = 0; k < kDepth; ++k) expect = pool.pow(x, expect);
  EXPECT_EQ(ok(tower), expect);
  ExprId negs = x;
  for (int k = 0; k < kDepth; ++k) negs = neg(negs);
  EXPECT_EQ(ok(std::string(kDepth, '-') + "x"), negs);
  // Unclosed parentheses at this depth must come back as an ordinary error too.
  EXPECT_FALSE(parse_expr(std::string(kDepth, '(') + "x", pool, names).has_value());
}

}  // namespace
