// corvenna/parse: the error of the infix parser.
//
// A small value: the kind, the message, and the byte span it concerns; code() and display() give
// the user-facing code and text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvenna::parse {

enum class InfixParseKind : std::uint8_t { Lexical = 1, Syntax = 2, UnknownFunction = 3 };

struct InfixParseError {
  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;  // byte offsets [start, end)
  std::string message;
  InfixParseKind kind = InfixParseKind::Syntax;

  // "E-PARSE-001" (Lexical), "E-PARSE-002" (Syntax), "E-PARSE-003" (UnknownFunction).
  std::string_view code() const noexcept {
    switch (kind) {
      case InfixParseKind::Lexical: return "E-PARSE-001";
      case InfixParseKind::Syntax: return "E-PARSE-002";
      case InfixParseKind::UnknownFunction: return "E-PARSE-003";
    }
    return "E-PARSE-003";
  }
  // "[" code "] " message, then " (bytes start–end)" (an en dash) when there is a span.
  std::string display() const {
    std::string out = fmt::format("[{}] {}", code(), message);
    if (span) out += fmt::format(" (bytes {}\u2013{})", span->first, span->second);
    return out;
  }
};

}  // namespace corvenna::parse
