// pelloq/ast: desugaring parsed commands into normalised commands.
//
// Seven keywords have no normalised form: "datatype" and "datatype*" become sort and constructor
// declarations, "rewrite" and "birewrite" become rules, "simplify" and "query-extract" become
// short command sequences around fresh names, and "include" is replaced by the desugared
// commands of the named file. "constructor", "relation" and "function" become one Function
// declaration with the defaults of each kind. Everything else passes through. Nothing about names
// or sorts is checked here: that is the type checker's work.
//
//   auto norm = desugar_program(std::move(parsed), engine_parser);
//
// Fresh names come from the parser's SymbolGen (bases "desugar_simplify",
// "desugar_qextract_var", "desugar_qextract_ruleset", "desugar_qextract_rulename"). Rules without
// a name, and rules made from rewrites, are named by command_text_name.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"

namespace pelloq::ast {

// Includes nest at most this deep; a deeper include (an include cycle) fails instead of
// recursing until the stack runs out.
inline constexpr std::size_t kMaxIncludeDepth = 64;

// The error of desugaring. The engine carries a Parse error as its own ParseError variant and
// the others with their text.
struct DesugarError {
  enum class Kind : std::uint8_t {
    Parse,           // a parse error in an included file (parse holds it)
    ReadFile,        // "{span} Failed to read file {name}"
    SubsumeNonCall,  // "Subsumed rewrite must have a function call on the lhs"
    IncludeTooDeep,  // "{span} Includes nested deeper than 64 files: {name}"
    EmptyFail,       // "{span} fail around a command that desugars to no command"
  };
  Kind kind;
  std::optional<ParseError> parse;
  std::string text;  // the message of every kind but Parse

  // The display text: the parse error's text, or `text`.
  [[nodiscard]] std::string message() const;
};

// Desugars each command in order and concatenates the results; the first error ends the call.
[[nodiscard]] std::expected<std::vector<NormCommand>, DesugarError> desugar_program(
    std::vector<Command> commands, Parser& parser);

// One command to its normalised commands (possibly none).
[[nodiscard]] std::expected<std::vector<NormCommand>, DesugarError> desugar_command(Command command,
                                                                                    Parser& parser);

// One rewrite to one Rule named `name` in rule set `ruleset`: body (= rewrite_var__ lhs) and the
// conditions, head (union rewrite_var__ rhs) and, with `subsume`, (subsume lhs), which needs a
// call on the left side.
[[nodiscard]] std::expected<std::vector<NormCommand>, DesugarError> desugar_rewrite(
    InternedSymbol ruleset, InternedSymbol name, Rewrite rewrite, bool subsume);

// The text form of `command` with every double quote turned into a single quote, interned.
[[nodiscard]] InternedSymbol command_text_name(const Command& command);

}  // namespace pelloq::ast
