// pelloq/ast: s-expressions and the reader.
//
// The reader turns program text into s-expressions (lists, literals and bare atoms), each with
// the span of its text. It settles the lexical rules: whitespace (U+0009..U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), comments (";" to the
// end of the line), string escapes (\" \\ \n \t), and which atoms are Int, Float or Bool literals.
//
//   SourceRef src = make_source(std::nullopt, "(f 1) ; note");
//   auto sexps = read_all_sexps(src, 0);   // one list: (f 1)
//
// The text is read in one pass with an explicit stack of open lists, so nesting is bounded only
// by memory; copying, comparing and destroying s-expressions recurse no deeper than one level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/ast/detail/tree.hpp"
#include "pelloq/ast/literal.hpp"
#include "pelloq/ast/span.hpp"

namespace pelloq::ast {

class Sexp {
 public:
  enum class Kind : std::uint8_t { Literal, Atom, List };

  [[nodiscard]] static Sexp literal(Literal value, Span span);
  [[nodiscard]] static Sexp atom(InternedSymbol text, Span span);
  [[nodiscard]] static Sexp list(std::vector<Sexp> items, Span span);

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const Span& span() const noexcept { return span_; }
  [[nodiscard]] const Literal* as_literal() const noexcept {
    return kind_ == Kind::Literal ? &literal_ : nullptr;
  }
  [[nodiscard]] const InternedSymbol* as_atom() const noexcept {
    return kind_ == Kind::Atom ? &atom_ : nullptr;
  }
  [[nodiscard]] const std::vector<Sexp>* as_list() const noexcept {
    return kind_ == Kind::List ? &items_ : nullptr;
  }

  // A list with at least one element whose first element is an atom: its head, the elements
  // after it and its span.
  struct Call {
    InternedSymbol head;
    std::span<const Sexp> args;
    const Span* span;
  };

  // Checks of one s-expression; each fails with the span of this s-expression and
  //   expect_atom, expect_call, expect_list   "expected {description}"
  //   expect_uint                             "expected {description} to be a nonnegative integer
  //   literal" expect_string                           "expected {description} to be a string
  //   literal"
  [[nodiscard]] std::expected<InternedSymbol, ParseError> expect_atom(
      std::string_view description) const;
  [[nodiscard]] std::expected<Call, ParseError> expect_call(std::string_view description) const;
  [[nodiscard]] std::expected<std::span<const Sexp>, ParseError> expect_list(
      std::string_view description) const;
  [[nodiscard]] std::expected<std::uint64_t, ParseError> expect_uint(
      std::string_view description) const;
  [[nodiscard]] std::expected<std::string, ParseError> expect_string(
      std::string_view description) const;

  Sexp(const Sexp& o);
  Sexp(Sexp&&) noexcept = default;
  Sexp& operator=(const Sexp& o);
  Sexp& operator=(Sexp&&) noexcept = default;
  ~Sexp();

  // Same shape and contents; spans take no part.
  friend bool operator==(const Sexp& a, const Sexp& b);

 private:
  friend struct SexpTree;
  Sexp() = default;
  Sexp(Kind kind, Span&& span, Literal literal, std::vector<Sexp>&& items,
       InternedSymbol atom) noexcept
      : span_(std::move(span)),
        literal_(literal),
        items_(std::move(items)),
        atom_(atom),
        kind_(kind) {}

  Span span_;
  Literal literal_;
  std::vector<Sexp> items_;
  InternedSymbol atom_;
  Kind kind_ = Kind::List;
};

// The reading position: a shared source and a byte offset into its contents (always on a
// character boundary).
struct Reader {
  SourceRef source;
  std::size_t index = 0;
};

// Moves the reader past whitespace and comments.
void skip_whitespace_and_comments(Reader& reader) noexcept;

// Reads exactly one s-expression (an atom, a literal or a whole list) and the whitespace and
// comments after it. Errors: "unexpected end of file" (empty span at the end of the text),
// "unexpected `)`", "string is missing end quote", "unrecognized escape character " and the
// character.
[[nodiscard]] std::expected<Sexp, ParseError> read_sexp(Reader& reader);

// Every s-expression of `source` from byte `start` to the end, in text order, or the first error.
[[nodiscard]] std::expected<std::vector<Sexp>, ParseError> read_all_sexps(const SourceRef& source,
                                                                          std::size_t start);

// Whether the text fed so far reads, that is whether read_all_sexps would succeed on all of it,
// decided as the text arrives at a cost proportional to each new piece: the interactive loop
// asks after every line, and re-reading its whole buffer each time would be quadratic in a long
// multi-line form. Feed whole UTF-8 characters.
//
//   SexpScanner s;
//   s.feed("(f \"a\"\n");  // s.complete() is false: the list is open
//   s.feed(")\n");           // now true
class SexpScanner {
 public:
  void feed(std::string_view text) noexcept;
  [[nodiscard]] bool complete() const noexcept {
    return !broken_ && depth_ == 0 && state_ != State::String && state_ != State::Escape;
  }

 private:
  enum class State : std::uint8_t { Between, Atom, Comment, String, Escape };
  State state_ = State::Between;
  std::size_t depth_ = 0;  // lists open
  bool broken_ = false;    // a reader error no later text can mend: a stray `)`, a bad escape
};

// How the reader classifies an atom's text: Bool, Int, the special floats NaN, inf, -inf, a
// finite decimal Float; nothing for a plain atom.
[[nodiscard]] std::optional<Literal> classify_atom(std::string_view text);

}  // namespace pelloq::ast
