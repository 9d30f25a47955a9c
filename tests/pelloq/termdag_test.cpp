/*
 * Builds literals, variables and applications in a term store that gives equal terms the same id,
 * then compares ids and printed text. An application is made from the ids of its arguments, so
 * terms are entered from the leaves up. Other tests convert to and from syntax expressions, and
 * use chains deep enough to exhaust the stack if each level took a call.
 */
#include "pelloq/termdag/term_dag.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/util/fatal.hpp"

namespace pelloq::termdag {
namespace {

InternedSymbol sym(const char* s) { return InternedSymbol::intern(s); }

TEST(TermDag, EqualTermsShareOneId) {
  TermDag dag;
  TermId a = dag.lit(Literal::from_int(1));
  EXPECT_EQ(dag.lit(Literal::from_int(1)), a);
  TermId n1 = dag.app(sym("Num"), {a});
  EXPECT_EQ(dag.app(sym("Num"), {a}), n1);
  // The literal 1 and one Num application; asking for either again adds nothing.
  EXPECT_EQ(dag.size(), 2u);
  // Every NaN is one term; -0.0 is the stored 0.0 and prints as it.
  TermId nan = dag.lit(Literal::from_float(std::nan("")));
  EXPECT_EQ(dag.lit(Literal::from_float(-std::numeric_limits<double>::quiet_NaN())), nan);
  TermId zero = dag.lit(Literal::from_float(0.0));
  EXPECT_EQ(dag.lit(Literal::from_float(-0.0)), zero);
  EXPECT_EQ(dag.to_string(zero), "0.0");
  EXPECT_NE(dag.lit(Literal::from_float(1.0)), dag.lit(Literal::from_int(1)));
  // A variable and an application without arguments are different terms even under one name.
  EXPECT_NE(dag.var(sym("Num")), dag.app(sym("Num"), std::vector<TermId>{}));
}

TEST(TermDag, ApplicationText) {
  TermDag dag;
  TermId num = dag.app(sym("Num"), {dag.lit(Literal::from_int(1))});
  TermId var = dag.app(sym("Var"), {dag.lit(Literal::from_string(sym("x")))});
  EXPECT_EQ(dag.to_string(dag.app(sym("Add"), {num, var})), "(Add (Num 1) (Var \"x\"))");
  EXPECT_EQ(dag.to_string(dag.app(sym("Nil"), std::vector<TermId>{})), "(Nil)");
  TermId three = dag.app(sym("Num"), {dag.lit(Literal::from_int(3))});
  EXPECT_EQ(dag.to_string(dag.app(sym("Mul"), {three, three})), "(Mul (Num 3) (Num 3))");
  EXPECT_EQ(dag.to_string(dag.var(sym("v"))), "v");
}

TEST(TermDag, LiteralText) {
  struct Case {
    Literal lit;
    std::string text;
  };
  const Case cases[] = {
      {Literal::from_int(-7), "-7"},
      {Literal::from_float(2.0), "2.0"},
      {Literal::from_float(0.5), "0.5"},
      {Literal::from_float(-0.0), "-0.0"},
      {Literal::from_float(1e20), "100000000000000000000"},
      {Literal::from_float(std::nan("")), "NaN"},
      {Literal::from_float(-INFINITY), "-inf"},
      {Literal::from_string(sym("say \"hi\"\\")), "\"say \"hi\"\\\""},
      {Literal::from_bool(true), "true"},
      {Literal::unit(), "()"},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh store: after 0.0, the literal -0.0 would get the stored term's id
    // and print as "0.0" instead of "-0.0".
    TermDag dag;
    EXPECT_EQ(dag.to_string(dag.lit(c.lit)), c.text);
  }
}

TEST(TermDag, DeepChainPrintsWithoutRecursion) {
  TermDag dag;
  TermId t = dag.app(sym("Z"), std::vector<TermId>{});
  for (int i = 0; i < 100000; ++i) t = dag.app(sym("S"), {t});
  std::string text = dag.to_string(t);
  // Each S level adds "(S " and ")", 3 + 1 characters, around the 3 of "(Z)": 400003 in all.
  EXPECT_EQ(text.size(), 100000 * 3 + 3 + 100000);
  EXPECT_EQ(text.substr(0, 6), "(S (S ");
}

TEST(TermDag, SharedSubtermsCopyTheirText) {
  // A doubling DAG: 30 levels print 2^30 leaves' worth of text only if nothing is shared; keep
  // it small but check the shape.
  TermDag dag;
  TermId t = dag.lit(Literal::from_int(0));
  // Both arguments are the same id, so each level adds one term while the text doubles its leaves,
  // to 8 zeros after three levels.
  for (int i = 0; i < 3; ++i) t = dag.app(sym("P"), {t, t});
  EXPECT_EQ(dag.to_string(t), "(P (P (P 0 0) (P 0 0)) (P (P 0 0) (P 0 0)))");
}

TEST(TermDag, ExpressionRoundTrip) {
  TermDag dag;
  ast::Span span;
  ast::Expr e =
      ast::Expr::call(span, sym("Add"),
                      {ast::Expr::lit(span, Literal::from_int(2)), ast::Expr::var(span, sym("y"))});
  TermId id = dag.from_expr(e);
  EXPECT_EQ(dag.to_string(id), "(Add 2 y)");
  EXPECT_EQ(dag.to_expr(id, span), e);
  TermId deep = dag.lit(Literal::from_int(0));
  for (int i = 0; i < 100000; ++i) deep = dag.app(sym("S"), {deep});
  ast::Expr deep_expr = dag.to_expr(deep, span);
  // Converting back enters no new term: each level is found again, ending at the same id.
  EXPECT_EQ(dag.from_expr(deep_expr), deep);
}

TEST(TermDag, UnknownIdsStop) {
  TermDag dag;
  // The store is empty, so even id 0 is unknown. app checks its argument ids when called, rather
  // than leaving a bad one to fail at printing.
  EXPECT_THROW((void)dag.to_string(0), FatalError);
  EXPECT_THROW((void)dag.app(sym("f"), {TermId{3}}), FatalError);
}

}  // namespace
}  // namespace pelloq::termdag
