/*
 * Builds spans, compares their places and writes them out as the text of errors. The factories
 * store either a program record or a code location behind one untyped pointer and set the kind
 * that tells which it is, so string, same_location and append_span look at the kind before they
 * read the record. For display, append_span asks position_of for lines and columns, and both
 * ParseError texts go through append_span.
 */
#include "pelloq/ast/span.hpp"

#include <fmt/format.h>

#include "pelloq/ast/detail/text.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::ast {

SourceRef make_source(std::optional<std::string> name, std::string_view text) {
  return std::make_shared<const SourceFile>(SourceFile{std::string(text), std::move(name)});
}

Span Span::program(SourceRef file, std::size_t start, std::size_t end) {
  Span s;
  s.record_ = std::move(file);
  s.start_ = start;
  s.end_ = end;
  s.kind_ = Kind::Program;
  return s;
}

Span Span::code(std::string file, std::uint32_t line, std::uint32_t column) {
  Span s;
  s.record_ = std::make_shared<const CodeLocation>(CodeLocation{std::move(file), line, column});
  s.kind_ = Kind::Code;
  return s;
}

Span Span::here(std::source_location at) {
  std::string_view path = at.file_name();
  // The last "pelloq/" counts, so "/src/pelloq/pelloq/ast/expr.hpp" becomes "pelloq/ast/expr.hpp";
  // a path without it is kept whole.
  if (auto pos = path.rfind("pelloq/"); pos != std::string_view::npos) path.remove_prefix(pos);
  return code(std::string(path), at.line(), at.column());
}

std::string_view Span::string() const {
  switch (kind_) {
    case Kind::Panic: util::fatal("Span::Panic in Span::String");
    case Kind::Code: util::fatal("not yet implemented");
    case Kind::Program: break;
  }
  // The view is made before substr, because std::string::substr would return a temporary copy and
  // leave the result dangling.
  return std::string_view(file().contents).substr(start_, end_ - start_);
}

bool same_location(const Span& a, const Span& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Span::Kind::Panic: return true;
    case Span::Kind::Program:
      // Records are compared by pointer, so equal texts from two make_source calls are different
      // places.
      return a.record_ == b.record_ && a.start_ == b.start_ && a.end_ == b.end_;
    case Span::Kind::Code: {
      const CodeLocation& x = a.code_location();
      const CodeLocation& y = b.code_location();
      return x.file == y.file && x.line == y.line && x.column == y.column;
    }
  }
  return false;
}

LineColumn position_of(std::string_view text, std::size_t offset) noexcept {
  LineColumn pos{1, 1};
  std::size_t i = 0;
  // With "a\nbc" and offset 3 the walk passes "a", the line feed and "b", and gives 2:2. An offset
  // beyond the text stops at its end.
  while (i < text.size() && i < offset) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++pos.line;
      pos.column = 1;
      ++i;
    } else {
      ++pos.column;
      i += c < 0x80 ? 1 : util::utf8::decode(text, i).length;
    }
  }
  return pos;
}

void append_span(std::string& out, const Span& span) {
  switch (span.kind()) {
    case Span::Kind::Panic: util::fatal("Span::Panic in impl Display");
    case Span::Kind::Code: {
      const CodeLocation& at = span.code_location();
      fmt::format_to(std::back_inserter(out), "At {}:{} of {}", at.line, at.column, at.file);
      return;
    }
    case Span::Kind::Program: break;
  }
  const SourceFile& file = span.file();
  std::string_view text = file.contents;
  LineColumn first = position_of(text, span.start());
  // The end position is that of the last covered character: the one that ends at byte end().
  LineColumn last = first;
  if (span.end() > span.start()) {
    std::size_t i = span.start();
    std::size_t last_start = i;
    // Characters vary in length, so the last one is found by walking forward. For bytes 0 to 3 of
    // "abc", last_start ends at 2 and the text reads "In 1:1-3". An empty span skips this and
    // repeats its first column.
    while (i < span.end()) {
      last_start = i;
      i += util::utf8::decode(text, i).length;
    }
    last = position_of(text, last_start);
  }
  auto it = std::back_inserter(out);
  if (first.line == last.line) {
    fmt::format_to(it, "In {}:{}-{}", first.line, first.column, last.column);
  } else {
    fmt::format_to(it, "In {}:{}-{}:{}", first.line, first.column, last.line, last.column);
  }
  if (file.name) fmt::format_to(it, " of {}", *file.name);
  out += ": ";
  out += span.string();
}

std::string fmt_span(const Span& span) {
  std::string out;
  append_span(out, span);
  return out;
}

// A ParseError needs a span with a place: append_span stops the program on a Panic span.
std::string ParseError::text() const {
  std::string out;
  append_span(out, span);
  out += "\nparse error: ";
  out += message;
  return out;
}

std::string ParseError::debug_text() const {
  std::string out = "ParseError(";
  append_span(out, span);
  out += ", ";
  detail::append_quoted(out, message);
  out += ')';
  return out;
}

}  // namespace pelloq::ast
