// corvenna/ode: the error type of the ODE object and of the sensitivity and adjoint builders.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. Diff carries the display text of the differentiation failure.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace corvenna::ode {

struct OdeError {
  enum class Kind : std::uint8_t { CountMismatch, NotFirstOrder, Diff };
  Kind kind;
  std::string text{};  // Diff: the DiffError's display text

  static OdeError count_mismatch() { return {Kind::CountMismatch, {}}; }
  static OdeError not_first_order() { return {Kind::NotFirstOrder, {}}; }
  static OdeError diff(std::string t) { return {Kind::Diff, std::move(t)}; }

  std::string message() const {
    switch (kind) {
      case Kind::CountMismatch: return "variable and RHS count mismatch";
      case Kind::NotFirstOrder: return "ODE is not first-order";
      case Kind::Diff: return "differentiation error: " + text;
    }
    return {};
  }
  bool operator==(const OdeError&) const = default;
};

}  // namespace corvenna::ode
