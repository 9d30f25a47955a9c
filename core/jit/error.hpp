// corvenna/jit: the error of compiling an expression.
//
// A small value: a Kind in the order the binding's mapper sees the variants, its text, and
// message() giving the user-facing text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvenna::jit {

// Compile answers UnsupportedNode for a function that has no double value; the other variants
// belong to a native code generator and do not arise in this system.
struct JitError {
  enum class Kind : std::uint8_t {
    UnsupportedNode = 0,
    CompilationFailed,
    InitError,
    NotAvailable
  };
  Kind kind = Kind::CompilationFailed;
  std::string text;

  static JitError unsupported_node(std::string text) {
    return {Kind::UnsupportedNode, std::move(text)};
  }
  static JitError compilation_failed(std::string text) {
    return {Kind::CompilationFailed, std::move(text)};
  }
  static JitError init_error(std::string text) { return {Kind::InitError, std::move(text)}; }
  static JitError not_available(std::string text) { return {Kind::NotAvailable, std::move(text)}; }

  // "unsupported expression node: {}", "JIT compilation failed: {}",
  // "native code-generator libraries failed to initialise: {}", "JIT not available: {}".
  [[nodiscard]] std::string message() const {
    switch (kind) {
      case Kind::UnsupportedNode: return "unsupported expression node: " + text;
      case Kind::CompilationFailed: return "JIT compilation failed: " + text;
      case Kind::InitError: return "native code-generator libraries failed to initialise: " + text;
      case Kind::NotAvailable: return "JIT not available: " + text;
    }
    return text;
  }
};

}  // namespace corvenna::jit
