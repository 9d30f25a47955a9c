// Lowering of facts and actions to query atoms and core actions, in both instances: over names
// (what the type checker builds its constraints from) and over resolved forms (what the engine
// runs). Fresh names come from a generator of the test's own, so their numbers are known.
#include <gtest/gtest.h>

#include <string>

#include "pelloq/core/lower.hpp"
#include "pelloq/core/rule.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using core::ResolvedAction;
using core::ResolvedBindings;
using core::ResolvedVar;
using core::UnresolvedBindings;
using typechecking::TypecheckError;

constexpr const char* kDecls =
    "(sort E)\n"
    "(constructor f (E) E)\n"
    "(constructor g (E) E)\n"
    "(constructor k () E)\n"
    "(function h (E) i64 :no-merge)\n"
    "(relation R (i64))\n"
    "(let glob 5)\n";

struct Lowering : ::testing::Test {
  Harness h;
  void SetUp() override { ASSERT_EQ(h.error(kDecls), ""); }

  static ast::SymbolGen gen_at(std::uint64_t count) {
    ast::SymbolGen gen;
    gen.count = count;
    return gen;
  }

  // The resolved action of the top-level action command `text`.
  ResolvedAction top_action(std::string_view text) {
    auto r = h.run(text);
    EXPECT_TRUE(r.has_value()) << r.error();
    if (!r || r->empty()) return ResolvedAction{ResolvedAction::Panic{{}, "no action"}};
    const auto* a = std::get_if<core::ResolvedCommand::Action>(&r->back().node);
    EXPECT_NE(a, nullptr) << text;
    return a != nullptr ? a->action : ResolvedAction{ResolvedAction::Panic{{}, "not an action"}};
  }

  ast::Rule parsed(std::string_view text) {
    auto r = h.parse_rule(text);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(ast::Rule{});
  }

  core::ResolvedRule resolved(std::string_view text) {
    auto r = h.rule(text);
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(core::ResolvedRule{});
  }
};

// A call draws its result variable before its arguments' (so the outer call has the lower
// number) and lists its atom after theirs.
TEST_F(Lowering, FactCallsNumberPreOrderAndListPostOrder) {
  ast::SymbolGen gen = gen_at(7);
  auto q = core::facts_to_query(parsed("(rule ((h (f x))) ())").body, h.types, gen);
  EXPECT_EQ(atoms_text(q.query), "(f x $f8) (h $f8 $h7)");
  EXPECT_EQ(gen.count, 9u);
  const auto& fact = std::get<core::MappedFact::Fact>(q.facts.at(0).node);
  EXPECT_EQ(fact.expr.as_call()->head.result, sym("$h7"));

  auto facts = h.check_facts("(check (h (f x)))");
  ASSERT_TRUE(facts) << facts.error();
  ast::SymbolGen rgen = gen_at(7);
  auto rq = core::facts_to_query(*facts, h.types, rgen);
  EXPECT_EQ(atoms_text(rq.query), "(f x $f8) (h $f8 $h7)");
  // The resolved result variables carry their call's output sort.
  const ResolvedVar& outer = *core::term_var(rq.query.at(1).args.back());
  const ResolvedVar& inner = *core::term_var(rq.query.at(0).args.back());
  EXPECT_EQ(outer.sort->name(), sym("i64"));
  EXPECT_EQ(inner.sort->name(), sym("E"));
  EXPECT_FALSE(outer.is_global_ref);
}

TEST_F(Lowering, EqualityFactsBecomeEqAtoms) {
  ast::SymbolGen gen = gen_at(0);
  auto q = core::facts_to_query(parsed("(rule ((= (h x) y) (= 3 4)) ())").body, h.types, gen);
  EXPECT_EQ(atoms_text(q.query), "(h x $h0) (= $h0 y) (= 3 4)");
  ASSERT_EQ(q.facts.size(), 2u);
  EXPECT_NE(std::get_if<core::MappedFact::Eq>(&q.facts[0].node), nullptr);

  auto facts = h.check_facts("(check (= (h x) y) (= 3 4))");
  ASSERT_TRUE(facts) << facts.error();
  ast::SymbolGen rgen = gen_at(0);
  EXPECT_EQ(atoms_text(core::facts_to_query(*facts, h.types, rgen).query),
            "(h x $h0) (= $h0 y) (= 3 4)");
}

// In actions a call's variable is drawn after its arguments', and every result joins the
// binding set.
TEST_F(Lowering, ActionCallsNumberPostOrder) {
  UnresolvedBindings bound{sym("x")};
  ast::SymbolGen gen = gen_at(7);
  auto a = core::unresolved_actions_to_core(parsed("(rule ((= x (k))) ((g (f x))))").head, h.types,
                                            bound, gen);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(actions_text(a->actions), "let $f7 = (f x); let $g8 = (g $f7)");
  EXPECT_EQ(bound.keys(), (std::vector<InternedSymbol>{sym("x"), sym("$f7"), sym("$g8")}));

  // A top-level action, lowered with nothing bound, as the engine does before running it.
  ResolvedBindings none;
  ast::SymbolGen rgen = gen_at(7);
  auto r = core::actions_to_core({top_action("(g (f (k)))")}, h.types, none, rgen);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(actions_text(r->actions), "let $k7 = (k); let $f8 = (f $k7); let $g9 = (g $f8)");
  EXPECT_EQ(std::get<core::ResolvedCoreAction::Let>(r->actions.back().node).var.sort->name(),
            sym("E"));
  EXPECT_EQ(none.size(), 3u);
}

TEST_F(Lowering, LetBindsANewNameBeforeItsUse) {
  EXPECT_NE(h.error("(rule ((R x)) ((let x 1)))").find("\nVariable x was already defined"),
            std::string::npos);
  EXPECT_NE(h.error("(rule ((R x)) ((R y) (let y 1)))").find("\nUnbound symbol y"),
            std::string::npos);
  const char* ok = "(rule ((R x)) ((let y (+ x 1)) (R y)))";
  ASSERT_EQ(h.error(ok), "");

  UnresolvedBindings bound{sym("x")};
  ast::SymbolGen gen = gen_at(0);
  auto a = core::unresolved_actions_to_core(parsed(ok).head, h.types, bound, gen);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(actions_text(a->actions), "let $+0 = (+ x 1); let-term y = $+0; let $R1 = (R y)");

  // The resolved instance refuses a `let` of a variable already bound, by name and sort.
  const core::ResolvedRule rule = resolved(ok);
  const ResolvedVar y = std::get<ResolvedAction::Let>(rule.head.at(0).node).var;
  ResolvedBindings taken{y};
  ast::SymbolGen rgen = gen_at(0);
  auto r = core::actions_to_core(rule.head, h.types, taken, rgen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TypecheckError::Kind::AlreadyDefined);
  EXPECT_EQ(r.error().named()->name, sym("y"));
}

// The first error ends the list; what was bound before it stays bound.
TEST_F(Lowering, FirstErrorKeepsEarlierBindings) {
  UnresolvedBindings bound{sym("x")};
  ast::SymbolGen gen = gen_at(0);
  auto a = core::unresolved_actions_to_core(parsed("(rule ((R x)) ((let y 1) (union z y)))").head,
                                            h.types, bound, gen);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, TypecheckError::Kind::Unbound);
  EXPECT_EQ(a.error().named()->name, sym("z"));
  EXPECT_TRUE(bound.contains(sym("y")));
}

TEST_F(Lowering, GlobalsStandAsGlobalTerms) {
  ResolvedBindings none;
  ast::SymbolGen gen = gen_at(0);
  auto r = core::actions_to_core({top_action("(R glob)")}, h.types, none, gen);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(actions_text(r->actions), "let $R0 = (R ^glob)");
  EXPECT_TRUE(core::term_var(std::get<core::ResolvedCoreAction::Let>(r->actions[0].node).args[0])
                  ->is_global_ref);

  UnresolvedBindings empty;
  ast::SymbolGen ugen = gen_at(0);
  auto u =
      core::unresolved_actions_to_core(parsed("(rule () ((R glob)))").head, h.types, empty, ugen);
  ASSERT_TRUE(u) << u.error().text();
  EXPECT_EQ(actions_text(u->actions), "let $R0 = (R ^glob)");
}

// set, delete and subsume give one core action each and draw one (unused) fresh name; union and
// extract give one and draw none; panic changes neither the bindings nor the counter.
TEST_F(Lowering, OneCoreActionPerStatement) {
  auto lower_head = [&](std::string_view text, std::uint64_t& drawn, std::size_t& bound_growth) {
    const core::ResolvedRule rule = resolved(text);
    ast::SymbolGen gen = gen_at(0);
    auto body = core::facts_to_query(rule.body, h.types, gen);
    ResolvedBindings bound;
    for (const ResolvedVar& v : core::query_vars(body.query)) bound.insert(v);
    const std::size_t before = bound.size();
    const std::uint64_t start = gen.count;
    auto r = core::actions_to_core(rule.head, h.types, bound, gen);
    EXPECT_TRUE(r) << r.error().text();
    drawn = gen.count - start;
    bound_growth = bound.size() - before;
    return r ? actions_text(r->actions) : std::string();
  };
  std::uint64_t drawn = 0;
  std::size_t growth = 0;
  EXPECT_EQ(lower_head("(rule ((= b (h a))) ((set (h a) b)))", drawn, growth), "set (h a) b");
  EXPECT_EQ(drawn, 1u);
  EXPECT_EQ(
      lower_head("(rule ((= a (f b))) ((union a b) (extract a 2) (delete (h a)) (subsume (f b))))",
                 drawn, growth),
      "union a b; extract a 2; delete (h a); subsume (f b)");
  EXPECT_EQ(drawn, 2u);
  EXPECT_EQ(growth, 0u);
  EXPECT_EQ(lower_head("(rule ((R x)) ((panic \"stop\")))", drawn, growth), "panic \"stop\"");
  EXPECT_EQ(drawn, 0u);
  EXPECT_EQ(growth, 0u);
}

// The query's variables in order of first occurrence; literals and globals are no variables.
TEST_F(Lowering, QueryVariablesAndTerms) {
  const char* body = "(check (R glob) (= x (h y)) (R 3))";
  auto facts = h.check_facts(body);
  ASSERT_TRUE(facts) << facts.error();
  ast::SymbolGen gen = gen_at(0);
  auto q = core::facts_to_query(*facts, h.types, gen);
  EXPECT_EQ(atoms_text(q.query), "(R ^glob $R0) (h y $h1) (= x $h1) (R 3 $R2)");
  std::vector<std::string> vars;
  for (const ResolvedVar& v : core::query_vars(q.query)) vars.emplace_back(v.name.str());
  EXPECT_EQ(vars, (std::vector<std::string>{"$R0", "y", "$h1", "x", "$R2"}));

  ast::SymbolGen ugen = gen_at(0);
  auto u =
      core::facts_to_query(parsed("(rule ((R glob) (= x (h y)) (R 3)) ())").body, h.types, ugen);
  std::string terms;
  for (const core::Term& t : core::query_atom_terms(u.query)) terms += term_text(t) + " ";
  EXPECT_EQ(terms, "^glob $R0 y $h1 x 3 $R2 ");
}

// Nesting as deep as the reader admits goes through type checking and both lowerings.
TEST_F(Lowering, DeepExpressions) {
  constexpr int kDepth = 900;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "(+ 1 ";
  deep += "0";
  deep += std::string(kDepth, ')');
  ResolvedBindings none;
  ast::SymbolGen gen = gen_at(0);
  auto r = core::actions_to_core({top_action(deep)}, h.types, none, gen);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->actions.size(), static_cast<std::size_t>(kDepth));

  auto rule = h.rule("(rule ((= x " + deep + ") (R x)) ())");
  ASSERT_TRUE(rule) << rule.error();
  auto core = core::lower_rule_to_core(*rule, h.types, gen);
  ASSERT_TRUE(core) << core.error().text();
  EXPECT_EQ(core->body.size(), static_cast<std::size_t>(kDepth) + 1);
}

}  // namespace
}  // namespace pelloq::testing
