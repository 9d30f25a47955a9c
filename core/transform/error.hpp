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

// The error of a transform with an inverse. N names the transform and its inverse (kForward,
// kInverse), what its variables are called (kVariables) and its three codes (kCodes).
template <class N>
struct InvertibleTransformError {
  enum class Kind : std::uint8_t { NoRule, CannotInvert, SameVariable };
  Kind kind;
  std::string text{};  // NoRule, CannotInvert
  std::uint32_t depth_limit = 0;  // NoRule past the recursion limit (too_deep): the limit

  static InvertibleTransformError no_rule(std::string t) { return {Kind::NoRule, std::move(t)}; }
  // NoRule for an input whose rules would recurse past `limit` levels: the depth is the cause,
  // not a missing rule.
  static InvertibleTransformError too_deep(std::uint32_t limit) {
    InvertibleTransformError e{Kind::NoRule, {}};
    e.depth_limit = limit;
    return e;
  }
  static InvertibleTransformError cannot_invert(std::string t) {
    return {Kind::CannotInvert, std::move(t)};
  }
  static InvertibleTransformError same_variable() { return {Kind::SameVariable, {}}; }

  std::string message() const {
    const std::string forward(N::kForward);
    const auto code = [](int i) { return std::string(" [") + N::kCodes[i] + "]"; };
    switch (kind) {
      case Kind::NoRule:
        if (depth_limit != 0)
          return forward + ": expression nested deeper than " + std::to_string(depth_limit) +
                 " levels of transform rules" + code(0);
        return forward + ": no rule for " + text + code(0);
      case Kind::CannotInvert:
        return std::string(N::kInverse) + ": cannot invert " + text + code(1);
      case Kind::SameVariable:
        return forward + ": " + N::kVariables + " and frequency variables must differ" + code(2);
    }
    return {};
  }
  bool operator==(const InvertibleTransformError&) const = default;
};

struct LaplaceNames {
  static constexpr const char* kForward = "laplace_transform";
  static constexpr const char* kInverse = "inverse_laplace_transform";
  static constexpr const char* kVariables = "time";
  static constexpr const char* kCodes[] = {"E-TRANSFORM-001", "E-TRANSFORM-002", "E-TRANSFORM-003"};
};
struct ZTransformNames {
  static constexpr const char* kForward = "z_transform";
  static constexpr const char* kInverse = "inverse_z_transform";
  static constexpr const char* kVariables = "index";
  static constexpr const char* kCodes[] = {"E-TRANSFORM-101", "E-TRANSFORM-102", "E-TRANSFORM-103"};
};
using LaplaceError = InvertibleTransformError<LaplaceNames>;
using ZTransformError = InvertibleTransformError<ZTransformNames>;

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

}  // namespace corvenna::transform
