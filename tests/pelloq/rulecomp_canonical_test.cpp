// Rule compilation: resolved rules and fact checks to canonical core rules, whose bodies are
// flat atoms with every equality substituted away, and the text form of their queries.
#include <gtest/gtest.h>

#include <string>

#include "pelloq/core/lower.hpp"
#include "pelloq/core/rule.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using core::CoreRule;
using core::ResolvedBindings;
using core::ResolvedVar;
using typechecking::TypecheckError;

constexpr const char* kDecls =
    "(sort E)\n"
    "(constructor f (E) E)\n"
    "(constructor g (E) E)\n"
    "(function h (E) i64 :no-merge)\n"
    "(relation R (i64))\n"
    "(let glob 5)\n";

// The resolved rule of a `rule` command, or a `check` command's facts as a rule with no actions.
std::expected<core::ResolvedRule, std::string> resolved_rule(Harness& h, std::string_view command) {
  if (command.starts_with("(check")) {
    auto facts = h.check_facts(command);
    if (!facts) return std::unexpected(facts.error());
    return core::ResolvedRule{ast::Span(), {}, std::move(*facts)};
  }
  return h.rule(command);
}

// Lowered with a generator of its own, so that fresh names are numbered from 0.
std::expected<CoreRule, std::string> compile(Harness& h, std::string_view command) {
  auto rule = resolved_rule(h, command);
  if (!rule) return std::unexpected(rule.error());
  ast::SymbolGen gen;
  auto core = core::lower_rule_to_core(*rule, h.types, gen);
  if (!core) return std::unexpected(core.error().text());
  return std::move(*core);
}

struct Case {
  const char* command;
  const char* body;  // query_text of the canonical body
  const char* head;  // actions_text of the head
};

class Canonical : public ::testing::TestWithParam<Case> {};

TEST_P(Canonical, BodyAndHead) {
  Harness h;
  ASSERT_EQ(h.error(kDecls), "");
  auto core = compile(h, GetParam().command);
  ASSERT_TRUE(core) << core.error();
  EXPECT_EQ(core::query_text(core->body), GetParam().body);
  EXPECT_EQ(actions_text(core->head), GetParam().head);

  // What the engine relies on: every variable an action uses is bound by then, by the body, by
  // an earlier action (a front LetTerm included) or as a global.
  ResolvedBindings bound;
  for (const ResolvedVar& v : core::query_vars(core->body)) bound.insert(v);
  auto check = [&](const core::ResolvedTerm& t) {
    if (t.is_var()) {
      EXPECT_TRUE(bound.contains(*core::term_var(t))) << term_text(t);
    }
  };
  using A = core::ResolvedCoreAction;
  for (const A& a : core->head) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, A::Let>) {
            for (const auto& t : x.args) check(t);
            bound.insert(x.var);
          } else if constexpr (std::is_same_v<X, A::LetTerm>) {
            check(x.term);
            bound.insert(x.var);
          } else if constexpr (std::is_same_v<X, A::Union>) {
            check(x.left);
            check(x.right);
          } else if constexpr (std::is_same_v<X, A::Extract>) {
            check(x.term);
            check(x.variants);
          } else if constexpr (std::is_same_v<X, A::Set>) {
            for (const auto& t : x.args) check(t);
            check(x.value);
          } else if constexpr (std::is_same_v<X, A::Change>) {
            for (const auto& t : x.args) check(t);
          }
        },
        a.node);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(RuleCompilation, Canonical, ::testing::Values(
    // x = (f a): x is replaced by f's result, and bound to it for the head.
    Case{"(rule ((= x (f a)) (g x)) ((union x a)))",
         "(f a $f0) \n(g $f0 $g1) \n", "let-term x = $f0; union x a"},
    Case{"(rule ((= x 3) (R x)) ())", "(R 3 $R0) \n", "let-term x = 3"},
    Case{"(rule ((= 3 3) (R 1)) ())", "(R 1 $R0) \n", ""},
    // Two different constants: a value-equality test that never holds.
    Case{"(rule ((= 3 4)) ())", "where \n(value-eq 3 4 ())\n", ""},
    Case{"(rule ((R x) (= x x)) ())", "(R x $R0) \n", ""},
    // A chain: the binding made last runs first.
    Case{"(rule ((h a) (= a b) (= b c)) ())", "(h c $h0) \n", "let-term b = c; let-term a = b"},
    Case{"(rule ((R x) (R y) (= x y)) ((R x)))",
         "(R y $R0) \n(R y $R1) \n", "let-term x = y; let $R2 = (R x)"},
    // A call's own result variable equated with a literal.
    Case{"(rule ((= (h a) 3)) ())", "(h a 3) \n", "let-term $h0 = 3"},
    Case{"(rule ((= (f a) (g b))) ())", "(f a $g1) \n(g b $g1) \n", "let-term $f0 = $g1"},
    Case{"(rule ((R x) (< x 3)) ())", "(R x $R0) \nwhere \n(< x 3 $<1)\n", ""},
    Case{"(rule () ((R 1)))", "", "let $R0 = (R 1)"},
    // Fact checks lower as rules without actions; globals are constants of the query.
    Case{"(check (= glob 3))", "where \n(value-eq glob 3 ())\n", ""},
    Case{"(check (= glob glob) (R 1))", "(R 1 $R0) \n", ""},
    Case{"(check (= x (f y)) (R 1))", "(f y $f0) \n(R 1 $R1) \n", "let-term x = $f0"}));
// clang-format on

TEST(RuleCompilation, ValueEqualityAtomsUseTheFirstOverload) {
  Harness h;
  auto core = compile(h, "(rule ((= 3 4)) ())");
  ASSERT_TRUE(core) << core.error();
  EXPECT_TRUE(core::query_function_atoms(core->body).empty());
  const auto prims = core::query_primitive_atoms(core->body);
  ASSERT_EQ(prims.size(), 1u);
  EXPECT_EQ(atoms_text(prims), "(value-eq 3 4 ())");
  const core::SpecializedPrimitive& p = prims[0].head;
  EXPECT_EQ(p.primitive, h.types.primitives_named(sym("value-eq"))->front());
  ASSERT_EQ(p.input.size(), 2u);
  EXPECT_EQ(p.input[0]->name(), sym("i64"));
  EXPECT_EQ(p.input[1]->name(), sym("i64"));
  EXPECT_EQ(p.output->name(), sym("Unit"));
}

TEST(RuleCompilation, FunctionAndPrimitiveViews) {
  Harness h;
  ASSERT_EQ(h.error(kDecls), "");
  auto core = compile(h, "(rule ((= x (f a)) (g x) (R y) (< y 3)) ())");
  ASSERT_TRUE(core) << core.error();
  const auto funcs = core::query_function_atoms(core->body);
  EXPECT_EQ(atoms_text(funcs), "(f a $f0) (g $f0 $g1) (R y $R2)");
  EXPECT_EQ(core::function_atom_text(funcs.at(0)), "(f a $f0) ");
  EXPECT_EQ(atoms_text(core::query_primitive_atoms(core->body)), "(< y 3 $<3)");
  // The views are copies; the substituted variable keeps its sort.
  EXPECT_EQ(core->body.size(), 4u);
  EXPECT_EQ(core::term_var(funcs.at(1).args.at(0))->sort->name(), sym("E"));
}

TEST(RuleCompilation, ChecksLowerLikeRuleBodies) {
  Harness h;
  ASSERT_EQ(h.error(kDecls), "");
  auto check = compile(h, "(check (= x (f y)) (R (h x)))");
  auto rule = compile(h, "(rule ((= x (f y)) (R (h x))) ())");
  ASSERT_TRUE(check && rule);
  EXPECT_EQ(core::query_text(check->body), core::query_text(rule->body));
  EXPECT_EQ(actions_text(check->head), actions_text(rule->head));
}

// A variable tied only to another variable is matched by nothing once the equality is
// substituted away: actions reading it are refused at its span, not left to the engine.
TEST(RuleCompilation, ActionsReadOnlyMatchedVariables) {
  Harness h;
  ASSERT_EQ(h.error(kDecls), "");
  for (const char* rule :
       {"(rule ((= x y)) ((union x (f x))))", "(rule ((= x y)) ((set (h y) 2)))"}) {
    auto core = compile(h, rule);
    ASSERT_FALSE(core) << rule;
    EXPECT_EQ(core.error(), "In 1:13-13: y\nUnbound symbol y") << rule;
  }
  EXPECT_TRUE(compile(h, "(rule ((= x y) (= x (f z))) ((union y (g z))))"));
  EXPECT_TRUE(compile(h, "(rule ((= x 1)) ((R x)))"));
}

// Errors of the head's lowering end the compilation before any canonicalisation.
TEST(RuleCompilation, HeadErrorsAreReturned) {
  Harness h;
  ASSERT_EQ(h.error(kDecls), "");
  auto rule = h.rule("(rule ((R x)) ())");
  ASSERT_TRUE(rule) << rule.error();
  const sort::SortRef i64 = h.types.lookup_sort_i64();
  const ResolvedVar x{sym("x"), i64, false};
  const ResolvedVar z{sym("z"), i64, false};
  using RA = core::ResolvedAction;
  using RE = core::ResolvedExpr;

  core::ResolvedRule unbound = *rule;
  unbound.head.push_back(
      RA{RA::Union{ast::Span(), RE::var(ast::Span(), z), RE::var(ast::Span(), x)}});
  ast::SymbolGen gen;
  auto e = core::lower_rule_to_core(unbound, h.types, gen);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().kind, TypecheckError::Kind::Unbound);
  EXPECT_EQ(e.error().named()->name, sym("z"));

  core::ResolvedRule rebind = *rule;
  rebind.head.push_back(
      RA{RA::Let{ast::Span(), x, RE::lit(ast::Span(), ast::Literal::from_int(1))}});
  auto a = core::lower_rule_to_core(rebind, h.types, gen);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, TypecheckError::Kind::AlreadyDefined);
}

TEST(RuleCompilation, RegistryWithoutValueEqStops) {
  Harness h;
  auto rule = h.rule("(rule ((= 3 4)) ())");
  ASSERT_TRUE(rule) << rule.error();
  typechecking::TypeInfo bare = h.types;
  bare.primitives.clear();
  ast::SymbolGen gen;
  EXPECT_THROW((void)core::lower_rule_to_core(*rule, bare, gen), util::FatalError);
}

}  // namespace
}  // namespace pelloq::testing
