// Lean 4 identifiers: which names stand as they are, which need «quoting», which cannot be written.
#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/base/utf8.hpp"
#include "core/lean/lean.hpp"

namespace corvenna::lean {
namespace {

// The code points of a UTF-8 text; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view s) {
  std::vector<char32_t> out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::optional<Utf8Char> c = utf8_decode(s, i);
    if (!c) return std::nullopt;
    out.push_back(c->code_point);
    i += c->length;
  }
  return out;
}

bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Lean's letter-like characters: Greek except λ, Π and Σ; Coptic; polytonic Greek; the
// letter-like symbols block; mathematical alphanumeric letters.
bool is_letter_like(char32_t c) {
  return (c >= 0x3B1 && c <= 0x3C9 && c != 0x3BB) ||
         (c >= 0x391 && c <= 0x3A9 && c != 0x3A0 && c != 0x3A3) || (c >= 0x3CA && c <= 0x3FB) ||
         (c >= 0x1F00 && c <= 0x1FFE) || (c >= 0x2100 && c <= 0x214F) ||
         (c >= 0x1D49C && c <= 0x1D59F);
}

bool is_subscript_alnum(char32_t c) {
  return (c >= 0x2080 && c <= 0x2089) || (c >= 0x2090 && c <= 0x209C) ||
         (c >= 0x1D62 && c <= 0x1D6A);
}

bool is_id_first(char32_t c) { return is_ascii_letter(c) || c == '_' || is_letter_like(c); }

bool is_id_rest(char32_t c) {
  return is_id_first(c) || (c >= '0' && c <= '9') || c == '\'' || c == '!' || c == '?' ||
         is_subscript_alnum(c);
}

// Characters that may not appear even between « and »: the quotes themselves and every control
// or line-separating character, which would let a name reach into the surrounding source.
bool is_unquotable(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == U'«' ||
         c == U'»';
}

// Identifier-shaped tokens of Lean 4 and Mathlib that cannot stand as a name.
bool is_keyword(std::string_view s) {
  static constexpr std::string_view kKeywords[] = {
      "abbrev",
      "at",
      "attribute",
      "axiom",
      "break",
      "by",
      "calc",
      "catch",
      "class",
      "continue",
      "decreasing_by",
      "def",
      "deriving",
      "do",
      "elab",
      "else",
      "end",
      "example",
      "exists",
      "export",
      "extends",
      "finally",
      "for",
      "forall",
      "from",
      "fun",
      "have",
      "haveI",
      "hiding",
      "if",
      "import",
      "in",
      "include",
      "inductive",
      "infix",
      "infixl",
      "infixr",
      "instance",
      "let",
      "letI",
      "local",
      "macro",
      "macro_rules",
      "match",
      "mut",
      "mutual",
      "namespace",
      "nofun",
      "nomatch",
      "noncomputable",
      "notation",
      "obtain",
      "omit",
      "opaque",
      "open",
      "partial",
      "postfix",
      "prefix",
      "private",
      "Prop",
      "protected",
      "renaming",
      "return",
      "scoped",
      "section",
      "set_option",
      "show",
      "Sort",
      "sorry",
      "structure",
      "suffices",
      "syntax",
      "termination_by",
      "then",
      "theorem",
      "this",
      "try",
      "Type",
      "universe",
      "unless",
      "unsafe",
      "using",
      "variable",
      "where",
      "with",
      "_",
  };
  for (std::string_view k : kKeywords)
    if (k == s) return true;
  return false;
}

}  // namespace

LeanResult<std::string> lean_identifier(std::string_view name) {
  const auto cps = decode_utf8(name);
  if (!cps || cps->empty())
    return std::unexpected(LeanError{LeanError::Kind::InvalidName, std::string(name)});
  bool plain = is_id_first(cps->front());
  for (std::size_t i = 1; plain && i < cps->size(); ++i) plain = is_id_rest((*cps)[i]);
  if (plain && !is_keyword(name)) return std::string(name);
  for (char32_t c : *cps)
    if (is_unquotable(c))
      return std::unexpected(LeanError{LeanError::Kind::InvalidName, std::string(name)});
  return fmt::format("«{}»", name);
}

}  // namespace corvenna::lean
