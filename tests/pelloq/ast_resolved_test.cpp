// The resolved instantiation: global removal, query canonicalisation, facts as query atoms,
// conversion of normalised commands and the copy rule. Sorts and primitives are stand-ins with
// only the names the front end reads.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pelloq/ast/canonicalize.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/print.hpp"
#include "pelloq/ast/query.hpp"
#include "pelloq/ast/remove_globals.hpp"
#include "pelloq/util/fatal.hpp"

namespace {

using namespace pelloq::ast;

struct FakeSort {
  InternedSymbol sort_name;
  InternedSymbol name() const { return sort_name; }
};
struct FakePrim {
  InternedSymbol prim_name;
  InternedSymbol name() const { return prim_name; }
};
// The bundle of types Resolved is instantiated with. Both handles are shared_ptr, whose ==
// compares addresses, so two separately made sorts called "i64" are different handles. A test that
// cares about the sort rather than the handle has to compare names.
struct Types {
  using SortRef = std::shared_ptr<const FakeSort>;
  using PrimitiveRef = std::shared_ptr<const FakePrim>;
  // Makes a new sort on each call, so the result for an integer literal is named "i64" but is not
  // the same handle as kI64.
  static SortRef literal_sort(const Literal& l) {
    // Indexed by the numeric value of the literal's kind, so the order must follow that
    // enumeration: an integer literal reads entry 0, "i64". A new kind needs an entry here, or the
    // index runs past the end.
    static const char* names[] = {"i64", "f64", "String", "bool", "Unit"};
    return std::make_shared<const FakeSort>(
        FakeSort{InternedSymbol::intern(names[static_cast<int>(l.kind())])});
  }
};
using T = Resolved<Types>;
using Var = ResolvedVar<Types>;
using Target = CallTarget<Types>;
using E = T::Expr;

InternedSymbol sym(const char* s) { return InternedSymbol::intern(s); }
Types::SortRef sort(const char* n) { return std::make_shared<const FakeSort>(FakeSort{sym(n)}); }

// One handle per sort, shared by the helpers below, so that expressions built separately still
// agree when sorts are compared by address. These run during static initialisation, so interning
// has to work that early.
const Types::SortRef kI64 = sort("i64");
const Types::SortRef kMath = sort("Math");

// The flag marks a reference to a global. It is carried by the variable itself, so a test can
// refer to a global that its input does not define.
Var var(const char* n, const Types::SortRef& s = kI64, bool global = false) {
  return Var{sym(n), s, global};
}
// v builds a local reference and g a global one; in printed text both would show as the bare name.
E v(const char* n, const Types::SortRef& s = kI64) { return E::var(Span(), var(n, s)); }
E g(const char* n, const Types::SortRef& s = kI64) { return E::var(Span(), var(n, s, true)); }
E lit(std::int64_t i) { return E::lit(Span(), Literal::from_int(i)); }
// The kind is fixed to Constructor. The call that stands for a global is a CustomFunction, so a
// test expecting one has to spell out the FuncType instead of using this helper.
Target func(const char* n, std::vector<Types::SortRef> in, Types::SortRef out) {
  return Target{FuncType<Types>{sym(n), FunctionKind::Constructor, std::move(in), std::move(out)}};
}
Target prim(const char* n, std::vector<Types::SortRef> in, Types::SortRef out) {
  return Target{SpecializedPrimitive<Types>{std::make_shared<const FakePrim>(FakePrim{sym(n)}),
                                            std::move(in), std::move(out)}};
}
E call(Target t, std::vector<E> args) { return E::call(Span(), std::move(t), std::move(args)); }

std::string text(const T::NormCommand& c) { return to_text(c.to_command()); }
// Ends each command with a newline, the last one included, so expected strings end in one too.
std::string texts(const std::vector<T::NormCommand>& cs) {
  std::string out;
  for (const auto& c : cs) out += text(c) + "\n";
  return out;
}

T::NormCommand action_cmd(T::Action a) {
  return T::NormCommand{T::NormCommand::Action{std::move(a)}};
}
// Takes the head before the body, the reverse of the printed rule, where the facts come first.
T::NormCommand rule_cmd(std::vector<T::Action> head, std::vector<T::Fact> body) {
  return T::NormCommand{
      T::NormCommand::Rule{sym("r"), {}, T::Rule{Span(), std::move(head), std::move(body)}}};
}

// ---------------------------------------------------------------------------------------------
// Global removal

TEST(RemoveGlobals, TopLevelLetBecomesADeclarationAndASet) {
  // The let's variable is not flagged as global here: standing at the top level is what makes the
  // let a global definition.
  SymbolGen gen;
  auto out =
      remove_globals<Types>({action_cmd(T::Action{T::Action::Let{Span(), var("x"), lit(1)}})}, gen);
  ASSERT_EQ(out.size(), 2u);
  const auto& decl = std::get<T::NormCommand::Function>(out[0].node).decl;
  EXPECT_EQ(decl.name.str(), "x");
  EXPECT_EQ(decl.subtype, FunctionKind::CustomFunction);
  EXPECT_TRUE(decl.schema.input.empty());
  EXPECT_EQ(decl.schema.output.str(), "i64");
  // These two flags leave no trace in the printed declaration below, so they are checked on the
  // node.
  EXPECT_TRUE(decl.unextractable);
  EXPECT_TRUE(decl.ignore_viz);
  EXPECT_FALSE(decl.merge || decl.cost);
  // A call without arguments prints with a space after its name, hence "(x )".
  EXPECT_EQ(texts(out), "(function x () i64 :no-merge)\n(set (x ) 1)\n");
  // The global keeps its own name, so no fresh one is drawn.
  EXPECT_EQ(gen.count, 0u);
}

TEST(RemoveGlobals, OneGlobalDefinedFromAnother) {
  SymbolGen gen;
  // x has no definition in this input. Its flag alone is enough for the reference to become a
  // call.
  E sum = call(prim("+", {kI64, kI64}, kI64), {g("x"), lit(1)});
  auto out =
      remove_globals<Types>({action_cmd(T::Action{T::Action::Let{Span(), var("y"), sum}})}, gen);
  EXPECT_EQ(texts(out), "(function y () i64 :no-merge)\n(set (y ) (+ (x ) 1))\n");
  const auto& set =
      std::get<T::Action::Set>(std::get<T::NormCommand::Action>(out[1].node).action.node);
  EXPECT_EQ(set.head.output()->name().str(), "i64");
  // The text shows just the name x. Comparing nodes also pins down the target the reference was
  // turned into: a CustomFunction with no inputs and the variable's own sort as output.
  EXPECT_EQ(std::get<T::Action::Set>(std::get<T::NormCommand::Action>(out[1].node).action.node)
                .value.as_call()
                ->args[0],
            call(Target{FuncType<Types>{sym("x"), FunctionKind::CustomFunction, {}, kI64}}, {}));
}

TEST(RemoveGlobals, HeadReferencesBecomeBoundFreshVariables) {
  SymbolGen gen;
  // Starting at 5 makes the counter visible in the result: the reference to g becomes $g5 and the
  // counter moves to 6.
  gen.count = 5;
  auto union_ag = T::Action{T::Action::Union{Span(), v("a", kMath), g("g", kMath)}};
  auto body = T::Fact::fact(call(func("f", {}, kMath), {}));
  auto out = remove_globals<Types>({rule_cmd({union_ag}, {body})}, gen);
  EXPECT_EQ(texts(out),
            "(rule ((f )\n       (= (g ) $g5))\n      ((union a $g5))\n         :name \"r\")\n");
  EXPECT_EQ(gen.count, 6u);
  const auto& rule = std::get<T::NormCommand::Rule>(out[0].node).rule;
  const auto& u = std::get<T::Action::Union>(rule.head[0].node);
  // The replacement is an ordinary local variable that takes over the global's sort, here Math
  // rather than the default i64.
  EXPECT_FALSE(u.right.as_var()->name.is_global_ref);
  EXPECT_EQ(u.right.as_var()->name.sort->name().str(), "Math");

  // Two references draw two names; both become the last one, bound once.
  gen.count = 5;
  auto twice = T::Action{T::Action::Union{Span(), g("g", kMath), g("g", kMath)}};
  out = remove_globals<Types>({rule_cmd({twice}, {})}, gen);
  EXPECT_EQ(texts(out), "(rule ((= (g ) $g6))\n      ((union $g6 $g6))\n         :name \"r\")\n");
  // Two draws take the counter from 5 to 7, although $g5 appears nowhere in the output.
  EXPECT_EQ(gen.count, 7u);
}

TEST(RemoveGlobals, BindingFactsFollowFirstOccurrenceAndBodyReferencesBecomeCalls) {
  SymbolGen gen;
  // The head is walked from the call's arguments to the value, so h draws $h0 and g draws $g1. The
  // binding facts are appended after the existing body in that same order.
  auto set = T::Action{T::Action::Set{Span(), func("p", {kI64}, kI64), {g("h")}, g("g")}};
  // g is also used in the body. There it becomes a call in place, and that call does not serve as
  // the head's binding: the rule still gains (= (g ) $g1).
  auto body = T::Fact::eq(Span(), v("z"), g("g"));
  auto out = remove_globals<Types>({rule_cmd({set}, {body})}, gen);
  EXPECT_EQ(texts(out),
            "(rule ((= z (g ))\n       (= (h ) $h0)\n       (= (g ) $g1))\n"
            "      ((set (p $h0) $g1))\n         :name \"r\")\n");
}

TEST(RemoveGlobals, EveryOtherPlaceTurnsReferencesIntoCalls) {
  SymbolGen gen;
  using C = T::NormCommand;
  std::vector<C> in;
  in.push_back(C{C::Check{Span(), {T::Fact::fact(call(func("f", {kI64}, kI64), {g("x")}))}}});
  // This reference sits in the until condition of a run inside a repeat, so the rewrite has to
  // descend through nested schedules to reach it.
  std::vector<T::Fact> until{T::Fact::eq(Span(), v("a"), g("x"))};
  T::Schedule run{T::Schedule::Run{Span(), RunConfig<Target, Var>{{}, until}}};
  in.push_back(
      C{C::RunSchedule{T::Schedule{T::Schedule::Repeat{Span(), 2, Box<T::Schedule>(run)}}}});
  in.push_back(C{C::SetOption{sym("opt"), g("x")}});
  in.push_back(C{C::Output{Span(), "o.txt", {g("x")}}});
  // The merge expression is the part of a declaration that holds a reference here.
  T::FunctionDecl d{
      sym("m"), FunctionKind::CustomFunction, Schema{{}, sym("i64")}, g("x"), {}, true, false,
      Span()};
  in.push_back(C{C::Function{d}});
  // Push and PrintSize carry no expression and come through unchanged, in their place in the
  // sequence.
  in.push_back(C{C::Push{1}});
  in.push_back(C{C::PrintSize{Span(), std::nullopt}});
  // A let inside a rule is rule-local: it stays, only its expression is rewritten.
  in.push_back(rule_cmd({T::Action{T::Action::Let{Span(), var("l"), g("x")}}}, {}));
  // The commands before the rule become calls without drawing names, which is why the rule's
  // variable is still numbered 0.
  auto out = remove_globals<Types>(std::move(in), gen);
  EXPECT_EQ(texts(out),
            "(check (f (x )))\n"
            "(run-schedule (repeat 2 (run :until (= a (x )))))\n"
            "(set-option opt (x ))\n"
            "(output \"o.txt\" (x ))\n"
            "(function m () i64 :merge (x ))\n"
            "(push 1)\n"
            "(print-size )\n"
            "(rule ((= (x ) $x0))\n      ((let l $x0))\n         :name \"r\")\n");
}

TEST(RemoveGlobals, FailAroundADefinitionWrapsOnlyTheSet) {
  SymbolGen gen;
  using C = T::NormCommand;
  // A top-level let turns into two commands, but Fail boxes a single one. The declaration
  // therefore has to come out in front, unwrapped.
  C let = action_cmd(T::Action{T::Action::Let{Span(), var("x"), lit(1)}});
  auto out = remove_globals<Types>({C{C::Fail{Span(), Box<C>(let)}}}, gen);
  EXPECT_EQ(texts(out), "(function x () i64 :no-merge)\n(fail (set (x ) 1))\n");
}

TEST(RemoveGlobals, NonGlobalVarHasNoCall) {
  // Caught by hand because the message is compared as well; FAIL() covers the case where nothing
  // is thrown.
  try {
    (void)resolved_var_to_call(var("x"));
    FAIL();
  } catch (const pelloq::FatalError& e) {
    EXPECT_STREQ(e.what(), "resolved_var_to_call called on non-global var");
  }
}

// ---------------------------------------------------------------------------------------------
// Query canonicalisation

using Term = AtomTerm<Var>;
using QAtom = GenericAtom<AtomHead<Target>, Var>;
Term tv(const char* n) { return Term{Term::Var{Span(), var(n)}}; }
Term tl(Literal l) { return Term{Term::Literal{Span(), l}}; }
// Builds an equality in its unfinished form, with ValueEq as head, which finalize_equality_atoms
// either drops or replaces by a primitive.
QAtom eq_atom(Term a, Term b) {
  return QAtom{Span(), AtomHead<Target>{ValueEq{}}, {std::move(a), std::move(b)}};
}
// The last term stands for the call's result, so two terms match the single input sort: f with a
// and b reads as f(a) = b.
QAtom call_atom(const char* f, std::vector<Term> args) {
  return QAtom{Span(), AtomHead<Target>{func(f, {kI64}, kI64)}, std::move(args)};
}

TEST(Canonicalize, DropsTrivialEqualitiesAndChecksTheRest) {
  auto value_eq = std::make_shared<const FakePrim>(FakePrim{sym("value-eq")});
  // Four of the seven atoms are trivial and go: a = a, 2 = 2, 0.0 = -0.0 and NaN = -NaN. The float
  // pairs count as equal because Literal compares floats as ordered values, not by IEEE rules.
  // Left are f, the check of 2 against 3, and g, in their old order.
  std::vector<QAtom> atoms{call_atom("f", {tv("a"), tv("b")}),
                           eq_atom(tv("a"), tv("a")),
                           eq_atom(tl(Literal::from_int(2)), tl(Literal::from_int(2))),
                           eq_atom(tl(Literal::from_float(0.0)), tl(Literal::from_float(-0.0))),
                           eq_atom(tl(Literal::from_float(NAN)), tl(Literal::from_float(-NAN))),
                           eq_atom(tl(Literal::from_int(2)), tl(Literal::from_int(3))),
                           call_atom("g", {tv("b")})};
  auto out = finalize_equality_atoms<Types>(std::move(atoms), value_eq);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].head.name().str(), "f");
  EXPECT_EQ(out[2].head.name().str(), "g");
  const auto* p = out[1].head.as_primitive();
  ASSERT_NE(p, nullptr);
  // The very handle passed in is used, not another primitive of the same name.
  EXPECT_EQ(p->primitive, value_eq);
  ASSERT_EQ(p->input.size(), 2u);
  EXPECT_EQ(p->input[0]->name().str(), "i64");
  EXPECT_EQ(p->output->name().str(), "Unit");
  // 2 = 3 is not decided here but kept as a check. The unit literal is added as the result term,
  // matching the Unit output sort.
  EXPECT_EQ(out[1].args, (std::vector<Term>{tl(Literal::from_int(2)), tl(Literal::from_int(3)),
                                            tl(Literal::unit())}));
}

TEST(Canonicalize, BrokenPreconditionsStop) {
  auto value_eq = std::make_shared<const FakePrim>(FakePrim{sym("value-eq")});
  // a = a was dropped above, but an equality of two different variables must have been resolved by
  // substitution before this step, so it stops.
  EXPECT_THROW((void)finalize_equality_atoms<Types>({eq_atom(tv("a"), tv("b"))}, value_eq),
               pelloq::FatalError);
  try {
    (void)finalize_equality_atoms<Types>({eq_atom(tv("a"), tl(Literal::from_int(1)))}, value_eq);
    FAIL();
  } catch (const pelloq::FatalError& e) {
    EXPECT_STREQ(
        e.what(),
        "equalities between variable and non-variable arguments should have been canonicalized");
  }
  // The arity is checked even though all three terms are the same variable and would otherwise
  // look trivial.
  QAtom three{Span(), AtomHead<Target>{ValueEq{}}, {tv("a"), tv("a"), tv("a")}};
  EXPECT_THROW((void)finalize_equality_atoms<Types>({three}, value_eq), pelloq::FatalError);
}

// ---------------------------------------------------------------------------------------------
// Facts as query atoms

std::string show_atoms(const Query<InternedSymbol, InternedSymbol>& q) {
  // Writes each atom with a trailing space, so expected strings end in one. Globals get the prefix
  // "G:" to tell them from variables.
  std::string out;
  for (const auto& a : q) {
    out += a.head.is_value_eq() ? "(=" : "(" + std::string(a.head.as_call()->str());
    for (const auto& t : a.args) {
      using UT = AtomTerm<InternedSymbol>;
      if (const auto* x = std::get_if<UT::Var>(&t.node)) out += " " + std::string(x->var.str());
      if (const auto* x = std::get_if<UT::Global>(&t.node))
        out += " G:" + std::string(x->var.str());
      if (const auto* x = std::get_if<UT::Literal>(&t.node)) out += " " + fmt_literal(x->value);
    }
    out += ") ";
  }
  return out;
}

TEST(FactsToQuery, FlattensInOrderWithOneFreshVariablePerCall) {
  Parser p;
  auto cmds = parse_program(p, std::nullopt, "(check (= x (f y)) (g (h z) 1) (= 2 w) (= G x))");
  ASSERT_TRUE(cmds);
  auto facts = std::get<Command::Check>((*cmds)[0].node).facts;
  // Parsed names carry no global flag, so this predicate decides: G becomes a global term and
  // other names become variables.
  auto is_global = [](InternedSymbol n) { return n.str() == "G"; };
  SymbolGen gen;
  auto [query, mapped] = facts_to_query(facts, is_global, gen);
  // A call draws its name before its arguments are visited, but its atom is added after theirs. So
  // g takes $g1 and h takes $h2, yet the h atom comes first. Equalities draw no name.
  EXPECT_EQ(show_atoms(query), "(f y $f0) (= x $f0) (h z $h2) (g $h2 1 $g1) (= 2 w) (= G:G x) ");
  EXPECT_EQ(gen.count, 3u);
  ASSERT_EQ(mapped.size(), 4u);
  EXPECT_EQ(to_text(mapped[0]), "(= x (f y))");
  const auto& mf = std::get<MappedFact<InternedSymbol, InternedSymbol>::Eq>(mapped[0].node);
  // The mapped fact keeps the shape of the source, with each call's head also holding the variable
  // that stands for its result. Printing leaves that variable out.
  EXPECT_EQ(mf.right.as_call()->head.result.str(), "$f0");
  SymbolGen gen2;
  EXPECT_TRUE(facts_to_query(std::vector<Fact>{}, is_global, gen2).query.empty());
}

TEST(FactsToQuery, ResolvedEqualitySideAndBackToParsedForm) {
  SymbolGen gen;
  Query<Target, Var> atoms;
  std::vector<Term> terms;
  E side = call(func("f", {kI64}, kMath), {v("y")});
  auto no_globals = [](InternedSymbol) { return false; };
  // Appends the atoms of one side to atoms and the term that stands for its value to terms, and
  // returns the mapped expression.
  auto mapped = equality_side_to_atoms<Types>(side, no_globals, gen, atoms, terms);
  ASSERT_EQ(atoms.size(), 1u);
  ASSERT_EQ(terms.size(), 1u);
  const auto& result = std::get<Term::Var>(terms[0].node).var;
  EXPECT_EQ(result.name.str(), "$f0");
  EXPECT_EQ(result.sort->name().str(), "Math");  // the call target's output sort
  EXPECT_EQ(mapped.as_call()->head.result, result);

  T::Fact eq = T::Fact::eq(Span(), v("x"), call(prim("+", {kI64, kI64}, kI64), {v("a"), lit(1)}));
  // Going back to parsed form keeps the names and drops the sorts of the overloaded +.
  EXPECT_EQ(to_text(fact_to_unresolved(eq)), "(= x (+ a 1))");
}

TEST(FreshSymbol, NamesTheTargetAndTakesItsOutputSort) {
  SymbolGen gen;
  Var r = fresh_symbol(gen, prim("+", {kI64, kI64}, kI64));
  EXPECT_EQ(r.name.str(), "$+0");
  EXPECT_EQ(r.sort, kI64);  // the same handle
  EXPECT_FALSE(r.is_global_ref);
}

// ---------------------------------------------------------------------------------------------
// Conversion of normalised commands and the copy rule

TEST(ToCommand, FunctionDeclarationsKeepWhatTheirKeywordCanSay) {
  using C = T::NormCommand;
  // The same declaration is changed step by step below, so earlier settings stay in force: the
  // cost set for the function form is still there for the constructor form.
  T::FunctionDecl d{sym("r"),
                    FunctionKind::Relation,
                    Schema{{sym("i64"), sym("i64")}, sym("Unit")},
                    std::nullopt,
                    std::nullopt,
                    true,
                    false,
                    Span()};
  // The relation form has no place for the output sort, so Unit is left out.
  EXPECT_EQ(text(C{C::Function{d}}), "(relation r (i64 i64))");
  d.subtype = FunctionKind::CustomFunction;
  d.cost = 3;
  // Neither the cost nor the unextractable flag shows in the function form.
  EXPECT_EQ(text(C{C::Function{d}}), "(function r (i64 i64) Unit :no-merge)");
  d.subtype = FunctionKind::Constructor;
  d.merge = lit(1);
  // The constructor form prints both of those but drops the merge expression just set.
  EXPECT_EQ(text(C{C::Function{d}}), "(constructor r (i64 i64) Unit :cost 3 :unextractable)");
  C nested{C::Fail{Span(), Box<C>(C{C::Fail{Span(), Box<C>(C{C::Push{2}})}})}};
  EXPECT_EQ(text(nested), "(fail (fail (push 2)))");
  EXPECT_EQ(text(action_cmd(
                T::Action{T::Action::Change{Span(), ChangeKind::Delete, func("f", {}, kI64), {}}})),
            "(delete (f ))");
}

TEST(CopyRule, CopiesShareSpansAndSortsAndDuplicateTheRest) {
  Parser p;
  auto parsed = parse_program(p, std::nullopt, "(check (f \"text\" x))");
  ASSERT_TRUE(parsed);
  const SourceRef& src = std::get<Command::Check>((*parsed)[0].node).span.file_ref();
  // Compared as before and after, not with a fixed number, since the count depends on how many
  // spans the parser made.
  long before = src.use_count();
  std::vector<Command> copy = *parsed;
  EXPECT_GT(src.use_count(), before);  // spans share the one source record
  EXPECT_EQ(copy, *parsed);
  Fact& fact = std::get<Command::Check>(copy[0].node).facts[0];
  std::vector<Expr>& args = std::get<Fact::Fact>(fact.node).expr.as_call()->args;
  // Removes x from the copied call. Had the copy shared its argument list with the original, both
  // would have changed and still compared equal.
  args.pop_back();
  EXPECT_NE(copy, *parsed);  // the copy owns its own lists

  E call_expr = call(func("f", {kI64}, kI64), {v("x")});
  // Read after call_expr is built, so the rise below comes from copying it.
  long sort_refs = kI64.use_count();
  E c2 = call_expr;
  EXPECT_GT(kI64.use_count(), sort_refs);  // sort handles are shared, not copied
}

TEST(Printer, ResolvedHeadsAndLeavesPrintTheirNames) {
  // The nested call has no arguments and a different kind of target, yet prints through the same
  // form as the primitive.
  E e = call(prim("+", {kI64, kI64}, kI64), {v("a"), call(func("f", {}, kI64), {})});
  EXPECT_EQ(to_text(e), "(+ a (f ))");
}

}  // namespace
