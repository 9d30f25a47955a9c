// corvenna/ode: the error type of the ODE object and of the sensitivity and adjoint builders.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. Diff carries the display text of the differentiation failure. OrderTooLarge
// refuses a lowering order past its bound before any node is made; it has no catalogue code (the
// binding raises it as a plain ValueError), so it stays the last kind.
#pragma once

#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <utility>

namespace corvenna::ode {

struct OdeError {
  enum class Kind : std::uint8_t { CountMismatch, NotFirstOrder, Diff, OrderTooLarge };
  Kind kind;
  std::string text{};  // Diff: the DiffError's display text

  static OdeError count_mismatch() { return {Kind::CountMismatch, {}}; }
  static OdeError not_first_order() { return {Kind::NotFirstOrder, {}}; }
  static OdeError diff(std::string t) { return {Kind::Diff, std::move(t)}; }
  static OdeError order_too_large(std::uint64_t order, std::uint64_t limit) {
    return {Kind::OrderTooLarge, fmt::format("order {} exceeds the limit of {}", order, limit)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::CountMismatch: return "variable and RHS count mismatch";
      case Kind::NotFirstOrder: return "ODE is not first-order";
      case Kind::Diff: return "differentiation error: " + text;
      case Kind::OrderTooLarge: return "ODE lowering " + text;
    }
    return {};
  }
  bool operator==(const OdeError&) const = default;
};

}  // namespace corvenna::ode
