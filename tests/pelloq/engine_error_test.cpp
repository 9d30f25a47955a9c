// The engine's error kinds, each from a whole program, with their exact texts.
#include <string>

#include <gtest/gtest.h>

#include "pelloq/engine/egraph.hpp"

namespace pelloq::engine {
namespace {

// One program that must end in an error. A row runs on an engine of its own, so rows can reuse
// names such as r and f, and their order does not matter.
struct Case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  const char* program;
  // Kept next to the text because several kinds could produce similar wording, and callers branch
  // on the kind.
  EngineError::Kind kind;
  // The complete message, compared character by character, including line breaks and the trailing
  // ones.
  const char* text;
};

using K = EngineError::Kind;

// Columns count from 1 over the whole program: in check_one_fact the relation and a space take 19
// characters, so the 13-character check spans 20-32. A merge error from a set names the incoming
// value before the stored one, 3 and then 2. In the two rebuild rows the union makes (A) and (B)
// equal, so two rows of g with outputs 1 and 2 get the same key; one program follows a single
// iteration with another command, the other asks for a second iteration. The primitive row
// overflows by adding 1 to the largest i64.
const Case kCases[] = {
    {"parse", "(datatype", K::ParseError, "In 1:10-10: \nparse error: unexpected end of file"},
    {"not_found", "(function f (i64) i64 :no-merge) (f 1)", K::NotFoundError,
     "Not found: No value found for f [Value { bits: 1 }]"},
    {"unbound_print_size", "(print-size nope)", K::TypeError,
     "In 1:1-17: (print-size nope)\nUnbound function nope"},
    {"unbound_print_function", "(print-function nope 3)", K::TypeError,
     "In 1:1-23: (print-function nope 3)\nUnbound function nope"},
    {"check_one_fact", "(relation r (i64)) (check (r 1))", K::CheckError,
     "In 1:20-32: (check (r 1))\nCheck failed: \n(r 1)"},
    {"check_two_facts", "(relation r (i64)) (r 1) (check (r 1) (r 2))", K::CheckError,
     "In 1:26-44: (check (r 1) (r 2))\nCheck failed: \n(r 1)\n(r 2)"},
    {"rule_for_missing_ruleset", "(relation r (i64)) (rule ((r x)) ((r x)) :ruleset missing)",
     K::NoSuchRuleset,
     "In 1:20-58: (rule ((r x)) ((r x)) :ruleset missing)\nNo such ruleset: missing"},
    {"run_of_missing_ruleset", "(run nope 1)", K::NoSuchRuleset,
     "In 1:1-12: (run nope 1)\nNo such ruleset: nope"},
    {"rule_for_combined_ruleset",
     "(relation r (i64)) (ruleset a) (unstable-combined-ruleset c a) (rule ((r x)) ((r x)) "
     ":ruleset c)",
     K::CombinedRulesetError,
     "In 1:64-96: (rule ((r x)) ((r x)) :ruleset c)\nAttempted to add a rule to combined ruleset "
     "c. Combined "
     "rulesets may only depend on other rulesets."},
    {"primitive", "(function f (i64) i64 :no-merge) (set (f 1) (+ 9223372036854775807 1))",
     K::PrimitiveError,
     "Evaluating primitive Prim(+) failed. (Prim(+) Value { bits: 9223372036854775807 } Value { "
     "bits: 1 })"},
    {"merge_in_set", "(function f (i64) i64 :no-merge) (set (f 1) 2) (set (f 1) 3)", K::MergeError,
     "Illegal merge attempted for function f, Value { bits: 3 } != Value { bits: 2 }"},
    {"merge_in_rebuild",
     "(datatype M (A) (B)) (function g (M) i64 :no-merge) (set (g (A)) 1) (set (g (B)) 2) "
     "(rule ((= a (A)) (= b (B))) ((union a b))) (run 1) (print-size)",
     K::MergeError,
     "Illegal merge attempted for function g, Value { bits: 1 } != Value { bits: 2 }"},
    {"merge_in_run_rebuild",
     "(datatype M (A) (B)) (function g (M) i64 :no-merge) (set (g (A)) 1) (set (g (B)) 2) "
     "(rule ((= a (A)) (= b (B))) ((union a b))) (run 2)",
     K::MergeError,
     "Illegal merge attempted for function g, Value { bits: 1 } != Value { bits: 2 }"},
    {"pop_empty", "(pop)", K::Pop, "In 1:1-5: (pop)\nTried to pop too much"},
    {"pop_too_many", "(push) (pop 3)", K::Pop, "In 1:8-14: (pop 3)\nTried to pop too much"},
    {"expect_fail", "(fail (push))", K::ExpectFail,
     "In 1:1-13: (fail (push))\nCommand should have failed."},
    {"subsume_merge", "(function f (i64) i64 :merge (max old new)) (set (f 1) 2) (subsume (f 1))",
     K::SubsumeMergeError, "Cannot subsume function with merge: f"},
    {"extract", "(sort Math) (constructor H () Math :unextractable) (extract (H))", K::ExtractError,
     "extraction failure: Value { bits: 0 }: its e-class has no node left (every node was "
     "deleted or subsumed, or is unextractable)"},
    {"unknown_option", "(set-option node_limit 1)", K::Message, "Unknown option 'node_limit'"},
    {"interactive_not_integer", "(set-option interactive_mode \"yes\")", K::Message,
     "interactive_mode must be an integer"},
    {"ruleset_twice", "(ruleset a) (ruleset a)", K::Message, "Ruleset 'a' was already present"},
    {"combined_over_ruleset", "(ruleset a) (unstable-combined-ruleset a a)", K::Message,
     "Ruleset 'a' was already present"},
    {"rule_twice",
     "(relation r (i64)) (rule ((r x)) ((r x)) :name \"x\") (rule ((r y)) ((r y)) :name \"x\")",
     K::Message, "Rule 'x' was already present"},
    {"panic", "(panic \"boom\")", K::Message, "Panic: boom"},
    {"panic_in_rule", "(relation r (i64)) (r 1) (rule ((r x)) ((panic \"in rule\"))) (run 1)",
     K::Message, "Panic: in rule"},
    {"unbound_primitive_input", "(check (= x (+ y 1)))", K::Message,
     "A primitive call of this query has an input that nothing binds:\nwhere \n(+ y 1 $+1)\n"},
    {"combined_ruleset_cycle",
     "(relation r (i64)) (ruleset a) (unstable-combined-ruleset b a c) (unstable-combined-ruleset "
     "c b) (run c 1)",
     K::Message, "Combined ruleset c contains itself"},
    {"negative_variants", "(sort M) (constructor A () M) (extract (A) -1)", K::Message,
     "Cannot extract negative number of variants"},
};

// Needs no state of its own. Making each row a separate test keeps one failing program from hiding
// the results of the others.
class EngineErrors : public ::testing::TestWithParam<Case> {};

TEST_P(EngineErrors, ProgramFailsWithItsText) {
  const Case& c = GetParam();
  EGraph engine;
  auto r = engine.parse_and_run_program(std::nullopt, c.program);
  // Must be an assertion that stops the test, since the lines below read an error that exists only
  // after a failure.
  ASSERT_FALSE(r.has_value()) << c.program;
  // The debug text is printed with a wrong kind, because the number of the kind alone would not
  // say what happened.
  EXPECT_EQ(r.error().kind, c.kind) << r.error().debug_text();
  EXPECT_EQ(r.error().text(), c.text);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineErrors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Without this function the tests would be numbered, and adding a row
                           // in the middle would rename those after it.
                           return std::string(info.param.name);
                         });

TEST(EngineErrorText, EdgeForms) {
  // The engine here is a temporary that is gone after this statement, so plus has to be a copy
  // that outlives it, not a reference into its tables.
  const sort::PrimitiveRef plus =
      (*EGraph().types.primitives_named(InternedSymbol::intern("+")))[0];
  // The space after the name is printed even when no arguments follow, which gives "(Prim(+) )".
  EXPECT_EQ(EngineError::primitive_error(plus, {}).text(),
            "Evaluating primitive Prim(+) failed. (Prim(+) )");
  // The values are printed in the order in which they are passed, so the caller decides which one
  // stands on the left.
  EXPECT_EQ(EngineError::merge_error(InternedSymbol::intern("f"), Value{3}, Value{4}).text(),
            "Illegal merge attempted for function f, Value { bits: 3 } != Value { bits: 4 }");
  typechecking::TypecheckError e1 = typechecking::TypecheckError::unbound(
      InternedSymbol::intern("x"), ast::Span::code("f.cpp", 1, 2));
  // The heading is used even for a single error. With three errors a line break stands between
  // them and none after the last.
  EXPECT_EQ(EngineError::type_errors({e1}).text(), "Errors:\n" + e1.text());
  EXPECT_EQ(EngineError::type_errors({e1, e1, e1}).text(),
            "Errors:\n" + e1.text() + "\n" + e1.text() + "\n" + e1.text());
  // A span that points into host code prints as "At line:column of file", without source text,
  // where program spans start with "In".
  EXPECT_EQ(
      EngineError::io_error("a/b.txt", "No such file or directory", ast::Span::code("x.cpp", 3, 4))
          .text(),
      "At 3:4 of x.cpp\nIO error: a/b.txt: No such file or directory");
}

}  // namespace
}  // namespace pelloq::engine
