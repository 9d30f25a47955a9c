// corvenna/lean: the error of writing Lean 4 source.
//
// A small value: a Kind in the order the binding's mapper sees the variants, its text, and
// message() giving the user-facing text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <fmt/format.h>

namespace corvenna::lean {

struct LeanError {
  enum class Kind : std::uint8_t {
    InvalidName,         // text: the name (empty, control characters, « or », invalid UTF-8)
    IntegerOutOfRange,   // text: the decimal value
    RationalOutOfRange,  // text: the rational
    TextTooLong,         // text: the cap in bytes
  };
  Kind kind;
  std::string text;

  // "cannot write the name 'a»b' as a Lean identifier", "integer 1180591620717411303424 does not
  // fit a signed 64-bit literal", "rational 1/18446744073709551616 does not fit signed 64-bit
  // literals".
  std::string message() const {
    switch (kind) {
      case Kind::InvalidName:
        return fmt::format("cannot write the name '{}' as a Lean identifier", text);
      case Kind::IntegerOutOfRange:
        return fmt::format("integer {} does not fit a signed 64-bit literal", text);
      case Kind::RationalOutOfRange:
        return fmt::format("rational {} does not fit signed 64-bit literals", text);
      case Kind::TextTooLong:
        return fmt::format("the Lean text of this expression passes {} bytes (a shared "
                           "sub-expression is written at every occurrence)",
                           text);
    }
    return {};
  }
  bool operator==(const LeanError&) const = default;
};

template <class T>
using LeanResult = std::expected<T, LeanError>;

}  // namespace corvenna::lean
