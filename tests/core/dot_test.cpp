/*
 * Compares the DOT text that emit_dot returns for small expression graphs, in most cases character
 * for character. Each test builds nodes in a fresh ExprPool, and since ids follow creation order
 * from 0, the expected strings can name nodes as n0, n1 and so on. Adding or reordering pool calls
 * in a test therefore shifts the ids its strings rely on. The expected output also fixes the
 * traversal: depth first, each node declared once, each edge written once its child is finished.
 */
#include "core/dot/dot.hpp"

#include <string>

#include <gtest/gtest.h>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::dot::emit_dot;

constexpr const char* kHeader =
    "digraph expr {\n  node [shape=box fontname=\"Courier\" fontsize=10];\n";

TEST(Dot, SingleSymbol) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  // The literal n0 below depends on this, so a change in numbering stops the test here instead of
  // showing up as a text mismatch.
  ASSERT_EQ(x.value, 0u);
  EXPECT_EQ(emit_dot(pool, x), std::string(kHeader) + "  n0 [label=\"sym\\nx\"];\n}\n");
}

TEST(Dot, SharedChildIsDrawnOnceWithAnEdgePerPosition) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);  // n0
  const ExprId sum = pool.add({x, x});              // n1
  // The second x finds n0 already drawn and adds only its edge, so x + x keeps two parallel edges.
  EXPECT_EQ(emit_dot(pool, sum), std::string(kHeader) +
                                     "  n1 [label=\"Add\"];\n"
                                     "  n0 [label=\"sym\\nx\"];\n"
                                     "  n1 -> n0;\n"
                                     "  n1 -> n0;\n"
                                     "}\n");
}

TEST(Dot, NodeLineBeforeChildrenAndEdgeAfterTheChildsDrawing) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);  // n0
  const ExprId two = pool.integer_i32(2);           // n1
  const ExprId sq = pool.pow(x, two);               // n2
  const ExprId s = pool.func("sin", {sq});          // n3
  // Interned directly from its child list; the expected text needs n3 to come before n0.
  const ExprId m = pool.intern(Mul{{s, x}});        // n4, stored as [n3, n0]
  // x is first reached through Pow, so n0 is declared there, and the root's second operand adds
  // just the closing n4 -> n0.
  EXPECT_EQ(emit_dot(pool, m), std::string(kHeader) +
                                   "  n4 [label=\"Mul\"];\n"
                                   "  n3 [label=\"fn\\nsin\"];\n"
                                   "  n2 [label=\"Pow\"];\n"
                                   "  n0 [label=\"sym\\nx\"];\n"
                                   "  n2 -> n0;\n"
                                   "  n1 [label=\"int\\n2\"];\n"
                                   "  n2 -> n1;\n"
                                   "  n3 -> n2;\n"
                                   "  n4 -> n3;\n"
                                   "  n4 -> n0;\n"
                                   "}\n");
}

TEST(Dot, LabelsOfEveryKind) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  struct Case {
    ExprId id;
    const char* label;
  };
  const ExprId lt = pool.lt(x, pool.integer_i32(1));
  // A rational with denominator 1 prints without it: 3/1 gives 3, while 3/4 stays whole.
  for (const Case& c : {Case{pool.integer_i32(-7), "int\\n-7"},
                        {pool.rational_i32(3, 1), "rat\\n3"},
                        {pool.rational_i32(3, 4), "rat\\n3/4"},
                        {pool.float_(1.5, 53), "float\\n1.5000000000000000"},
                        {pool.mul({x, x}), "Mul"},
                        {pool.func("f", {x}), "fn\\nf"},
                        {pool.piecewise({{lt, x}}, x), "Piecewise"},
                        {lt, "pred\\n<"},
                        {pool.le(x, x), "pred\\n≤"},
                        {pool.pred_not(lt), "pred\\n¬"},
                        {pool.pred_true(), "pred\\nTrue"},
                        {pool.forall(x, lt), "Forall"},
                        {pool.exists(x, lt), "Exists"},
                        {pool.big_o(x), "BigO"},
                        {pool.root_sum(x, x, x), "RootSum"}}) {
    // Including the closing quote keeps a label from matching a longer one, such as rat 3 inside
    // rat 3/4.
    const std::string line = "  n" + std::to_string(c.id.value) + " [label=\"" + c.label + "\"];\n";
    // A substring search is enough because compound kinds also print their children.
    EXPECT_NE(emit_dot(pool, c.id).find(line), std::string::npos) << c.label;
  }
}

TEST(Dot, ChildrenOfStructuredKinds) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);  // n0
  const ExprId one = pool.integer_i32(1);           // n1
  const ExprId lt = pool.lt(x, one);                // n2
  EXPECT_EQ(emit_dot(pool, lt),
            std::string(kHeader) +
                "  n2 [label=\"pred\\n<\"];\n  n0 [label=\"sym\\nx\"];\n  n2 -> n0;\n"
                "  n1 [label=\"int\\n1\"];\n  n2 -> n1;\n}\n");
  const ExprId pw = pool.piecewise({{lt, one}}, x);  // n3: condition, value, default
  // The three edges are adjacent only because drawing the condition n2 has already declared n0 and
  // n1.
  EXPECT_NE(emit_dot(pool, pw).find("  n3 -> n2;\n  n3 -> n1;\n  n3 -> n0;\n"), std::string::npos);
  const ExprId rs = pool.root_sum(x, x, lt);  // drawn without edges
  // Matching the whole output shows that the arguments' node lines are absent too, not just the
  // edges.
  EXPECT_EQ(emit_dot(pool, rs),
            std::string(kHeader) + "  n" + std::to_string(rs.value) + " [label=\"RootSum\"];\n}\n");
}

TEST(Dot, NamesAreEscaped) {
  ExprPool pool;
  const ExprId q = pool.symbol("a\"b", Domain::Real);
  const ExprId b = pool.symbol("c\\d", Domain::Real);
  const ExprId f = pool.func("g\"];\n  evil [label=\"x", {q, b});
  const std::string dot = emit_dot(pool, f);
  EXPECT_NE(dot.find("[label=\"sym\\na\\\"b\"];"), std::string::npos);  // a\"b
  EXPECT_NE(dot.find("[label=\"sym\\nc\\\\d\"];"), std::string::npos);  // c\\d
  // The quotes in the name gain backslashes while its newline passes through raw, so the text
  // stays inside one quoted label.
  EXPECT_NE(dot.find("[label=\"fn\\ng\\\"];\n  evil [label=\\\"x\"];"), std::string::npos);
}

TEST(Dot, DeepChainDrawsWithoutRecursion) {
  ExprPool pool;
  ExprId e = pool.symbol("x", Domain::Real);
  // Pass k creates node k + 1, so the root ends up as n200000.
  for (int k = 0; k < 200000; ++k) e = pool.func("f", {e});
  const std::string dot = emit_dot(pool, e);
  // Node lines from the root down, then the edges from the bottom up.
  EXPECT_NE(dot.find("  n0 [label=\"sym\\nx\"];\n  n1 -> n0;\n  n2 -> n1;\n"), std::string::npos);
  EXPECT_TRUE(dot.ends_with("  n200000 -> n199999;\n}\n"));
}

}  // namespace
