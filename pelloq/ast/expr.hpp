// pelloq/ast: the syntax tree of pelloq programs.
//
// A program is a list of commands. Every node type is generic over two parameters, the head of a
// call (H: what a call applies) and the leaf (L: what a variable names). Two instantiations exist:
//   unresolved  H = L = InternedSymbol: what the parser builds and desugaring transforms (the
//               aliases Expr, Fact, Action, ..., Command, NormCommand below);
//   resolved    H = CallTarget<R>, L = ResolvedVar<R> (resolved.hpp): what the type checker
//               builds, global removal rewrites and the engine runs.
// A node is a plain value: a std::variant of one struct per variant of the tables below, with
// public fields in table order. Copying a node is the deep copy of the tree's copy rule (lists,
// texts and owned children duplicated; spans, sorts and primitives shared by reference count).
// Equality compares everything but spans (see span.hpp).
//
//   Expr e = Expr::call(span, InternedSymbol::intern("f"), {Expr::var(span, x)});
//   if (const Expr::Call* c = e.as_call()) use(c->head, c->args);
//
// Expressions nest as deep as program text does, which is bounded only by memory: the arguments
// of a call (ExprArgs) copy, compare and destroy without recursion, and every pass walks
// expressions with an explicit stack (walk.hpp).
//
// GenericCommand has one variant per command keyword (26, tags 0 to 25); NormalizedCommand is the
// desugared form (17 variants). The enum tags of each variant type follow the variant order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "pelloq/ast/detail/tree.hpp"
#include "pelloq/ast/literal.hpp"
#include "pelloq/ast/span.hpp"
#include "pelloq/util/symbol.hpp"

namespace pelloq::ast {

// An owned child with value semantics: copying copies the pointee, equality compares pointees.
// Lets a node type contain itself (the inner schedule of Saturate and Repeat, the inner command
// of Fail). Never empty once constructed from a value.
template <class T>
class Box {
 public:
  Box(T value) : p_(std::make_unique<T>(std::move(value))) {}  // NOLINT: implicit by design
  Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& o) {
    if (this != &o) p_ = std::make_unique<T>(*o.p_);
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_.get(); }
  const T* operator->() const noexcept { return p_.get(); }
  T& get() noexcept { return *p_; }
  const T& get() const noexcept { return *p_; }

  friend bool operator==(const Box& a, const Box& b) { return *a.p_ == *b.p_; }

 private:
  std::unique_ptr<T> p_;
};

// ---------------------------------------------------------------------------------------------
// Expressions, facts, actions

template <class E>
struct ExprTree;  // the tree traits of detail/tree.hpp, below GenericExpr

// The arguments of a call: a std::vector whose copy, equality and destruction walk the whole
// subtree with an explicit stack.
template <class E>
class ExprArgs : public std::vector<E> {
  using Base = std::vector<E>;

 public:
  using Base::Base;
  ExprArgs() = default;
  ExprArgs(Base&& v) noexcept : Base(std::move(v)) {}  // NOLINT: implicit by design
  ExprArgs(const Base& v) { detail::copy_tree<ExprTree<E>>(v, *this); }  // NOLINT: implicit
  ExprArgs(const ExprArgs& o) : Base() { detail::copy_tree<ExprTree<E>>(o, *this); }
  ExprArgs(ExprArgs&&) noexcept = default;
  ExprArgs& operator=(const ExprArgs& o) {
    if (this != &o) Base::operator=(ExprArgs(o));
    return *this;
  }
  ExprArgs& operator=(ExprArgs&&) noexcept = default;
  ExprArgs& operator=(Base&& v) noexcept {
    Base::operator=(std::move(v));
    return *this;
  }
  ~ExprArgs() { detail::drain_tree<ExprTree<E>>(*this); }

  friend bool operator==(const ExprArgs& a, const ExprArgs& b) {
    return detail::equal_trees<ExprTree<E>>(a, b);
  }
};

template <class H, class L>
struct GenericExpr {
  struct Lit {
    Span span;
    Literal value;
    friend bool operator==(const Lit&, const Lit&) = default;
  };
  struct Var {
    Span span;
    L name;
    friend bool operator==(const Var&, const Var&) = default;
  };
  struct Call {
    Span span;
    H head;
    ExprArgs<GenericExpr> args;
    friend bool operator==(const Call&, const Call&) = default;
  };
  enum class Kind : std::uint8_t { Lit, Var, Call };

  std::variant<Lit, Var, Call> node;

  [[nodiscard]] static GenericExpr lit(Span s, Literal v) { return {Lit{std::move(s), v}}; }
  [[nodiscard]] static GenericExpr var(Span s, L name) {
    return {Var{std::move(s), std::move(name)}};
  }
  [[nodiscard]] static GenericExpr call(Span s, H head, std::vector<GenericExpr> args) {
    return {Call{std::move(s), std::move(head), std::move(args)}};
  }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
  [[nodiscard]] const Span& span() const noexcept {
    return std::visit([](const auto& n) -> const Span& { return n.span; }, node);
  }
  [[nodiscard]] const Lit* as_lit() const noexcept { return std::get_if<Lit>(&node); }
  [[nodiscard]] const Var* as_var() const noexcept { return std::get_if<Var>(&node); }
  [[nodiscard]] const Call* as_call() const noexcept { return std::get_if<Call>(&node); }
  [[nodiscard]] Lit* as_lit() noexcept { return std::get_if<Lit>(&node); }
  [[nodiscard]] Var* as_var() noexcept { return std::get_if<Var>(&node); }
  [[nodiscard]] Call* as_call() noexcept { return std::get_if<Call>(&node); }

  friend bool operator==(const GenericExpr&, const GenericExpr&) = default;
};

template <class H, class L>
struct ExprTree<GenericExpr<H, L>> {
  using E = GenericExpr<H, L>;
  static std::vector<E>* kids(E& e) noexcept {
    typename E::Call* c = e.as_call();
    return c != nullptr ? &c->args : nullptr;
  }
  static const std::vector<E>* kids(const E& e) noexcept {
    const typename E::Call* c = e.as_call();
    return c != nullptr ? &c->args : nullptr;
  }
  static E shallow_copy(const E& e) {
    if (const typename E::Call* c = e.as_call()) return E{typename E::Call{c->span, c->head, {}}};
    return e;
  }
  static bool shallow_equal(const E& a, const E& b) {
    if (a.kind() != b.kind()) return false;
    if (const typename E::Call* c = a.as_call()) return c->head == b.as_call()->head;
    return a.node == b.node;
  }
};

template <class H, class L>
struct GenericFact {
  using Expr = GenericExpr<H, L>;
  // An equality: both sides have the same value.
  struct Eq {
    Span span;
    Expr left;
    Expr right;
    friend bool operator==(const Eq&, const Eq&) = default;
  };
  // The expression matches.
  struct Fact {
    Expr expr;
    friend bool operator==(const Fact&, const Fact&) = default;
  };
  enum class Kind : std::uint8_t { Eq, Fact };

  std::variant<Eq, Fact> node;

  [[nodiscard]] static GenericFact eq(Span s, Expr l, Expr r) {
    return {Eq{std::move(s), std::move(l), std::move(r)}};
  }
  [[nodiscard]] static GenericFact fact(Expr e) { return {Fact{std::move(e)}}; }
  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }

  friend bool operator==(const GenericFact&, const GenericFact&) = default;
};

enum class ChangeKind : std::uint8_t { Delete, Subsume };

template <class H, class L>
struct GenericAction {
  using ExprT = GenericExpr<H, L>;
  struct Let {  // "let"
    Span span;
    L var;
    ExprT expr;
    friend bool operator==(const Let&, const Let&) = default;
  };
  struct Set {  // "set"
    Span span;
    H head;
    std::vector<ExprT> args;
    ExprT value;
    friend bool operator==(const Set&, const Set&) = default;
  };
  struct Change {  // "delete", "subsume"
    Span span;
    ChangeKind change;
    H head;
    std::vector<ExprT> args;
    friend bool operator==(const Change&, const Change&) = default;
  };
  struct Union {  // "union"
    Span span;
    ExprT left;
    ExprT right;
    friend bool operator==(const Union&, const Union&) = default;
  };
  struct Extract {  // "extract"
    Span span;
    ExprT expr;
    ExprT variants;
    friend bool operator==(const Extract&, const Extract&) = default;
  };
  struct Panic {  // "panic"
    Span span;
    std::string message;
    friend bool operator==(const Panic&, const Panic&) = default;
  };
  struct Expr {  // a bare expression
    Span span;
    ExprT expr;
    friend bool operator==(const Expr&, const Expr&) = default;
  };
  enum class Kind : std::uint8_t { Let, Set, Change, Union, Extract, Panic, Expr };

  std::variant<Let, Set, Change, Union, Extract, Panic, Expr> node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
  [[nodiscard]] const Span& span() const noexcept {
    return std::visit([](const auto& n) -> const Span& { return n.span; }, node);
  }

  friend bool operator==(const GenericAction&, const GenericAction&) = default;
};

template <class H, class L>
struct GenericRule {
  Span span;
  std::vector<GenericAction<H, L>> head;  // what the rule does
  std::vector<GenericFact<H, L>> body;    // what it matches
  friend bool operator==(const GenericRule&, const GenericRule&) = default;
};

template <class H, class L>
struct GenericRewrite {
  Span span;
  GenericExpr<H, L> lhs;
  GenericExpr<H, L> rhs;
  std::vector<GenericFact<H, L>> conditions;
  friend bool operator==(const GenericRewrite&, const GenericRewrite&) = default;
};

// ---------------------------------------------------------------------------------------------
// Schedules

template <class H, class L>
struct RunConfig {
  InternedSymbol ruleset;                               // empty: the default rule set
  std::optional<std::vector<GenericFact<H, L>>> until;  // absent differs from empty
  friend bool operator==(const RunConfig&, const RunConfig&) = default;
};

template <class H, class L>
struct GenericSchedule {
  struct Saturate {  // "saturate"
    Span span;
    Box<GenericSchedule> inner;
    friend bool operator==(const Saturate&, const Saturate&) = default;
  };
  struct Repeat {  // "repeat"
    Span span;
    std::uint64_t count;
    Box<GenericSchedule> inner;
    friend bool operator==(const Repeat&, const Repeat&) = default;
  };
  struct Run {  // "run", or a bare rule set name
    Span span;
    RunConfig<H, L> config;
    friend bool operator==(const Run&, const Run&) = default;
  };
  struct Sequence {  // "seq"
    Span span;
    std::vector<GenericSchedule> schedules;
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  enum class Kind : std::uint8_t { Saturate, Repeat, Run, Sequence };

  std::variant<Saturate, Repeat, Run, Sequence> node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
  [[nodiscard]] const Span& span() const noexcept {
    return std::visit([](const auto& n) -> const Span& { return n.span; }, node);
  }

  friend bool operator==(const GenericSchedule&, const GenericSchedule&) = default;
};

// ---------------------------------------------------------------------------------------------
// Declarations

using UnresolvedExpr = GenericExpr<InternedSymbol, InternedSymbol>;

struct Schema {
  std::vector<InternedSymbol> input;  // sort names
  InternedSymbol output;
  friend bool operator==(const Schema&, const Schema&) = default;
};

struct DatatypeVariant {
  Span span;
  InternedSymbol name;                // the constructor's name
  std::vector<InternedSymbol> types;  // its argument sorts
  std::optional<std::uint64_t> cost;
  friend bool operator==(const DatatypeVariant&, const DatatypeVariant&) = default;
};

// What one member of a "datatype*" group declares.
struct Subdatatypes {
  // A datatype with its constructors.
  struct Variants {
    std::vector<DatatypeVariant> variants;
    friend bool operator==(const Variants&, const Variants&) = default;
  };
  // A container sort: a presort applied to (unresolved) arguments.
  struct NewSort {
    InternedSymbol presort;
    std::vector<UnresolvedExpr> args;
    friend bool operator==(const NewSort&, const NewSort&) = default;
  };
  std::variant<Variants, NewSort> node;
  friend bool operator==(const Subdatatypes&, const Subdatatypes&) = default;
};

enum class FunctionKind : std::uint8_t { Constructor, Relation, CustomFunction };

template <class H, class L>
struct GenericFunctionDecl {
  InternedSymbol name;
  FunctionKind subtype = FunctionKind::CustomFunction;
  Schema schema;
  std::optional<GenericExpr<H, L>> merge;
  std::optional<std::uint64_t> cost;
  bool unextractable = false;
  bool ignore_viz = false;  // set only on the functions that global removal makes
  Span span;
  friend bool operator==(const GenericFunctionDecl&, const GenericFunctionDecl&) = default;
};

// ---------------------------------------------------------------------------------------------
// Commands. The variants that GenericCommand and NormalizedCommand share are defined once.

namespace cmd {

template <class H, class L>
struct SetOption {  // "set-option" (no span)
  InternedSymbol name;
  GenericExpr<H, L> value;
  friend bool operator==(const SetOption&, const SetOption&) = default;
};
// A presort application: the presort name and its unresolved argument expressions (they stay
// unresolved in the resolved tree).
struct PresortApp {
  InternedSymbol presort;
  std::vector<UnresolvedExpr> args;
  friend bool operator==(const PresortApp&, const PresortApp&) = default;
};
struct Sort {  // "sort"
  Span span;
  InternedSymbol name;
  std::optional<PresortApp> presort;  // absent differs from an empty argument list
  friend bool operator==(const Sort&, const Sort&) = default;
};
struct Datatype {  // "datatype"
  Span span;
  InternedSymbol name;
  std::vector<DatatypeVariant> variants;
  friend bool operator==(const Datatype&, const Datatype&) = default;
};
struct DatatypesMember {
  Span span;
  InternedSymbol name;
  Subdatatypes decl;
  friend bool operator==(const DatatypesMember&, const DatatypesMember&) = default;
};
struct Datatypes {  // "datatype*"
  Span span;
  std::vector<DatatypesMember> members;
  friend bool operator==(const Datatypes&, const Datatypes&) = default;
};
struct Constructor {  // "constructor"
  Span span;
  InternedSymbol name;
  Schema schema;
  std::optional<std::uint64_t> cost;
  bool unextractable = false;
  friend bool operator==(const Constructor&, const Constructor&) = default;
};
struct Relation {  // "relation"
  Span span;
  InternedSymbol name;
  std::vector<InternedSymbol> inputs;
  friend bool operator==(const Relation&, const Relation&) = default;
};
template <class H, class L>
struct Function {  // "function"
  Span span;
  InternedSymbol name;
  Schema schema;
  std::optional<GenericExpr<H, L>> merge;
  friend bool operator==(const Function&, const Function&) = default;
};
struct DeclareRuleset {  // "ruleset" (no span)
  InternedSymbol name;
  friend bool operator==(const DeclareRuleset&, const DeclareRuleset&) = default;
};
struct CombinedRuleset {  // "unstable-combined-ruleset" (no span)
  InternedSymbol name;
  std::vector<InternedSymbol> rulesets;
  friend bool operator==(const CombinedRuleset&, const CombinedRuleset&) = default;
};
template <class H, class L>
struct Rule {              // "rule"
  InternedSymbol name;     // empty when the rule has none
  InternedSymbol ruleset;  // empty: the default rule set
  GenericRule<H, L> rule;
  friend bool operator==(const Rule&, const Rule&) = default;
};
template <class H, class L>
struct Rewrite {  // "rewrite"
  InternedSymbol ruleset;
  GenericRewrite<H, L> rewrite;
  bool subsume = false;
  friend bool operator==(const Rewrite&, const Rewrite&) = default;
};
template <class H, class L>
struct Birewrite {  // "birewrite"
  InternedSymbol ruleset;
  GenericRewrite<H, L> rewrite;
  friend bool operator==(const Birewrite&, const Birewrite&) = default;
};
template <class H, class L>
struct Action {  // any list that is no command
  GenericAction<H, L> action;
  friend bool operator==(const Action&, const Action&) = default;
};
template <class H, class L>
struct RunSchedule {  // "run-schedule", "run"
  GenericSchedule<H, L> schedule;
  friend bool operator==(const RunSchedule&, const RunSchedule&) = default;
};
struct PrintStats {  // "print-stats"
  friend bool operator==(const PrintStats&, const PrintStats&) = default;
};
template <class H, class L>
struct Simplify {  // "simplify"
  Span span;
  GenericSchedule<H, L> schedule;
  GenericExpr<H, L> expr;
  friend bool operator==(const Simplify&, const Simplify&) = default;
};
template <class H, class L>
struct QueryExtract {  // "query-extract"
  Span span;
  std::uint64_t variants = 0;
  GenericExpr<H, L> expr;
  friend bool operator==(const QueryExtract&, const QueryExtract&) = default;
};
template <class H, class L>
struct Check {  // "check"
  Span span;
  std::vector<GenericFact<H, L>> facts;
  friend bool operator==(const Check&, const Check&) = default;
};
struct PrintFunction {  // "print-function"
  Span span;
  InternedSymbol name;
  std::uint64_t rows = 0;
  friend bool operator==(const PrintFunction&, const PrintFunction&) = default;
};
struct PrintSize {  // "print-size"
  Span span;
  std::optional<InternedSymbol> name;  // absent differs from the empty name
  friend bool operator==(const PrintSize&, const PrintSize&) = default;
};
struct Input {  // "input"
  Span span;
  InternedSymbol name;
  std::string file;
  friend bool operator==(const Input&, const Input&) = default;
};
template <class H, class L>
struct Output {  // "output"
  Span span;
  std::string file;
  std::vector<GenericExpr<H, L>> exprs;
  friend bool operator==(const Output&, const Output&) = default;
};
struct Push {  // "push" (no span)
  std::uint64_t count = 1;
  friend bool operator==(const Push&, const Push&) = default;
};
struct Pop {  // "pop"
  Span span;
  std::uint64_t count = 1;
  friend bool operator==(const Pop&, const Pop&) = default;
};
struct Include {  // "include"
  Span span;
  std::string file;
  friend bool operator==(const Include&, const Include&) = default;
};

}  // namespace cmd

template <class H, class L>
struct GenericCommand {
  using SetOption = cmd::SetOption<H, L>;
  using Sort = cmd::Sort;
  using Datatype = cmd::Datatype;
  using Datatypes = cmd::Datatypes;
  using Constructor = cmd::Constructor;
  using Relation = cmd::Relation;
  using Function = cmd::Function<H, L>;
  using DeclareRuleset = cmd::DeclareRuleset;
  using CombinedRuleset = cmd::CombinedRuleset;
  using Rule = cmd::Rule<H, L>;
  using Rewrite = cmd::Rewrite<H, L>;
  using Birewrite = cmd::Birewrite<H, L>;
  using Action = cmd::Action<H, L>;
  using RunSchedule = cmd::RunSchedule<H, L>;
  using PrintStats = cmd::PrintStats;
  using Simplify = cmd::Simplify<H, L>;
  using QueryExtract = cmd::QueryExtract<H, L>;
  using Check = cmd::Check<H, L>;
  using PrintFunction = cmd::PrintFunction;
  using PrintSize = cmd::PrintSize;
  using Input = cmd::Input;
  using Output = cmd::Output<H, L>;
  using Push = cmd::Push;
  using Pop = cmd::Pop;
  struct Fail {  // "fail"
    Span span;
    Box<GenericCommand> command;
    friend bool operator==(const Fail&, const Fail&) = default;
  };
  using Include = cmd::Include;

  enum class Kind : std::uint8_t {
    SetOption,
    Sort,
    Datatype,
    Datatypes,
    Constructor,
    Relation,
    Function,
    DeclareRuleset,
    CombinedRuleset,
    Rule,
    Rewrite,
    Birewrite,
    Action,
    RunSchedule,
    PrintStats,
    Simplify,
    QueryExtract,
    Check,
    PrintFunction,
    PrintSize,
    Input,
    Output,
    Push,
    Pop,
    Fail,
    Include,
  };

  std::variant<SetOption, Sort, Datatype, Datatypes, Constructor, Relation, Function,
               DeclareRuleset, CombinedRuleset, Rule, Rewrite, Birewrite, Action, RunSchedule,
               PrintStats, Simplify, QueryExtract, Check, PrintFunction, PrintSize, Input, Output,
               Push, Pop, Fail, Include>
      node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }

  friend bool operator==(const GenericCommand&, const GenericCommand&) = default;
};

template <class H, class L>
struct NormalizedCommand {
  using SetOption = cmd::SetOption<H, L>;
  using Sort = cmd::Sort;
  // What "constructor", "relation" and "function" declare, and the constructors of datatypes.
  struct Function {
    GenericFunctionDecl<H, L> decl;
    friend bool operator==(const Function&, const Function&) = default;
  };
  using DeclareRuleset = cmd::DeclareRuleset;
  using CombinedRuleset = cmd::CombinedRuleset;
  using Rule = cmd::Rule<H, L>;
  using Action = cmd::Action<H, L>;
  using RunSchedule = cmd::RunSchedule<H, L>;
  using PrintStats = cmd::PrintStats;
  using Check = cmd::Check<H, L>;
  using PrintFunction = cmd::PrintFunction;
  using PrintSize = cmd::PrintSize;
  using Output = cmd::Output<H, L>;
  using Push = cmd::Push;
  using Pop = cmd::Pop;
  struct Fail {
    Span span;
    Box<NormalizedCommand> command;
    friend bool operator==(const Fail&, const Fail&) = default;
  };
  using Input = cmd::Input;

  enum class Kind : std::uint8_t {
    SetOption,
    Sort,
    Function,
    DeclareRuleset,
    CombinedRuleset,
    Rule,
    Action,
    RunSchedule,
    PrintStats,
    Check,
    PrintFunction,
    PrintSize,
    Output,
    Push,
    Pop,
    Fail,
    Input,
  };

  std::variant<SetOption, Sort, Function, DeclareRuleset, CombinedRuleset, Rule, Action,
               RunSchedule, PrintStats, Check, PrintFunction, PrintSize, Output, Push, Pop, Fail,
               Input>
      node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }

  // NormalizedCommand::to_command (convert.hpp).
  [[nodiscard]] GenericCommand<H, L> to_command() const;

  friend bool operator==(const NormalizedCommand&, const NormalizedCommand&) = default;
};

// ---------------------------------------------------------------------------------------------
// The unresolved instantiation.

using Expr = UnresolvedExpr;
using Fact = GenericFact<InternedSymbol, InternedSymbol>;
using Action = GenericAction<InternedSymbol, InternedSymbol>;
using Rule = GenericRule<InternedSymbol, InternedSymbol>;
using Rewrite = GenericRewrite<InternedSymbol, InternedSymbol>;
using Schedule = GenericSchedule<InternedSymbol, InternedSymbol>;
using FunctionDecl = GenericFunctionDecl<InternedSymbol, InternedSymbol>;
using Command = GenericCommand<InternedSymbol, InternedSymbol>;
using NormCommand = NormalizedCommand<InternedSymbol, InternedSymbol>;

// The name a head or leaf prints as. Resolved heads and leaves overload it (resolved.hpp).
[[nodiscard]] inline InternedSymbol node_name(InternedSymbol s) noexcept { return s; }

// NormalizedCommand::to_command: the GenericCommand that prints this command. Shared variants are
// copied; a Function becomes "constructor", "relation" or "function" by its subtype and keeps only
// what that keyword can say; a Fail converts its inner command first. Reports no error.
template <class H, class L>
GenericCommand<H, L> NormalizedCommand<H, L>::to_command() const {
  using G = GenericCommand<H, L>;
  return std::visit(
      [](const auto& c) -> G {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Function>) {
          const GenericFunctionDecl<H, L>& d = c.decl;
          switch (d.subtype) {
            case FunctionKind::Constructor:
              return G{typename G::Constructor{d.span, d.name, d.schema, d.cost, d.unextractable}};
            case FunctionKind::Relation:
              return G{typename G::Relation{d.span, d.name, d.schema.input}};
            case FunctionKind::CustomFunction: break;
          }
          return G{typename G::Function{d.span, d.name, d.schema, d.merge}};
        } else if constexpr (std::is_same_v<T, Fail>) {
          return G{typename G::Fail{c.span, Box<G>(c.command->to_command())}};
        } else {
          return G{c};
        }
      },
      node);
}

}  // namespace pelloq::ast
