// Type checking of commands, rules, facts, actions and schedules, and the texts of its errors.
#include <gtest/gtest.h>

#include <string>

#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/string.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using typechecking::TypecheckError;
using K = TypecheckError::Kind;

TEST(ErrorTexts, Templates) {
  const ast::Span none;
  auto i64 = std::make_shared<sort::I64Sort>();
  auto str = std::make_shared<sort::StringSort>();
  auto b = std::make_shared<sort::BoolSort>();
  // The actual signature has no inputs, so nothing stands between the two spaces before its arrow.
  EXPECT_EQ(TypecheckError::function_type_mismatch(i64, {i64, str}, b, {}).text(),
            "Function type mismatch: expected i64, String => i64, actual  => bool");
  // A code span prints as "At line:column of file", while errors in program text print as "In"
  // with the columns and the quoted source.
  const ast::Span here = ast::Span::code("f.cpp", 3, 7);
  const auto unbound_f = TypecheckError::unbound_function(sym("f"), here);
  const auto unbound_g = TypecheckError::unbound_function(sym("g"), here);
  EXPECT_EQ(unbound_f.text(), "At 3:7 of f.cpp\nUnbound function f");
  // The two-space indent goes on the first line of each alternative only, and each one ends in a
  // newline. An empty list still gives the heading with its newline.
  EXPECT_EQ(TypecheckError::all_alternative_failed({unbound_f, unbound_g}).text(),
            "All alternative definitions considered failed\n"
            "  At 3:7 of f.cpp\nUnbound function f\n"
            "  At 3:7 of f.cpp\nUnbound function g\n");
  EXPECT_EQ(TypecheckError::all_alternative_failed({}).text(),
            "All alternative definitions considered failed\n");
  // Here errors are joined by newlines with none at the end, unlike the list of alternatives
  // above. The heading stays plural for a single error.
  EXPECT_EQ(typechecking::errors_text({unbound_f}), "Errors:\nAt 3:7 of f.cpp\nUnbound function f");
  EXPECT_EQ(typechecking::errors_text({unbound_f, unbound_g}),
            "Errors:\nAt 3:7 of f.cpp\nUnbound function f\nAt 3:7 of f.cpp\nUnbound function g");
  EXPECT_EQ(TypecheckError::sort_already_bound(sym("S"), here).text(),
            "At 3:7 of f.cpp\nSort S already declared.");
  EXPECT_EQ(TypecheckError::lookup_in_rule_disallowed(sym("f"), here).text(),
            "At 3:7 of f.cpp\nValue lookup of non-constructor function f in rule is disallowed.");
  // The space after the function name is printed even when no arguments follow.
  EXPECT_EQ(typechecking::expr_text(ast::Expr::call(none, sym("f"), {})), "(f )");
}

TEST(ErrorTexts, UndefinedSortUnderItsSpan) {
  Harness h;
  // Columns count from 1 and include the last character: the declaration is 32 long, hence 1-32.
  // An unknown input sort is reported under the whole declaration.
  EXPECT_EQ(h.error("(function f (Foo) i64 :no-merge)"),
            "In 1:1-32: (function f (Foo) i64 :no-merge)\nUndefined sort Foo");
  // For a sort built from a presort the span narrows to the argument itself, columns 14 to 16.
  EXPECT_EQ(h.error("(sort S (Set Foo))"), "In 1:14-16: Foo\nUndefined sort Foo");
}

TEST(ErrorTexts, MismatchKeepsItsLeadingSpace) {
  Harness h;
  // The second argument of extract has to be an i64, so the string is blamed and not the literal 1
  // before it.
  EXPECT_EQ(h.error("(extract 1 \"a\")"),
            "In 1:12-14: \"a\"\n Expect expression \"a\" to have type i64, but get type String");
}

TEST(SortDeclarations, Refusals) {
  Harness h;
  ASSERT_EQ(h.error("(sort S) (function g () i64 :no-merge)"), "");
  EXPECT_EQ(h.error("(sort S)"), "In 1:1-8: (sort S)\nSort S already declared.");
  EXPECT_EQ(h.error("(sort g)"), "In 1:1-8: (sort g)\nFunction already bound g");
  EXPECT_EQ(h.error("(sort T (Foo i64))"), "In 1:1-18: (sort T (Foo i64))\nPresort Foo not found.");
  // The refused declaration must not leave T behind as a known sort.
  EXPECT_FALSE(h.types.lookup_sort(sym("T")));
}

TEST(FunctionDeclarations, Refusals) {
  Harness h;
  ASSERT_EQ(h.error("(sort S)"), "");
  EXPECT_EQ(h.error("(function S () i64 :no-merge)"),
            "In 1:1-29: (function S () i64 :no-merge)\nSort S already declared.");
  // Built-in operation names are reserved from the start: set-union is refused although no set
  // sort was declared here.
  for (const char* name : {"+", "set-union", "rebuild"}) {
    const std::string text = std::string("(function ") + name + " () i64 :no-merge)";
    EXPECT_NE(h.error(text).find("\nPrimitive " + std::string(name) + " already declared."),
              std::string::npos)
        << name;
  }
  // Set is a presort, which needs arguments to make a sort, so it cannot stand as an input sort by
  // itself.
  EXPECT_NE(h.error("(function f (Set) i64 :no-merge)").find("\nUndefined sort Set"),
            std::string::npos);
  // Both inputs are unknown; the test looks for the error on the first.
  EXPECT_NE(h.error("(function f (A B) i64 :no-merge)").find("\nUndefined sort A"),
            std::string::npos);
  // A constructor may not return i64, whereas the custom function k at the end of this test may.
  EXPECT_NE(h.error("(constructor c () i64)")
                .find("\nThe output type of constructor function c must be sort"),
            std::string::npos);
  EXPECT_EQ(h.error("(function k () i64 :no-merge)"), "");
}

// Fault mended: a failed declaration left its type registered (replacing the earlier type of a
// redeclared function), so later commands were checked against a signature that the engine's
// table does not have. A failing declaration now registers nothing.
TEST(FunctionDeclarations, FailedRedeclarationLeavesTheRegistryInStepWithTheTables) {
  Harness h;
  ASSERT_EQ(h.error("(function f (i64) i64 :no-merge) (function g () i64 :no-merge)"), "");
  EXPECT_NE(h.error("(function f (String) String :no-merge)").find("\nFunction already bound f"),
            std::string::npos);
  const core::FuncType* f = h.types.find_function_type(sym("f"));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->input.at(0)->name(), sym("i64"));
  // f also keeps its position in the registry: the refused declaration neither moves nor replaces
  // the entry.
  EXPECT_EQ(h.types.function_types.at_index(0).first, sym("f"));
  // The call passes an i64, so it type checks only if the first signature is still the one in
  // force.
  EXPECT_EQ(h.error("(f 1)"), "");

  EXPECT_NE(h.error("(constructor c () i64)"), "");
  EXPECT_EQ(h.types.find_function_type(sym("c")), nullptr);
  // This one fails inside its merge expression, where other is not bound, rather than in its
  // signature. It must leave no type behind either.
  EXPECT_NE(h.error("(function m () i64 :merge (+ old other))"), "");
  EXPECT_EQ(h.types.find_function_type(sym("m")), nullptr);
  // Just f and g: neither c nor m was added.
  EXPECT_EQ(h.types.function_types.size(), 2u);
  // A merge may name the function being declared.
  EXPECT_EQ(h.error("(function n (i64) i64 :merge (max old (n new)))"), "");
}

// Fault mended: one source command that desugars into several declarations (a datatype: its
// sort and its constructors) kept the ones before a failing one, though the engine runs none.
TEST(FunctionDeclarations, FailedDatatypeTakesBackItsEarlierParts) {
  Harness h;
  // The sort Math and the constructor Num are valid by themselves; Bad fails on the unknown sort
  // Nope, and all three must go.
  EXPECT_NE(h.error("(datatype Math (Num i64) (Bad Nope))"), "");
  EXPECT_FALSE(h.types.lookup_sort(sym("Math")));
  EXPECT_EQ(h.types.find_function_type(sym("Num")), nullptr);
  // Had Math or Num survived the failure, this second declaration would be refused as already
  // bound.
  EXPECT_EQ(h.error("(datatype Math (Num i64) (Add Math Math))"), "");
  EXPECT_NE(h.types.find_function_type(sym("Add")), nullptr);
}

TEST(FunctionDeclarations, MergeSeesOldAndNew) {
  Harness h;
  EXPECT_EQ(h.error("(function f (i64) i64 :merge (max old new))"), "");
  // The error points at the unbound name itself, not at the merge expression or the declaration.
  EXPECT_EQ(h.error("(function g (i64) i64 :merge (max old other))"),
            "In 1:39-43: other\nUnbound symbol other");
}

TEST(Globals, LetRecordsItsSort) {
  Harness h;
  ASSERT_EQ(h.error("(let x 1)"), "");
  EXPECT_EQ((*h.types.global_type(sym("x")))->name(), sym("i64"));
  auto e = h.expr("(+ x 2)");
  ASSERT_TRUE(e) << e.error();
  const auto& arg = e->as_call()->args.at(0);
  ASSERT_NE(arg.as_var(), nullptr);
  // The resolved variable carries a mark that it refers to a global, which tells it apart from a
  // variable bound locally.
  EXPECT_TRUE(arg.as_var()->name.is_global_ref);
  // The value fails to type check, so the name y must not be recorded as a global.
  EXPECT_NE(h.error("(let y (nope))"), "");
  EXPECT_FALSE(h.types.is_global(sym("y")));
}

// A global is removed into a table function of its name, so a name already bound as a global,
// function, sort or primitive cannot be bound again by either kind of declaration.
TEST(Globals, NameIsBoundOnce) {
  Harness h;
  // Binds one name of each kind: x as a global, f as a function and S as a sort. The primitive +
  // is there already.
  ASSERT_EQ(h.error("(let x 1) (function f () i64 :no-merge) (sort S)"), "");
  const struct {
    const char* program;
    const char* error;
  } cases[] = {
      {"(let x \"s\")", "In 1:1-11: (let x \"s\")\nFunction already bound x"},
      {"(let f 1)", "In 1:1-9: (let f 1)\nFunction already bound f"},
      {"(let S 1)", "In 1:1-9: (let S 1)\nSort S already declared."},
      {"(let + 1)", "In 1:1-9: (let + 1)\nPrimitive + already declared."},
      {"(function x () i64 :no-merge)",
       "In 1:1-29: (function x () i64 :no-merge)\nFunction already bound x"},
      {"(relation x (i64))", "In 1:1-18: (relation x (i64))\nFunction already bound x"},
      {"(sort x)", "In 1:1-8: (sort x)\nFunction already bound x"},
  };
  // The cases share one harness, so a refused declaration that left a trace could change the
  // result of a later case.
  for (const auto& c : cases) EXPECT_EQ(h.error(c.program), c.error) << c.program;
  // The refused let of a string must not change the sort recorded for x, nor may the refused let
  // of f turn that function into a global.
  EXPECT_EQ((*h.types.global_type(sym("x")))->name(), sym("i64"));
  EXPECT_FALSE(h.types.is_global(sym("f")));
}

TEST(Commands, OutputInputFailAndChecks) {
  Harness h;
  ASSERT_EQ(h.error("(function f () i64 :no-merge)"), "");
  // The first expression, (f), is fine, so the error has to name the second. Each output
  // expression is checked, not just the first.
  EXPECT_EQ(h.error("(output \"o.txt\" (f) (nope))"), "In 1:21-26: (nope)\nUnbound function nope");
  // Type checking accepts an undeclared function name in input, and in print-function below, so an
  // error about it cannot be expected from this stage.
  EXPECT_EQ(h.error("(input missing \"file.txt\")"), "");
  EXPECT_EQ(h.error("(print-function missing 3)"), "");
  // A type error inside fail is still an error; it does not count as the failure the command
  // expects.
  EXPECT_EQ(h.error("(fail (check (nope)))"), "In 1:14-19: (nope)\nUnbound function nope");
  // The unknown ruleset name passes too. In a run it is the until facts that are checked here, as
  // the next case shows.
  EXPECT_EQ(h.error("(run-schedule (run nowhere :until (= 1 1)))"), "");
  EXPECT_EQ(h.error("(run-schedule (run nowhere :until (nope)))"),
            "In 1:35-40: (nope)\nUnbound function nope");
  // The check walks into nested schedules: the fault sits in the second run of the sequence.
  EXPECT_EQ(h.error("(run-schedule (seq (run) (run :until (nope))))"),
            "In 1:38-43: (nope)\nUnbound function nope");
}

TEST(Expressions, LiteralsAndBindings) {
  Harness h;
  EXPECT_EQ(h.sort_of("(+ 1 1)"), "i64");
  // Maps a variable name to the span where it was bound and its sort. This is how old and new can
  // be given types without declaring a function with a merge.
  typechecking::TypeBinding binding;
  binding.insert_or_assign(
      sym("old"), std::pair{ast::Span(), sort::SortRef(std::make_shared<sort::I64Sort>())});
  binding.insert_or_assign(
      sym("new"), std::pair{ast::Span(), sort::SortRef(std::make_shared<sort::I64Sort>())});
  const ast::Span s;
  const ast::Expr max = ast::Expr::call(
      s, sym("max"), {ast::Expr::var(s, sym("old")), ast::Expr::var(s, sym("new"))});
  auto r = typechecking::typecheck_expr(h.types, h.parser.symbol_gen, max, binding);
  ASSERT_TRUE(r);
  // With two i64 arguments the overloaded name max resolves to a primitive, whose output sort is
  // then i64.
  ASSERT_NE(r->as_call()->head.as_primitive(), nullptr);
  EXPECT_EQ(r->as_call()->head.as_primitive()->output->name(), sym("i64"));
  // The same expression with no bindings fails on its variables, so the result above came from the
  // binding passed in and not from the registry.
  auto unbound = typechecking::typecheck_expr(h.types, h.parser.symbol_gen, max, {});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind, K::Unbound);
  const ast::Expr one = ast::Expr::lit(s, ast::Literal::from_int(1));
  auto lit = typechecking::typecheck_expr(h.types, h.parser.symbol_gen, one, {});
  ASSERT_TRUE(lit && lit->as_lit() != nullptr);
  EXPECT_EQ(core::expr_output_sort(*lit)->name(), sym("i64"));
}

TEST(Rules, HeadsMayNotLookUpCustomFunctions) {
  Harness h;
  // Four functions from E to E: fc and gc are custom functions, fk and gk constructors. The cases
  // below differ only in which of them the head reads.
  ASSERT_EQ(h.error("(sort E) (function fc (E) E :no-merge) (constructor fk (E) E) "
                    "(constructor gk (E) E) (function gc (E) E :no-merge)"),
            "");
  // The union would read the value of fc, which a head may not do. The same rule with the
  // constructor fk passes.
  EXPECT_NE(h.error("(rule ((= y (gk x))) ((union (fc x) y)))")
                .find("\nValue lookup of non-constructor function fc in rule is disallowed."),
            std::string::npos);
  EXPECT_EQ(h.error("(rule ((= y (gk x))) ((union (fk x) y)))"), "");
  // As the target of set, fc is written and not looked up, so it is allowed.
  EXPECT_EQ(h.error("(rule ((= y (gk x))) ((set (fc x) y)))"), "");
  // Wrapping the lookup in a constructor call does not hide it: arguments are searched as well.
  EXPECT_NE(h.error("(rule ((= y (gk x))) ((union (gk (fc x)) y)))").find("function fc in rule"),
            std::string::npos);
  // With one custom lookup inside another, the outer one, gc, is named.
  EXPECT_NE(h.error("(rule ((= y (gk x))) ((union (gc (fc x)) y)))").find("function gc in rule"),
            std::string::npos);
  // The body may look values up.
  EXPECT_EQ(h.error("(rule ((= y (fc x))) ((union (fk x) y)))"), "");
}

TEST(Rules, BodyErrorsWinOverHeadErrors) {
  Harness h;
  // Both halves are wrong, since unbound has no binding in the head either, but the body's error
  // is the one reported.
  EXPECT_EQ(h.error("(rule ((nope x)) ((union x unbound)))"),
            "In 1:8-15: (nope x)\nUnbound function nope");
  // With an empty body nothing comes before the head, and its error shows.
  EXPECT_EQ(h.error("(rule () ((union 1 unbound)))"),
            "In 1:20-26: unbound\nUnbound symbol unbound");
}

TEST(Actions, SetAndChangeNeedTableFunctions) {
  Harness h;
  ASSERT_EQ(h.error("(function f (i64) i64 :no-merge)"), "");
  // The target of set is sought among table functions alone, so the primitive + counts as unbound
  // although it exists. The span covers the whole action.
  EXPECT_EQ(h.error("(set (+ 1 2) 3)"), "In 1:1-15: (set (+ 1 2) 3)\nUnbound function +");
  EXPECT_EQ(h.error("(delete (not-i64 1))"),
            "In 1:1-20: (delete (not-i64 1))\nUnbound function not-i64");
  EXPECT_EQ(h.error("(set (f 1) 2)"), "");
  EXPECT_EQ(h.error("(delete (f 1))"), "");
}

TEST(Actions, ChangesDrawFreshVariables) {
  Harness h;
  ASSERT_EQ(h.error("(relation r (i64))"), "");
  // Read after the relation is declared, so that the difference below counts only what the rule
  // draws. The two deletes are identical, so sharing variables between them would lower the count.
  const std::uint64_t before = h.parser.symbol_gen.count;
  ASSERT_EQ(h.error("(rule ((r x)) ((delete (r x)) (delete (r x))))"), "");
  // Two for the head's lowering, two for its constraints, none for the body's lone call:
  // r's atom takes one in the body too.
  EXPECT_EQ(h.parser.symbol_gen.count - before, 5u);
}

TEST(Inference, UntypableTermsAndEqualities) {
  Harness h;
  // Nothing gives either side a type, and the variable on the left is the one reported.
  EXPECT_EQ(h.error("(check (= a b))"), "In 1:11-11: a\nFailed to infer a type for: a");
  ASSERT_EQ(h.error("(function f (i64) String :no-merge)"), "");
  auto r = h.run("(check (= x (f y)))");
  ASSERT_TRUE(r) << r.error();
  // std::get throws if the last resolved command is not a check, so a wrong result stops the test
  // here.
  const auto& check = std::get<core::ResolvedCommand::Check>(r->back().node);
  const auto& eq = std::get<core::ResolvedFact::Eq>(check.facts.at(0).node);
  // x gets its sort across the equality from the output of f, and y gets i64 from the input of f;
  // neither variable has a type of its own.
  EXPECT_EQ(eq.left.as_var()->name.sort->name(), sym("String"));
  EXPECT_EQ(eq.right.as_call()->args.at(0).as_var()->name.sort->name(), sym("i64"));
  // A wrong argument count to a single-overload primitive reports Arity, not the alternatives.
  EXPECT_EQ(h.error("(not-i64 1 2)"),
            "In 1:1-13: (not-i64 1 2)\nArity mismatch, expected 1 args: (not-i64 1 2)");
}

}  // namespace
}  // namespace pelloq::testing
