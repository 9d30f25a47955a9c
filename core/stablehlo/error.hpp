// corvenna/stablehlo: the error of StableHLO export.
//
// A small value: a Kind in the order the binding's mapper sees the variants, its text, and
// message() giving the user-facing text.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace corvenna::stablehlo {

struct StablehloError {
  enum class Kind : std::uint8_t {
    UnsupportedFunction,  // text: the function name
    MissingArgument,      // text: the function name (sqrt, sin, cos, exp or log without argument)
    UnboundSymbol,        // text: the symbol name
    UnsupportedNode,      // text: the node kind ("Piecewise", ...)
    IntegerOutOfRange,    // text: the decimal value
    RationalOutOfRange,   // text: the rational
    EmptyFunctionName,
  };
  Kind kind;
  std::string text;

  // "unsupported function: foo", "function 'sin' has no argument", "symbol 'y' is not an input",
  // "unsupported node type: Piecewise", "integer 1180591620717411303424 does not fit a signed
  // 64-bit integer", "rational 1/10^400... does not fit the double range", "function name is
  // empty".
  std::string message() const {
    switch (kind) {
      case Kind::UnsupportedFunction: return fmt::format("unsupported function: {}", text);
      case Kind::MissingArgument: return fmt::format("function '{}' has no argument", text);
      case Kind::UnboundSymbol: return fmt::format("symbol '{}' is not an input", text);
      case Kind::UnsupportedNode: return fmt::format("unsupported node type: {}", text);
      case Kind::IntegerOutOfRange:
        return fmt::format("integer {} does not fit a signed 64-bit integer", text);
      case Kind::RationalOutOfRange:
        return fmt::format("rational {} does not fit the double range", text);
      case Kind::EmptyFunctionName: return "function name is empty";
    }
    return {};
  }
  bool operator==(const StablehloError&) const = default;
};

}  // namespace corvenna::stablehlo
