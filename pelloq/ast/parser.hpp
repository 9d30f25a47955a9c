// pelloq/ast: the parser state and the grammar of pelloq programs.
//
// parse_program turns program text into GenericCommands: it reads every s-expression first
// (sexp.hpp), then parses each into commands with the grammar of commands, schedules and options,
// which uses the grammar of expressions, facts and actions. Every failure is the first ParseError
// met, carrying the span of the offending s-expression: "expected {description}" for a wrong
// shape, the form's usage text for a wrong argument count.
//
//   Parser parser;                                        // one per engine
//   auto cmds = parse_program(parser, std::nullopt, "(datatype Math (Num i64))");
//   if (!cmds) report(cmds.error().text());
//
// The Parser holds three registries of parser extensions (Macro objects, empty unless a host
// registers one; nothing in pelloq does) and the engine's fresh-name generator SymbolGen, from
// which desugaring, type checking, global removal and lowering all draw.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/ast/sexp.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::ast {

class Parser;

// The fresh-name generator: fresh(base) is the interned text reserved_symbol + base + count, and
// then count grows by one, so no two generated names of one engine are equal. The prefix is set
// before the first name is generated and never changes afterwards. (The engine calls
// it its FreshNameGen.)
struct SymbolGen {
  std::string reserved_symbol = "$";
  std::uint64_t count = 0;

  // With base x in a new generator: $x0, then $x1.
  [[nodiscard]] InternedSymbol fresh(InternedSymbol base);
};
using FreshNameGen = SymbolGen;

// fresh_symbol: a fresh variable for the result of a resolved call: named
// gen.fresh(target.name()), of the target's output sort (the shared handle), not global.
template <class R>
[[nodiscard]] ResolvedVar<R> fresh_symbol(SymbolGen& gen, const CallTarget<R>& target) {
  return ResolvedVar<R>{gen.fresh(target.name()), target.output(), false};
}

// A parser extension handling lists headed by name(). parse gets the elements after the head,
// the span of the whole list and the parser. Extensions are shared between copies of a Parser,
// so parse must not change the extension itself.
template <class Result>
class Macro {
 public:
  virtual ~Macro() = default;
  [[nodiscard]] virtual InternedSymbol name() const = 0;
  [[nodiscard]] virtual std::expected<Result, ParseError> parse(std::span<const Sexp> args,
                                                                const Span& span,
                                                                Parser& parser) const = 0;
};
using CommandMacro = Macro<std::vector<Command>>;
using ActionMacro = Macro<std::vector<Action>>;
using ExprMacro = Macro<Expr>;

class Parser {
 public:
  // Parser::new: empty registries, reserved symbol "$", count 0.
  Parser() = default;

  util::InsertionOrderedMap<InternedSymbol, std::shared_ptr<const CommandMacro>> commands;
  util::InsertionOrderedMap<InternedSymbol, std::shared_ptr<const ActionMacro>> actions;
  util::InsertionOrderedMap<InternedSymbol, std::shared_ptr<const ExprMacro>> exprs;
  SymbolGen symbol_gen;

  // Store an extension under its name, replacing an earlier one of that name.
  void add_command_extension(std::shared_ptr<const CommandMacro> m);
  void add_action_extension(std::shared_ptr<const ActionMacro> m);
  void add_expr_extension(std::shared_ptr<const ExprMacro> m);

  // A literal gives Lit, an atom Var, "()" the Unit literal, a list headed by an atom a Call (or
  // what an expression extension of that head gives); anything else fails with
  // "expected call expression".
  [[nodiscard]] std::expected<Expr, ParseError> parse_expr(const Sexp& sexp);
};

// ---------------------------------------------------------------------------------------------
// Expressions, facts, actions and declaration pieces

// (= a b) gives Eq ("usage: (= <expr> <expr>)" for another count); any other call a Fact;
// anything that is not a call fails with "expected fact".
[[nodiscard]] std::expected<Fact, ParseError> parse_fact(Parser& parser, const Sexp& sexp);

// The forms let, set, delete, subsume, union, extract and panic, else a bare expression action.
// Built-in forms give exactly one action; an extension may give any number.
[[nodiscard]] std::expected<std::vector<Action>, ParseError> parse_action(Parser& parser,
                                                                          const Sexp& sexp);

// A Schema from the input sort list and the output sort.
[[nodiscard]] std::expected<Schema, ParseError> parse_schema(const Sexp& inputs,
                                                             const Sexp& output);

// One member of a "datatype*" group: (sort Name (Presort args...)) or (Name variant...).
[[nodiscard]] std::expected<cmd::DatatypesMember, ParseError> parse_datatype_member(
    Parser& parser, const Sexp& sexp);

// One datatype variant: (Name sort... [:cost n]).
[[nodiscard]] std::expected<DatatypeVariant, ParseError> parse_variant(const Sexp& sexp);

// ---------------------------------------------------------------------------------------------
// Commands, schedules, options

// One option as parse_options returns it: the key text (":name", colon included) and the items
// after it up to the next key. Borrows from the command's s-expression.
struct ParsedOption {
  std::string_view key;
  std::span<const Sexp> values;
};

// Splits a run of items into options; an item where a key is expected that is not an atom
// starting with ':' fails with "option key must start with ':'".
[[nodiscard]] std::expected<std::vector<ParsedOption>, ParseError> parse_options(
    std::span<const Sexp> items);

// All commands of a program in source order, or the first error. The whole text is read before
// the first command is parsed.
[[nodiscard]] std::expected<std::vector<Command>, ParseError> parse_program(
    Parser& parser, std::optional<std::string> file_name, std::string_view text);

// One top-level s-expression to its commands.
[[nodiscard]] std::expected<std::vector<Command>, ParseError> parse_command(Parser& parser,
                                                                            const Sexp& sexp);

// Schedules and "fail" commands are the only nodes that hold themselves, and every pass over
// them (and the engine running a schedule) recurses: they nest at most this deep, a deeper one
// failing with "schedule nested deeper than 64 levels" or "fail nested deeper than 64
// levels" at its list. Expressions are not bounded.
inline constexpr std::size_t kMaxCommandNesting = 64;

[[nodiscard]] std::expected<Schedule, ParseError> parse_schedule(Parser& parser, const Sexp& sexp);

// The expression of the first s-expression of `text`; the rest of the text is not looked at.
[[nodiscard]] std::expected<Expr, ParseError> parse_expr_from_text(
    Parser& parser, std::optional<std::string> file_name, std::string_view text);

}  // namespace pelloq::ast
