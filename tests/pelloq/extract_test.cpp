// Least-cost extraction: node costs, tie-breaks, unextractable classes and variants.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pelloq/engine/egraph.hpp"
#include "pelloq/util/log.hpp"

namespace pelloq::engine {
namespace {

using Texts = std::vector<std::string>;

Texts run_ok(EGraph& e, std::string_view program) {
  auto r = e.parse_and_run_program(std::nullopt, program);
  EXPECT_TRUE(r.has_value()) << program << "\n" << (r ? "" : r.error().text());
  return r ? *r : Texts{};
}

sort::Cost best_cost(const EGraph& e) {
  return std::get<extract::ExtractReport::Best>(e.extract_report->node).cost;
}

TEST(Extract, NodeCostIsDeclaredCostPlusChildren) {
  EGraph e;
  run_ok(e,
         "(sort C) (constructor Leaf () C) (constructor Two (C) C :cost 2) (constructor F (C C) C "
         ":cost 5)");
  EXPECT_EQ(run_ok(e, "(extract (Leaf))"), (Texts{"(Leaf)"}));
  EXPECT_EQ(best_cost(e), 1u);
  EXPECT_EQ(run_ok(e, "(extract (F (Two (Leaf)) (Two (Two (Leaf)))))"),
            (Texts{"(F (Two (Leaf)) (Two (Two (Leaf))))"}));
  EXPECT_EQ(best_cost(e), 5u + 3u + 5u);
  EXPECT_EQ(run_ok(e, "(extract 7)"), (Texts{"7"}));
  EXPECT_EQ(best_cost(e), 1u);
  run_ok(e, "(constructor N (i64) C :cost 3)");
  EXPECT_EQ(run_ok(e, "(extract (N -4))"), (Texts{"(N -4)"}));
  EXPECT_EQ(best_cost(e), 4u);
}

TEST(Extract, CostsSaturate) {
  EGraph e;
  run_ok(e, "(sort C) (constructor Leaf () C) (constructor Big (C) C :cost 9223372036854775807)");
  run_ok(e, "(extract (Big (Big (Big (Leaf)))))");
  EXPECT_EQ(best_cost(e), ~sort::Cost{0});
}

TEST(Extract, TiesGoToTheFirstDeclaredThenTheOlderRow) {
  EGraph e;
  run_ok(e, "(sort C) (constructor P () C) (constructor Q () C) (constructor N (i64) C)");
  EXPECT_EQ(run_ok(e, "(union (Q) (P)) (extract (Q))"), (Texts{"(P)"}));
  EXPECT_EQ(run_ok(e, "(union (N 2) (N 1)) (extract (N 1))"), (Texts{"(N 2)"}));
}

TEST(Extract, AnEntryChangesOnlyOnAStrictlyLowerCost) {
  // A's child class gets its term only later in the first pass, so B (cost 2) fills the class
  // first; A reaches cost 2 in the second pass and does not replace it.
  EGraph e;
  run_ok(
      e,
      "(sort C) (sort D) (constructor A (D) C) (constructor B () C :cost 2) (constructor X () D)");
  EXPECT_EQ(run_ok(e, "(union (A (X)) (B)) (extract (A (X)))"), (Texts{"(B)"}));
}

TEST(Extract, UnextractableClassesFailWithDiagnostics) {
  struct Capture final : util::log::Sink {
    Capture() { util::log::set_sink(this); }
    ~Capture() override { util::log::set_sink(nullptr); }
    bool enabled(util::log::Level l, std::string_view t) const override {
      return l == util::log::Level::Error && t == util::log::kTargetExtract;
    }
    void write(util::log::Level, std::string_view, std::string_view m) override {
      lines.emplace_back(m);
    }
    Texts lines;
  } log;
  EGraph e;
  auto r = e.parse_and_run_program(
      std::nullopt, "(sort C) (constructor H (i64) C :unextractable) (let h (H 1)) (extract h)");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(),
            "extraction failure: Value { bits: 0 }: its e-class has no node left (every node was "
            "deleted or subsumed, or is unextractable)");
  ASSERT_GE(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0], "No cost for Value { bits: 0 }");
  EXPECT_EQ(log.lines[1], "Found unextractable function: H");
  EXPECT_EQ(log.lines[2], "Inputs: [Value { bits: 1 }]");
}

// The failure names its cause: a class emptied by delete has no node at all, while a class whose
// only node needs the emptied class as a child has nodes but no term.
TEST(Extract, FailuresNameTheirCause) {
  const char* decl = "(datatype E (Num i64) (Add E E)) ";
  struct Case {
    const char* program;
    const char* cause;
  } cases[] = {
      {"(let a (Num 1)) (delete (Num 1)) (extract a)",
       "its e-class has no node left (every node was deleted or subsumed, or is unextractable)"},
      {"(let a (Add (Num 1) (Num 2))) (delete (Num 1)) (extract a)",
       "every node of its e-class needs a child that has no term"},
  };
  for (const Case& c : cases) {
    EGraph e;
    auto r = e.parse_and_run_program(std::nullopt, std::string(decl) + c.program);
    ASSERT_FALSE(r.has_value()) << c.program;
    const std::string text = r.error().text();
    EXPECT_TRUE(text.starts_with("extraction failure: Value { bits: ")) << text;
    EXPECT_TRUE(text.ends_with(c.cause)) << text;
  }
}

TEST(Extract, SubsumedAndStaleRowsAreNeverCandidates) {
  EGraph e;
  run_ok(
      e,
      "(sort C) (constructor P () C) (constructor Q () C :cost 5) (union (P) (Q)) (subsume (P))");
  EXPECT_EQ(run_ok(e, "(extract (P))"), (Texts{"(Q)"}));
  EXPECT_EQ(run_ok(e, "(extract (P) 5)"), (Texts{"(\n   (Q)\n)"}));
}

TEST(Extract, VariantsInDeclarationThenRowOrder) {
  EGraph e;
  run_ok(e,
         "(sort C) (constructor Z (i64) C :cost 9) (constructor Y () C) (union (Z 1) (Y)) (union "
         "(Z 2) (Y))");
  // The second union moved (Z 1) to the new root, so its row is now the later one.
  EXPECT_EQ(run_ok(e, "(extract (Y) 2)"), (Texts{"(\n   (Z 2)\n   (Z 1)\n)"}));
  EXPECT_EQ(run_ok(e, "(extract (Y) 3)"), (Texts{"(\n   (Z 2)\n   (Z 1)\n   (Y)\n)"}));
  EXPECT_EQ(run_ok(e, "(extract (Y) 0)"), (Texts{"(Y)"}));
  const auto& v = std::get<extract::ExtractReport::Best>(e.extract_report->node);
  EXPECT_EQ(v.termdag.to_string(v.term), "(Y)");
}

TEST(Extract, ContainersAndDeepTerms) {
  EGraph e;
  run_ok(e, "(sort C) (constructor L () C) (sort Cs (Vec C)) (constructor Node (Cs) C)");
  EXPECT_EQ(run_ok(e, "(extract (Node (vec-of (L) (L))))"), (Texts{"(Node (vec-of (L) (L)))"}));
  // A deep chain built by a rule extracts and prints without recursion.
  run_ok(e,
         "(constructor S (C) C) (relation depth (i64 C)) (depth 0 (L))"
         "(rule ((depth n c) (< n 3000)) ((depth (+ n 1) (S c)))) (run 3000)");
  auto r = e.parse_and_run_program(std::nullopt,
                                   "(function top () C :no-merge) (rule ((depth 3000 c)) ((set "
                                   "(top) c))) (run 1) (extract (top))");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ(r->front().size(), 3000u * 4 + 3);  // "(S " and ")" per level, then "(L)"
}

}  // namespace
}  // namespace pelloq::engine
