// pelloq/ast: source records, spans and parse errors.
//
// Every syntax node carries a Span saying where it came from: nowhere (Panic), a byte range of a
// program text (Program), or a place in pelloq's own source (Code) for syntax the engine builds
// itself. A span holds offsets only; lines and columns are computed when a span is displayed, by
// walking the text from its start, so reading and parsing keep no per-line bookkeeping.
//
//   SourceRef src = make_source("f.txt", text);
//   Span s = Span::program(src, 0, 1);
//   fmt_span(s)   // "In 1:1-1 of f.txt: x"
//
// Copying a span takes one more (atomic) reference to its record; the program text is never
// copied after make_source. Spans take no part in the equality of syntax nodes: operator==
// on two spans is always true, so two trees compare equal when they differ only in where they
// came from. Use same_location to compare places.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace pelloq::ast {

// One program text, shared by every span into it.
struct SourceFile {
  std::string contents;             // UTF-8
  std::optional<std::string> name;  // file name, as the caller gave it
};
using SourceRef = std::shared_ptr<const SourceFile>;

// A new shared record holding a copy of `text`.
[[nodiscard]] SourceRef make_source(std::optional<std::string> name, std::string_view text);

// A place in pelloq's own source.
struct CodeLocation {
  std::string file;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class Span {
 public:
  enum class Kind : std::uint8_t { Panic, Program, Code };

  // Span::Panic: no location.
  Span() noexcept = default;

  // Span::Program over bytes [start, end) of `file`; start <= end <= size, both on character
  // boundaries (the reader guarantees it).
  [[nodiscard]] static Span program(SourceRef file, std::size_t start, std::size_t end);
  // Span::Code at `file`:`line`:`column` (1-based).
  [[nodiscard]] static Span code(std::string file, std::uint32_t line, std::uint32_t column);
  // Span::Code naming the caller's own place, with the path trimmed to the repository
  // ("pelloq/ast/routines.hpp").
  [[nodiscard]] static Span here(std::source_location at = std::source_location::current());

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // Program spans only.
  [[nodiscard]] const SourceFile& file() const noexcept {
    return *static_cast<const SourceFile*>(record_.get());
  }
  [[nodiscard]] SourceRef file_ref() const noexcept {
    return SourceRef(record_, static_cast<const SourceFile*>(record_.get()));
  }
  [[nodiscard]] std::size_t start() const noexcept { return start_; }
  [[nodiscard]] std::size_t end() const noexcept { return end_; }
  // Code spans only.
  [[nodiscard]] const CodeLocation& code_location() const noexcept {
    return *static_cast<const CodeLocation*>(record_.get());
  }

  // Span::string: the covered text of a program span, borrowed from its source. Stops with
  // "Span::Panic in Span::String" for Panic and "not yet implemented" for Code.
  [[nodiscard]] std::string_view string() const;

  // Same kind and same place (same source record and offsets, or same code location).
  friend bool same_location(const Span& a, const Span& b) noexcept;

  // Spans never decide the equality of syntax nodes.
  friend constexpr bool operator==(const Span&, const Span&) noexcept { return true; }

 private:
  std::shared_ptr<const void> record_;  // SourceFile (Program) or CodeLocation (Code)
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  Kind kind_ = Kind::Panic;
};

// 1-based line and column (in characters) of byte offset `offset` of `text`; a line feed starts
// a new line, every other character (carriage return and tab included) is one column.
struct LineColumn {
  std::size_t line;
  std::size_t column;
};
[[nodiscard]] LineColumn position_of(std::string_view text, std::size_t offset) noexcept;

// The text form of a span: "In L1:C1-C2: TEXT", "In L1:C1-L2:C2: TEXT", with " of FILE" after
// the position for a named source, or "At L:C of FILE" for a code span. Stops with
// "Span::Panic in impl Display" for a Panic span.
[[nodiscard]] std::string fmt_span(const Span& span);
void append_span(std::string& out, const Span& span);

// The error of the reader and both grammars.
struct ParseError {
  Span span;
  std::string message;

  // "{span}\nparse error: {message}".
  [[nodiscard]] std::string text() const;
  // ParseError(<span text>, "<message with the usual escapes>").
  [[nodiscard]] std::string debug_text() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace pelloq::ast

namespace pelloq {
using ast::ParseError;
}  // namespace pelloq
