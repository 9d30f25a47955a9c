// corvenna/integrate: the error type of indefinite and definite integration, shared by the driver
// and the strategies below it.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. NotImplemented is the variant that fallbacks look for ("this integrator cannot
// do it"); NonElementary means the integral is proven to have no elementary antiderivative.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvenna::integrate {

struct IntegrationError {
  enum class Kind : std::uint8_t {
    NotImplemented,
    DivisionByZero,
    UnsupportedExtensionDegree,
    NonElementary,
  };
  Kind kind;
  std::string text{};        // NotImplemented, NonElementary
  std::uint32_t degree = 0;  // UnsupportedExtensionDegree

  static IntegrationError not_implemented(std::string t) {
    return {Kind::NotImplemented, std::move(t)};
  }
  static IntegrationError division_by_zero() { return {Kind::DivisionByZero, {}}; }
  static IntegrationError unsupported_extension_degree(std::uint32_t d) {
    return {Kind::UnsupportedExtensionDegree, {}, d};
  }
  static IntegrationError non_elementary(std::string t) {
    return {Kind::NonElementary, std::move(t)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::NotImplemented: return "integrate: not implemented: " + text;
      case Kind::DivisionByZero: return "integrate: division by zero";
      case Kind::UnsupportedExtensionDegree:
        return fmt::format(
            "integrate: algebraic extension of degree {} is not supported (v1.1 supports only "
            "degree-2 / sqrt extensions)",
            degree);
      case Kind::NonElementary: return "integrate: no elementary antiderivative exists: " + text;
    }
    return {};
  }
  bool operator==(const IntegrationError&) const = default;
};

}  // namespace corvenna::integrate
