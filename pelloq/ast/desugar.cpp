/*
 * Turns each parsed command into a sequence of normalised commands through one switch, most cases
 * moving the payload across and a few building several commands in its place. Results are plain
 * vectors appended in source order, and the first error is returned instead of the commands
 * gathered so far. The only state that outlasts a command is the caller's parser, used for parsing
 * included files and for drawing fresh names, and the include depth. Control recurses in two
 * places: a fail desugars the command it wraps, and an include desugars a whole parsed file one
 * level deeper. Names derived from command text have to be taken before the payload is moved out
 * of the command.
 */
#include "pelloq/ast/desugar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pelloq/ast/detail/text.hpp"
#include "pelloq/ast/print.hpp"
#include "pelloq/util/read_file.hpp"
#include "pelloq/util/try.hpp"

namespace pelloq::ast {

// Decides by whether a parse error is held, not by kind: error() leaves parse empty and fills
// text, while include() does the reverse for a file that does not parse.
std::string DesugarError::message() const { return parse ? parse->text() : text; }

namespace {

// Quotes are swapped so that the result holds no double quote: a command printed with "x" in it
// yields 'x' at that place.
std::string command_text(const Command& command) {
  std::string text = to_text(command);
  std::replace(text.begin(), text.end(), '"', '\'');
  return text;
}

}  // namespace

// The name depends on the text alone, so two commands that print alike get the same name.
InternedSymbol command_text_name(const Command& command) {
  return InternedSymbol::intern(command_text(command));
}

namespace {

using Norm = NormCommand;
using Result = std::expected<std::vector<Norm>, DesugarError>;

InternedSymbol sym(std::string_view t) { return InternedSymbol::intern(t); }

// For the kinds that carry their own text; parse stays empty, which is what makes message() return
// that text.
std::unexpected<DesugarError> error(DesugarError::Kind kind, std::string text) {
  return std::unexpected(DesugarError{kind, std::nullopt, std::move(text)});
}

Norm function(FunctionDecl decl) { return Norm{Norm::Function{std::move(decl)}}; }

// The datatype is the output sort of the constructor, so its Sort declaration has to be emitted
// ahead of this one. The empty fourth field is the merge expression, which constructors do not
// have.
FunctionDecl constructor_of_variant(const DatatypeVariant& v, InternedSymbol datatype) {
  return FunctionDecl{v.name,
                      FunctionKind::Constructor,
                      Schema{v.types, datatype},
                      std::nullopt,
                      v.cost,
                      false,
                      false,
                      v.span};
}

// A file that cannot be read and one that is not valid UTF-8 both give nullopt, so include()
// reports either as a failed read.
std::optional<std::string> read_text_file(const std::string& name) {
  std::expected<std::string, int> text = util::read_file(name);
  if (!text || !util::utf8::is_valid(*text)) return std::nullopt;
  return std::move(*text);
}

// One instance serves one nesting level: includes create a new one with a larger depth over the
// same parser, so fresh names in nested files come from the same generator. The parser is held by
// reference and must outlive the call.
class Desugarer {
 public:
  Desugarer(Parser& parser, std::size_t include_depth) : parser_(parser), depth_(include_depth) {}

  Result program(std::vector<Command> commands) {
    std::vector<Norm> out;
    for (Command& c : commands) {
      PELLOQ_TRY(std::vector<Norm> got, command(std::move(c)));
      for (Norm& n : got) out.push_back(std::move(n));
    }
    return out;
  }

  Result command(Command c) {
    std::vector<Norm> out;
    auto emit = [&](Norm n) { out.push_back(std::move(n)); };
    switch (c.kind()) {
      case Command::Kind::SetOption: {
        auto& n = std::get<Command::SetOption>(c.node);
        emit(Norm{Norm::SetOption{n.name, std::move(n.value)}});
        break;
      }
      case Command::Kind::Sort: emit(Norm{std::move(std::get<Command::Sort>(c.node))}); break;
      case Command::Kind::Datatype: {
        auto& n = std::get<Command::Datatype>(c.node);
        emit(Norm{Norm::Sort{n.span, n.name, std::nullopt}});
        for (const DatatypeVariant& v : n.variants)
          emit(function(constructor_of_variant(v, n.name)));
        break;
      }
      case Command::Kind::Datatypes: {
        auto& n = std::get<Command::Datatypes>(c.node);
        // Three passes let members refer to each other whatever their order in the source. Sorts
        // with variants come first, since a presort's arguments may name them; then the presort
        // applications; then the constructors, whose inputs may name either. For a member Expr
        // with a variant taking ExprVec, and ExprVec declared as a vector of Expr, the output is
        // sort Expr, sort ExprVec, then the constructor.
        for (const cmd::DatatypesMember& m : n.members)
          if (std::holds_alternative<Subdatatypes::Variants>(m.decl.node))
            emit(Norm{Norm::Sort{m.span, m.name, std::nullopt}});
        for (cmd::DatatypesMember& m : n.members)
          if (auto* ns = std::get_if<Subdatatypes::NewSort>(&m.decl.node))
            emit(Norm{
                Norm::Sort{m.span, m.name, cmd::PresortApp{ns->presort, std::move(ns->args)}}});
        for (const cmd::DatatypesMember& m : n.members)
          if (const auto* vs = std::get_if<Subdatatypes::Variants>(&m.decl.node))
            for (const DatatypeVariant& v : vs->variants)
              emit(function(constructor_of_variant(v, m.name)));
        break;
      }
      case Command::Kind::Constructor: {
        auto& n = std::get<Command::Constructor>(c.node);
        emit(function(FunctionDecl{n.name, FunctionKind::Constructor, std::move(n.schema),
                                   std::nullopt, n.cost, n.unextractable, false, n.span}));
        break;
      }
      case Command::Kind::Relation: {
        auto& n = std::get<Command::Relation>(c.node);
        static const InternedSymbol kUnit = sym("Unit");
        // A relation is a function to Unit with no merge expression and no cost, and it is marked
        // unextractable.
        emit(function(FunctionDecl{n.name, FunctionKind::Relation,
                                   Schema{std::move(n.inputs), kUnit}, std::nullopt, std::nullopt,
                                   true, false, n.span}));
        break;
      }
      case Command::Kind::Function: {
        auto& n = std::get<Command::Function>(c.node);
        emit(function(FunctionDecl{n.name, FunctionKind::CustomFunction, std::move(n.schema),
                                   std::move(n.merge), std::nullopt, true, false, n.span}));
        break;
      }
      case Command::Kind::DeclareRuleset:
        emit(Norm{std::get<Command::DeclareRuleset>(c.node)});
        break;
      case Command::Kind::CombinedRuleset:
        emit(Norm{std::move(std::get<Command::CombinedRuleset>(c.node))});
        break;
      case Command::Kind::Rule: {
        InternedSymbol text_name;
        // The text is taken from the whole command, so it must be built while the rule is still in
        // place; the move into the output comes after. A name given in the source is kept.
        if (std::get<Command::Rule>(c.node).name.empty()) text_name = command_text_name(c);
        auto& n = std::get<Command::Rule>(c.node);
        if (n.name.empty()) n.name = text_name;
        emit(Norm{std::move(n)});
        break;
      }
      case Command::Kind::Rewrite: {
        // Computed first because the call below moves the rewrite out of the command.
        InternedSymbol name = command_text_name(c);
        auto& n = std::get<Command::Rewrite>(c.node);
        return desugar_rewrite(n.ruleset, name, std::move(n.rewrite), n.subsume);
      }
      case Command::Kind::Birewrite: {
        std::string text = command_text(c);
        auto& n = std::get<Command::Birewrite>(c.node);
        // Copies both sides and the conditions before the forward call moves them away. The
        // conditions therefore guard both directions.
        Rewrite reversed{n.rewrite.span, n.rewrite.rhs, n.rewrite.lhs, n.rewrite.conditions};
        // The two rules come from one command text, so the suffixes => and <= are what keeps their
        // names apart.
        PELLOQ_TRY(std::vector<Norm> forward,
                   desugar_rewrite(n.ruleset, sym(text + "=>"), std::move(n.rewrite), false));
        PELLOQ_TRY(std::vector<Norm> backward,
                   desugar_rewrite(n.ruleset, sym(text + "<="), std::move(reversed), false));
        for (Norm& x : forward) emit(std::move(x));
        for (Norm& x : backward) emit(std::move(x));
        break;
      }
      case Command::Kind::Action: emit(Norm{std::move(std::get<Command::Action>(c.node))}); break;
      case Command::Kind::RunSchedule:
        emit(Norm{std::move(std::get<Command::RunSchedule>(c.node))});
        break;
      case Command::Kind::PrintStats: emit(Norm{Norm::PrintStats{}}); break;
      case Command::Kind::Simplify: {
        auto& n = std::get<Command::Simplify>(c.node);
        static const InternedSymbol kBase = sym("desugar_simplify");
        // The expression is bound to a fresh global so that the extraction after the schedule can
        // refer to it. Push and Pop enclose the sequence, so neither the binding nor what the
        // schedule derives outlasts the command.
        InternedSymbol v = parser_.symbol_gen.fresh(kBase);
        emit(Norm{Norm::Push{1}});
        emit(Norm{Norm::Action{Action{Action::Let{n.span, v, std::move(n.expr)}}}});
        emit(Norm{Norm::RunSchedule{std::move(n.schedule)}});
        // The argument is a variable, so query_extract takes its short path and adds a single
        // Extract action. The whole sequence is five commands: Push, Let, RunSchedule, Extract,
        // Pop.
        for (Norm& x : query_extract(n.span, 0, Expr::var(n.span, v))) emit(std::move(x));
        emit(Norm{Norm::Pop{n.span, 1}});
        break;
      }
      case Command::Kind::QueryExtract: {
        auto& n = std::get<Command::QueryExtract>(c.node);
        return query_extract(n.span, n.variants, std::move(n.expr));
      }
      case Command::Kind::Check: emit(Norm{std::move(std::get<Command::Check>(c.node))}); break;
      case Command::Kind::PrintFunction:
        emit(Norm{std::get<Command::PrintFunction>(c.node)});
        break;
      case Command::Kind::PrintSize: emit(Norm{std::get<Command::PrintSize>(c.node)}); break;
      case Command::Kind::Input: emit(Norm{std::move(std::get<Command::Input>(c.node))}); break;
      case Command::Kind::Output: emit(Norm{std::move(std::get<Command::Output>(c.node))}); break;
      case Command::Kind::Push: emit(Norm{std::get<Command::Push>(c.node)}); break;
      case Command::Kind::Pop: emit(Norm{std::get<Command::Pop>(c.node)}); break;
      case Command::Kind::Fail: {
        auto& n = std::get<Command::Fail>(c.node);
        PELLOQ_TRY(std::vector<Norm> inner, command(std::move(*n.command)));
        // Reached for instance when the wrapped command is an include of a file without commands;
        // back() below needs at least one element.
        if (inner.empty())
          return error(DesugarError::Kind::EmptyFail,
                       fmt::format("{} fail around a command that desugars to no command",
                                   fmt_span(n.span)));
        // Only the last command goes inside Fail; those before it are emitted unwrapped. A
        // datatype with two variants under fail gives its sort, the first constructor, and Fail
        // around the second constructor.
        Norm last = std::move(inner.back());
        inner.pop_back();
        inner.push_back(Norm{Norm::Fail{n.span, Box<Norm>(std::move(last))}});
        return inner;
      }
      case Command::Kind::Include: return include(std::get<Command::Include>(c.node));
    }
    return out;
  }

 private:
  std::vector<Norm> query_extract(const Span& span, std::uint64_t variants, Expr e) {
    Expr n = Expr::lit(span, Literal::from_int(static_cast<std::int64_t>(variants)));
    std::vector<Norm> out;
    // A variable can be extracted directly by an action. Other expressions are matched by a rule,
    // so that they are looked up in the database and not added to it.
    if (e.as_var() != nullptr) {
      out.push_back(Norm{Norm::Action{Action{Action::Extract{span, std::move(e), std::move(n)}}}});
      return out;
    }
    static const InternedSymbol kVar = sym("desugar_qextract_var");
    static const InternedSymbol kRuleset = sym("desugar_qextract_ruleset");
    static const InternedSymbol kRulename = sym("desugar_qextract_rulename");
    InternedSymbol v = parser_.symbol_gen.fresh(kVar);
    InternedSymbol r = parser_.symbol_gen.fresh(kRuleset);
    InternedSymbol name = parser_.symbol_gen.fresh(kRulename);
    std::vector<Fact> check;
    // Copies the expression, which the rule body still needs. The check comes first because a rule
    // without a match simply does not fire, and an absent expression would otherwise go
    // unreported.
    check.push_back(Fact::fact(e));
    out.push_back(Norm{Norm::Check{span, std::move(check)}});
    out.push_back(Norm{Norm::DeclareRuleset{r}});
    std::vector<Action> head;
    head.push_back(Action{Action::Extract{span, Expr::var(span, v), std::move(n)}});
    std::vector<Fact> body;
    // The equality binds the fresh variable to the matched value, which is how the Extract in the
    // head gets at it.
    body.push_back(Fact::eq(span, Expr::var(span, v), std::move(e)));
    out.push_back(Norm{Norm::Rule{name, r, Rule{span, std::move(head), std::move(body)}}});
    out.push_back(Norm{Norm::RunSchedule{Schedule{
        Schedule::Run{span, RunConfig<InternedSymbol, InternedSymbol>{r, std::nullopt}}}}});
    return out;
  }

  Result include(const cmd::Include& inc) {
    // Tested before the file is opened. Commands given by the caller have depth 0, so a chain of
    // 64 nested files is accepted and the include that would open a 65th fails; a file that
    // includes itself ends here too.
    if (depth_ >= kMaxIncludeDepth)
      return error(DesugarError::Kind::IncludeTooDeep,
                   fmt::format("{} Includes nested deeper than {} files: {}", fmt_span(inc.span),
                               kMaxIncludeDepth, inc.file));
    std::optional<std::string> text = read_text_file(inc.file);
    if (!text)
      return error(DesugarError::Kind::ReadFile,
                   fmt::format("{} Failed to read file {}", fmt_span(inc.span), inc.file));
    auto parsed = parse_program(parser_, inc.file, *text);
    if (!parsed)
      return std::unexpected(
          DesugarError{DesugarError::Kind::Parse, std::move(parsed).error(), {}});
    // The file has been parsed in full by now, so a syntax error near its end means none of its
    // commands are desugared.
    return Desugarer(parser_, depth_ + 1).program(std::move(*parsed));
  }

  Parser& parser_;
  std::size_t depth_;
};

}  // namespace

// For (rewrite (Add a b) (Add b a)) the body is (= rewrite_var__ (Add a b)) and the head is (union
// rewrite_var__ (Add b a)): the shared variable carries the matched value from body to head.
Result desugar_rewrite(InternedSymbol ruleset, InternedSymbol name, Rewrite rewrite, bool subsume) {
  static const InternedSymbol kVar = sym("rewrite_var__");
  // Refers into the by-value parameter. It stays valid below because only the sides and conditions
  // are moved out, not the span.
  const Span& span = rewrite.span;
  std::vector<Action> head;
  std::optional<Action> change;
  if (subsume) {
    const Expr::Call* call = rewrite.lhs.as_call();
    if (call == nullptr)
      return error(DesugarError::Kind::SubsumeNonCall,
                   "Subsumed rewrite must have a function call on the lhs");
    // Copies the head and arguments of the left side now, since the body takes the left side by
    // move later. The action is held back so that it follows the union in the head.
    change = Action{Action::Change{span, ChangeKind::Subsume, call->head, call->args}};
  }
  head.push_back(Action{Action::Union{span, Expr::var(span, kVar), std::move(rewrite.rhs)}});
  if (change) head.push_back(std::move(*change));
  std::vector<Fact> body;
  body.reserve(rewrite.conditions.size() + 1);
  // The left side goes ahead of the conditions, which keep their source order.
  body.push_back(Fact::eq(span, Expr::var(span, kVar), std::move(rewrite.lhs)));
  for (Fact& f : rewrite.conditions) body.push_back(std::move(f));
  std::vector<Norm> out;
  out.push_back(Norm{Norm::Rule{name, ruleset, Rule{span, std::move(head), std::move(body)}}});
  return out;
}

Result desugar_program(std::vector<Command> commands, Parser& parser) {
  return Desugarer(parser, 0).program(std::move(commands));
}

Result desugar_command(Command command, Parser& parser) {
  return Desugarer(parser, 0).command(std::move(command));
}

}  // namespace pelloq::ast
