// corvenna/parse: the infix parser.
//
// Reads an expression in ordinary infix notation ("2*x^2 + sin(y)/3") into an ExprPool. Two
// stages: a lexer that turns the whole text into InfixTokens with byte offsets, then a
// binding-power (Pratt) parser over them. Binding powers: "+" "-" 10 and "*" "/" 20, both
// left-associative; prefix "+" "-" 25; "^" and "**" right-associative, binding tighter than
// anything on either side (2^3^2 = 2^(3^2), -x^2 = -(x^2)). "-a" is Mul[-1, a], "a/b" is a·b^-1,
// literals are not folded, juxtaposition is not multiplication. Identifiers resolve through the
// caller's name map; an unknown one becomes a new Real symbol and is added to the map. Calls are
// allowed for 25 known function names only.
//
//   NameMap names;
//   auto e = parse_expr("x + 1", pool, names);       // names now holds "x"
//   if (!e) report(e.error().display());             // "[E-PARSE-002] empty expression (bytes
//   0–0)"
//
// The parser walks with an explicit stack, so nesting depth is bounded by memory, not by the C
// stack. Nodes interned and names added before an error stay in the pool and the map.
#pragma once

#include <absl/container/flat_hash_map.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/kernel/expr.hpp"
#include "core/parse/error.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::parse {

// --- types ------------------------------------------------------------------------------------

enum class TokenKind : std::uint8_t {
  Num,
  Ident,
  Plus,
  Minus,
  Star,
  Slash,
  Caret,
  StarStar,
  LParen,
  RParen,
  Comma,
  Eof,
};

// A token refers to the text it was read from, which must outlive it.
struct InfixToken {
  TokenKind kind = TokenKind::Eof;
  std::size_t offset = 0;  // of the token's first byte; Eof: the length of the input
  std::string_view text;   // Num and Ident only

  // The kind's name, and for Num and Ident the text quoted: Num("12"), Ident("x"), Plus.
  std::string debug() const;
};

// Identifier text to expression, owned by the caller; the parser adds every symbol it creates.
using NameMap = absl::flat_hash_map<std::string, kernel::ExprId>;

// --- operations -------------------------------------------------------------------------------

// The tokens of `text`, ending with Eof; or the Lexical error "unexpected character 'c'" with the
// span of that byte. The whole text is lexed, so a lexical error anywhere is found first.
[[nodiscard]] std::expected<std::vector<InfixToken>, InfixParseError> tokenize(
    std::string_view text);

// Parses all of `text` into `pool`. Errors (each with its span): Lexical "unexpected character",
// "integer literal out of range: <literal>" (beyond 9223372036854775807), "invalid float literal:
// <literal>" (such as 1e); Syntax "empty expression", "unexpected token <debug>", "empty
// parentheses", "expected RParen", "expected RParen but reached end of input"; UnknownFunction
// "unknown function '<name>'".
[[nodiscard]] std::expected<kernel::ExprId, InfixParseError> parse_expr(std::string_view text,
                                                                        kernel::ExprPool& pool,
                                                                        NameMap& names);

}  // namespace corvenna::parse
