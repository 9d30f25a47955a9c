// The sort constraints, their solver over the persistent assignment, and overload resolution.
#include <gtest/gtest.h>

#include <string>

#include "pelloq/constraint/annotate.hpp"
#include "pelloq/constraint/constraint.hpp"
#include "pelloq/constraint/persistent_hash_map.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/string.hpp"
#include "sort_test_support.hpp"

namespace pelloq::testing {
namespace {

using constraint::Constraint;
using constraint::ConstraintList;
using constraint::InferenceError;
using constraint::Problem;
using constraint::Term;
using sort::SortRef;
using typechecking::TypecheckError;

// Builds a fresh term on each call. Tests that write var("x") several times therefore depend on
// terms being found by their content, not by which object they are.
Term var(const char* n) { return core::var_term(ast::Span(), sym(n)); }
// Makes a new sort object on each call, so two i64() values differ as pointers. The tests pass
// sort_name_key to update for this reason: sorts have to be compared by name.
SortRef i64() { return std::make_shared<sort::I64Sort>(); }
SortRef f64() { return std::make_shared<sort::F64Sort>(); }
SortRef str() { return std::make_shared<sort::StringSort>(); }

// Gives the name of the sort assigned to t, or "-" if the assignment holds none. A missing entry
// then shows up as a failed string comparison and not as a null dereference.
std::string sort_name_of(const constraint::SortAssignment& a, const Term& t) {
  const SortRef* s = a.find(t);
  return s != nullptr ? std::string((*s)->name().str()) : "-";
}

// The range lists the terms that must have a sort at the end. With no range and no constraints, an
// empty assignment is a full solution. With x in the range and nothing said about it, the solve
// has to fail.
TEST(Solver, EmptyProblemsAndTheRange) {
  EXPECT_EQ(Problem{}.solve()->size(), 0u);
  Problem p;
  p.range.insert(var("x"));
  auto r = p.solve();
  ASSERT_FALSE(r);
  EXPECT_EQ(constraint::constraint_error_to_type_error(r.error()).kind,
            TypecheckError::Kind::InferenceFailure);
}

// The only known sort sits on the last constraint and must travel from z to y and then from y to
// x. One pass in list order would reach z last and leave x without a sort, so this needs repeated
// sweeps, and equalities that work in both directions.
TEST(Solver, EqualSortsPropagatesBothWays) {
  Problem p;
  p.constraints.push_back(Constraint::equal(var("x"), var("y")));
  p.constraints.push_back(Constraint::equal(var("z"), var("y")));
  p.constraints.push_back(Constraint::assign(var("z"), i64()));
  auto a = p.solve();
  ASSERT_TRUE(a);
  EXPECT_EQ(sort_name_of(*a, var("x")), "i64");
  // Two sort objects with one name are one sort.
  Problem q;
  q.constraints.push_back(Constraint::assign(var("x"), i64()));
  q.constraints.push_back(Constraint::assign(var("x"), i64()));
  EXPECT_TRUE(q.solve());
}

TEST(Solver, UnassignedEqualityChangesNothing) {
  constraint::SortAssignment a = constraint::make_assignment();
  // The result of update has two layers: the outer one says whether the constraint could hold, the
  // inner bool whether the assignment changed. An equality between two unknown terms holds but
  // teaches nothing, so it is a success carrying false.
  auto r = Constraint::equal(var("x"), var("y")).update(a, constraint::sort_name_key);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(a.empty());
}

TEST(Solver, ConflictReportsTheConstraintsSortAsExpected) {
  constraint::SortAssignment a = constraint::make_assignment();
  // Puts String on x first, so that the next constraint meets a sort that is already there.
  ASSERT_TRUE(Constraint::assign(var("x"), str()).update(a, constraint::sort_name_key));
  auto r = Constraint::assign(var("x"), i64()).update(a, constraint::sort_name_key);
  ASSERT_FALSE(r);
  const auto e = constraint::constraint_error_to_type_error(r.error());
  // The kind is asserted before the data is read, because std::get throws when the variant holds a
  // different member.
  ASSERT_EQ(e.kind, TypecheckError::Kind::Mismatch);
  const auto& m = std::get<TypecheckError::Mismatch>(e.data);
  // Expected is the sort the failing constraint asks for, actual the one already in the
  // assignment. Swapping the two would turn the user's message around.
  EXPECT_EQ(m.expected->name(), sym("i64"));
  EXPECT_EQ(m.actual->name(), sym("String"));
}

// The member for x could hold and comes first, while the member for y conflicts with the String
// already there. The group must fail as a whole, and the i64 tried for x must not stay in the
// assignment.
TEST(Solver, AllOfLeavesNoTraceOfAFailedMember) {
  constraint::SortAssignment a = constraint::make_assignment();
  ASSERT_TRUE(Constraint::assign(var("y"), str()).update(a, constraint::sort_name_key));
  ConstraintList members;
  members.push_back(Constraint::assign(var("x"), i64()));
  members.push_back(Constraint::assign(var("y"), i64()));
  auto r = Constraint::all_of(std::move(members)).update(a, constraint::sort_name_key);
  EXPECT_FALSE(r);
  EXPECT_FALSE(a.contains(var("x")));
}

TEST(Solver, OneOfCommitsOnlyWhenOneAlternativeRemains) {
  // Builds a new constraint at each call, since the lists are moved into it. It says that x and r
  // are either both i64 or both f64, so learning one of them decides the other.
  auto alts = [] {
    ConstraintList l;
    ConstraintList ints, floats;
    ints.push_back(Constraint::assign(var("x"), i64()));
    ints.push_back(Constraint::assign(var("r"), i64()));
    floats.push_back(Constraint::assign(var("x"), f64()));
    floats.push_back(Constraint::assign(var("r"), f64()));
    l.push_back(Constraint::all_of(std::move(ints)));
    l.push_back(Constraint::all_of(std::move(floats)));
    return Constraint::one_of(std::move(l));
  };
  constraint::SortAssignment a = constraint::make_assignment();
  // With x and r unknown, both alternatives could hold. Picking one here would be a guess, so
  // update succeeds, reports no change and leaves the assignment empty.
  auto r = alts().update(a, constraint::sort_name_key);
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_TRUE(a.empty());
  // Once x is known, a later sweep commits to the float alternative, whatever the order.
  Problem p;
  // The choice stands before the fact that settles it. On a first visit in list order x is still
  // open. After x is f64 the integer alternative conflicts, one alternative is left, and it gives
  // r its sort f64.
  p.constraints.push_back(alts());
  p.constraints.push_back(Constraint::assign(var("x"), f64()));
  p.range.insert(var("r"));
  auto solved = p.solve();
  ASSERT_TRUE(solved);
  EXPECT_EQ(sort_name_of(*solved, var("r")), "f64");
}

// With x fixed to String, the i64 and f64 alternatives both conflict. The error keeps one entry
// for each alternative, so a caller can show why every overload was refused.
TEST(Solver, OneOfWithNoHoldingAlternativeFailsWithEach) {
  Problem p;
  p.constraints.push_back(Constraint::assign(var("x"), str()));
  ConstraintList l;
  l.push_back(Constraint::assign(var("x"), i64()));
  l.push_back(Constraint::assign(var("x"), f64()));
  p.constraints.push_back(Constraint::one_of(std::move(l)));
  auto r = p.solve();
  ASSERT_FALSE(r);
  const auto e = constraint::constraint_error_to_type_error(r.error());
  ASSERT_EQ(e.kind, TypecheckError::Kind::AllAlternativeFailed);
  const auto& errors = std::get<TypecheckError::Alternatives>(e.data).errors;
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].kind, TypecheckError::Kind::Mismatch);
  // An empty OneOf fails the same way, with no alternatives.
  Problem q;
  q.constraints.push_back(Constraint::one_of({}));
  // Having no alternatives counts as a failure, not as a constraint that is trivially met. The
  // error list is then empty, so code that reads it cannot rely on a first entry.
  auto rq = q.solve();
  ASSERT_FALSE(rq);
  EXPECT_TRUE(std::get<TypecheckError::Alternatives>(
                  constraint::constraint_error_to_type_error(rq.error()).data)
                  .errors.empty());
}

// Arity counts include the result term, while the error reports arguments alone. For p,
// set_arity(3) means two arguments and a result. The terms a and r are one argument and a result,
// so the error says 2 expected and shows (p a).
TEST(Signatures, ArityMismatchesConvertWithoutTheResult) {
  typechecking::TypeInfo types;
  const ast::Span span;
  const std::vector<Term> two{var("a"), var("r")};
  auto c = constraint::AllEqualSignature(span, sym("p")).set_arity(3).constraints_for(two, types);
  // Wrong arity is not reported by constraints_for itself. It comes back as a single constraint
  // that fails when solved, so overload resolution can treat it like any other alternative that
  // does not fit.
  ASSERT_EQ(c.size(), 1u);
  Problem p;
  p.constraints = std::move(c);
  auto e = constraint::constraint_error_to_type_error(p.solve().error());
  ASSERT_EQ(e.kind, TypecheckError::Kind::Arity);
  EXPECT_EQ(std::get<TypecheckError::Arity>(e.data).expected, 2u);
  EXPECT_EQ(typechecking::expr_text(std::get<TypecheckError::Arity>(e.data).expr), "(p a)");

  const std::vector<Term> four{var("a"), var("b"), var("c"), var("r")};
  Problem q;
  // Three sorts stand for two inputs and one output. The four terms are a, b, c and the result r,
  // so 2 arguments are expected and the text shows the three that were given.
  q.constraints = constraint::FixedSignature(span, sym("f"), {i64(), i64(), i64()})
                      .constraints_for(four, types);
  auto f = constraint::constraint_error_to_type_error(q.solve().error());
  EXPECT_EQ(std::get<TypecheckError::Arity>(f.data).expected, 2u);
  EXPECT_EQ(typechecking::expr_text(std::get<TypecheckError::Arity>(f.data).expr), "(f a b c)");
}

TEST(Signatures, AllEqualWithOutputSortTiesOnlyTheArguments) {
  typechecking::TypeInfo types;
  const std::vector<Term> two{var("a"), var("r")};
  auto c = constraint::AllEqualSignature(ast::Span(), sym("p"))
               .set_output_sort(i64())
               .constraints_for(two, types);
  // Once an output sort is set, r is tied to that sort and no longer to the arguments. The lone
  // argument a has nothing to be equal to, so one constraint remains.
  ASSERT_EQ(c.size(), 1u);
  // The pretty text shows I64Sort, not i64, the name that the solver compares.
  EXPECT_EQ(c[0].pretty(), "r = I64Sort");
  const std::vector<Term> three{var("a"), var("b"), var("r")};
  auto d = constraint::AllEqualSignature(ast::Span(), sym("p")).constraints_for(three, types);
  // Without an output sort the result joins the arguments. Later terms are each tied to the first
  // one, which gives two equalities for three terms.
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].pretty(), "b = a");
  EXPECT_EQ(d[1].pretty(), "r = a");
  // An empty term list lacks even the result, so it is a caller's mistake and throws. It does not
  // become a failing constraint as a wrong arity does.
  EXPECT_THROW(
      (void)constraint::AllEqualSignature(ast::Span(), sym("p")).constraints_for({}, types),
      util::FatalError);
}

TEST(Signatures, PrettyTexts) {
  ConstraintList l;
  l.push_back(Constraint::equal(var("x"), var("y")));
  l.push_back(Constraint::assign(
      core::literal_term<InternedSymbol>(ast::Span(), ast::Literal::from_int(3)), i64()));
  ConstraintList m;
  m.push_back(Constraint::all_of(std::move(l)));
  m.push_back(Constraint::equal(var("z"), var("x")));
  EXPECT_EQ(Constraint::one_of(std::move(m)).pretty(), "((x = y /\\ 3 = I64Sort) \\/ z = x)");
}

// Overloaded "+" (String, i64, f64, BigInt, BigRat) resolves by what the other terms fix.
TEST(Overloads, PlusResolvesByConstraintSolving) {
  Harness h;
  EXPECT_EQ(h.sort_of("(+ 1 2)"), "i64");
  EXPECT_EQ(h.sort_of("(+ 1.5 2.0)"), "f64");
  EXPECT_EQ(h.sort_of("(+ \"a\" \"b\")"), "String");
  EXPECT_EQ(h.sort_of("(+ (bigint 1) (bigint 2))"), "BigInt");
  EXPECT_EQ(h.sort_of("(+ (bigrat (bigint 1) (bigint 2)) (bigrat (bigint 1) (bigint 3)))"),
            "BigRat");
  // The literal decides, whichever argument it is and however deep the other one nests.
  EXPECT_EQ(h.sort_of("(+ (+ (+ 1 2) 3) (+ 4 (+ 5 6)))"), "i64");
  // No outer call has two literals here. The f64 found for the innermost call has to pass up
  // through four levels, each of them with its own choice of overloads.
  EXPECT_EQ(h.sort_of("(+ (+ (+ (+ 1.0 2.0) 3.0) 4.0) 5.0)"), "f64");
  // In a rule, a variable used with "+" and a literal gets the literal's sort.
  ASSERT_EQ(h.error("(relation R (f64)) (rule ((R x) (= y (+ x x))) ((R y)))"), "");
  // Nothing fixes the sorts: every alternative stays consistent.
  EXPECT_EQ(h.error("(rule ((= z (+ x y))) ())"), "In 1:16-16: x\nFailed to infer a type for: x");
  // No alternative fits: each overload's failure is listed.
  const std::string all = h.error("(+ 1 \"a\")");
  // Searching with rfind from position 0 tests for a prefix, and 0 means that the text starts with
  // it. The lines listing each overload are left open, so a new overload does not break this test.
  EXPECT_EQ(all.rfind("All alternative definitions considered failed\n", 0), 0u) << all;
}

TEST(Resolution, PicksTheSingleFittingCandidate) {
  Harness h;
  ASSERT_EQ(h.error("(sort S) (function f (i64) S :no-merge)"), "");
  const SortRef s = *h.types.lookup_sort(sym("S"));
  const SortRef i = h.types.lookup_sort_i64();
  const SortRef f = h.types.lookup_sort_f64();
  // The sort list for a call ends with the output. As f takes an i64 and gives an S, {i, s} fits,
  // while {i, i} below has the right input and still fails on the output.
  auto t = constraint::resolve_call(sym("f"), std::vector<SortRef>{i, s}, h.types);
  EXPECT_EQ(t.kind(), core::CallTarget::Kind::Func);
  EXPECT_FALSE(constraint::try_resolve_call(sym("f"), std::vector<SortRef>{i, i}, h.types));
  // Three f64 sorts mean two inputs and an f64 result, which leaves one overload of "+". The
  // target carries the chosen input and output sorts.
  auto p = constraint::resolve_call(sym("+"), std::vector<SortRef>{f, f, f}, h.types);
  ASSERT_EQ(p.kind(), core::CallTarget::Kind::Primitive);
  EXPECT_EQ(p.as_primitive()->output->name(), sym("f64"));
  EXPECT_EQ(p.as_primitive()->input.size(), 2u);
  // The same list that made try_resolve_call come back empty makes resolve_call throw. The first
  // is for asking, the second for callers that know a candidate must exist.
  EXPECT_THROW((void)constraint::resolve_call(sym("f"), std::vector<SortRef>{i, i}, h.types),
               util::FatalError);
  // Two sorts mean one argument and the output, which is one argument short for the f64 overload.
  EXPECT_FALSE(constraint::primitive_accepts(p.as_primitive()->primitive,
                                             std::vector<SortRef>{f, f}, h.types));
}

// A hash that sends every key to one bucket: every lookup and insert must go through the
// collision lists, and snapshots must still be independent.
struct BadHash {
  std::uint64_t operator()(int) const { return 42; }
};

TEST(PersistentHashMap, SnapshotsAreIndependent) {
  constraint::PersistentHashMap<int, int, std::hash<int>> a(7);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(a.insert(i, i * 2));
  // From here on a and snapshot may share structure, so later inserts into a must not reach nodes
  // that snapshot can see.
  auto snapshot = a;
  for (int i = 1000; i < 2000; ++i) ASSERT_TRUE(a.insert(i, i * 2));
  // Inserting a key that is present returns false and keeps the old value: 5 still maps to 10, not
  // 0.
  EXPECT_FALSE(a.insert(5, 0));
  EXPECT_EQ(*a.find(5), 10);
  EXPECT_EQ(snapshot.size(), 1000u);
  EXPECT_EQ(a.size(), 2000u);
  EXPECT_EQ(snapshot.find(1500), nullptr);
  EXPECT_EQ(*a.find(1500), 3000);
  // Growing past the snapshot must not lose or change older entries, so all 2000 keys are read
  // back.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(*a.find(i), i * 2);

  constraint::PersistentHashMap<int, int, BadHash> c(0);
  for (int i = 0; i < 50; ++i) c.insert(i, i);
  auto before = c;
  // The new key lands in a collision list that before can see as well. Adding to that list in
  // place would make 99 appear in the older copy, so the list has to be copied first.
  c.insert(99, 99);
  EXPECT_EQ(before.find(99), nullptr);
  EXPECT_EQ(*c.find(99), 99);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(*c.find(i), i);
}

}  // namespace
}  // namespace pelloq::testing
