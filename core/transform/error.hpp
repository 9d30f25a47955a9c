// corvenna/transform: the error types of the Laplace, Fourier and Z transforms.
//
// A Kind in the order the transforms raise them, its payload, and message() giving
// the user-facing text. Unlike the other families these texts end with their own code in square
// brackets: the bindings raise them as a plain ValueError carrying the text alone.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvenna::transform {

struct LaplaceError {
  enum class Kind : std::uint8_t { NoRule, CannotInvert, SameVariable };
  Kind kind;
  std::string text{};  // NoRule, CannotInvert

  static LaplaceError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  static LaplaceError cannot_invert(std::string t) { return {Kind::CannotInvert, std::move(t)}; }
  static LaplaceError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule: return "laplace_transform: no rule for " + text + " [E-TRANSFORM-001]";
      case Kind::CannotInvert:
        return "inverse_laplace_transform: cannot invert " + text + " [E-TRANSFORM-002]";
      case Kind::SameVariable:
        return "laplace_transform: time and frequency variables must differ [E-TRANSFORM-003]";
    }
    return {};
  }
  bool operator==(const LaplaceError&) const = default;
};

struct FourierError {
  enum class Kind : std::uint8_t { NoRule, SameVariable };
  Kind kind;
  std::string text{};  // NoRule

  static FourierError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  static FourierError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule: return "fourier_transform: no rule for " + text + " [E-TRANSFORM-011]";
      case Kind::SameVariable:
        return "fourier_transform: space and frequency variables must differ [E-TRANSFORM-012]";
    }
    return {};
  }
  bool operator==(const FourierError&) const = default;
};

struct ZTransformError {
  enum class Kind : std::uint8_t { NoRule, CannotInvert, SameVariable };
  Kind kind;
  std::string text{};  // NoRule, CannotInvert

  static ZTransformError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  static ZTransformError cannot_invert(std::string t) { return {Kind::CannotInvert, std::move(t)}; }
  static ZTransformError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule: return "z_transform: no rule for " + text + " [E-TRANSFORM-101]";
      case Kind::CannotInvert:
        return "inverse_z_transform: cannot invert " + text + " [E-TRANSFORM-102]";
      case Kind::SameVariable:
        return "z_transform: index and frequency variables must differ [E-TRANSFORM-103]";
    }
    return {};
  }
  bool operator==(const ZTransformError&) const = default;
};

}  // namespace corvenna::transform
