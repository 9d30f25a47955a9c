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
  std::uint32_t depth_limit = 0;  // NoRule past the recursion limit (too_deep): the limit

  static LaplaceError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  // NoRule for an input whose rules would recurse past `limit` levels: the depth is the cause,
  // not a missing rule.
  static LaplaceError too_deep(std::uint32_t limit) {
    LaplaceError e{Kind::NoRule, {}};
    e.depth_limit = limit;
    return e;
  }
  static LaplaceError cannot_invert(std::string t) { return {Kind::CannotInvert, std::move(t)}; }
  static LaplaceError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule:
        if (depth_limit != 0)
          return "laplace_transform: expression nested deeper than " + std::to_string(depth_limit) +
                 " levels of transform rules [E-TRANSFORM-001]";
        return "laplace_transform: no rule for " + text + " [E-TRANSFORM-001]";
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
  std::uint32_t depth_limit = 0;  // NoRule past the recursion limit (too_deep): the limit

  static FourierError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  // NoRule for an input whose rules would recurse past `limit` levels: the depth is the cause,
  // not a missing rule.
  static FourierError too_deep(std::uint32_t limit) {
    FourierError e{Kind::NoRule, {}};
    e.depth_limit = limit;
    return e;
  }
  static FourierError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule:
        if (depth_limit != 0)
          return "fourier_transform: expression nested deeper than " + std::to_string(depth_limit) +
                 " levels of transform rules [E-TRANSFORM-011]";
        return "fourier_transform: no rule for " + text + " [E-TRANSFORM-011]";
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
  std::uint32_t depth_limit = 0;  // NoRule past the recursion limit (too_deep): the limit

  static ZTransformError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  // NoRule for an input whose rules would recurse past `limit` levels: the depth is the cause,
  // not a missing rule.
  static ZTransformError too_deep(std::uint32_t limit) {
    ZTransformError e{Kind::NoRule, {}};
    e.depth_limit = limit;
    return e;
  }
  static ZTransformError cannot_invert(std::string t) { return {Kind::CannotInvert, std::move(t)}; }
  static ZTransformError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NoRule:
        if (depth_limit != 0)
          return "z_transform: expression nested deeper than " + std::to_string(depth_limit) +
                 " levels of transform rules [E-TRANSFORM-101]";
        return "z_transform: no rule for " + text + " [E-TRANSFORM-101]";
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
