// corvenna/ideal: the error of the ideal operations (radical, primary decomposition).
#pragma once

#include <cstdint>
#include <string>

namespace corvenna::ideal {

struct IdealError {
  enum class Kind : std::uint8_t {
    EmptyGenerators,
    InconsistentVars,
    RecursionDepth,
    FactorizationFailed,
    Undecided
  };
  Kind kind;
  std::string text{};  // FactorizationFailed: a fixed text

  static IdealError empty_generators() { return {Kind::EmptyGenerators}; }
  static IdealError inconsistent_vars() { return {Kind::InconsistentVars}; }
  static IdealError recursion_depth() { return {Kind::RecursionDepth}; }
  static IdealError undecided() { return {Kind::Undecided}; }
  static IdealError factorization_failed(std::string t) {
    return {Kind::FactorizationFailed, std::move(t)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::EmptyGenerators: return "ideal generators must be non-empty";
      case Kind::InconsistentVars: return "inconsistent n_vars across generators";
      case Kind::RecursionDepth: return "primary decomposition exceeded recursion depth";
      case Kind::FactorizationFailed: return "univariate factorization failed: " + text;
      case Kind::Undecided:
        return "primary decomposition: a component could not be proved primary";
    }
    return {};
  }
  bool operator==(const IdealError&) const = default;
};

}  // namespace corvenna::ideal
