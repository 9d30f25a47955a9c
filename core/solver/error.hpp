// corvenna/solver: the error types of symbolic solving, homotopy continuation and Diophantine
// equations.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. HomotopyError::Solver wraps a SolverError and shows its text unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/poly/error.hpp"

namespace corvenna::solver {

struct SolverError {
  // DegreeTooLarge: an equation's degree in some unknown past the dense limit (kMaxDenseDegree),
  // refused before the basis is computed.
  enum class Kind : std::uint8_t {
    NotPolynomial, BackSubstitutionDegree, EquationCount, DegreeTooLarge };
  Kind kind;
  std::string text{};        // NotPolynomial: the conversion failure's text
  std::uint64_t degree = 0;  // BackSubstitutionDegree

  static SolverError not_polynomial(std::string t) { return {Kind::NotPolynomial, std::move(t)}; }
  static SolverError back_substitution_degree(std::uint64_t d) {
    return {Kind::BackSubstitutionDegree, {}, d};
  }
  static SolverError equation_count() { return {Kind::EquationCount, {}}; }
  static SolverError degree_too_large() { return {Kind::DegreeTooLarge, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::NotPolynomial: return "not a polynomial: " + text;
      case Kind::BackSubstitutionDegree:
        return fmt::format(
            "back-substitution requires solving a degree-{} univariate polynomial (only degree "
            "\u2264 2 is currently supported)",
            degree);
      case Kind::EquationCount:
        return "number of equations must equal number of variables for zero-dimensional solving";
      case Kind::DegreeTooLarge: return std::string(poly::kDenseDegreeLimitText);
    }
    return {};
  }
  bool operator==(const SolverError&) const = default;
};

struct HomotopyError {
  enum class Kind : std::uint8_t { Solver, BezoutBudget, SingularJacobian, TrackerFailed };
  Kind kind;
  SolverError solver{SolverError::Kind::EquationCount, {}};  // Solver only
  std::uint64_t paths = 0;                                   // BezoutBudget
  std::string reason{};                                      // TrackerFailed

  static HomotopyError from_solver(SolverError e) { return {Kind::Solver, std::move(e)}; }
  static HomotopyError bezout_budget(std::uint64_t paths) {
    return {Kind::BezoutBudget, {SolverError::Kind::EquationCount, {}}, paths};
  }
  static HomotopyError singular_jacobian() { return {Kind::SingularJacobian}; }
  static HomotopyError tracker_failed(std::string reason) {
    return {Kind::TrackerFailed, {SolverError::Kind::EquationCount, {}}, 0, std::move(reason)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::Solver: return solver.message();
      case Kind::BezoutBudget:
        return fmt::format(
            "B\u00e9zout path budget {} exceeds HomotopyOpts::max_bezout_paths \u2014 use "
            "mixed-volume starts for large sparse systems",
            paths);
      case Kind::SingularJacobian: return "singular Jacobian";
      case Kind::TrackerFailed: return "path tracker failed: " + reason;
    }
    return {};
  }
  bool operator==(const HomotopyError&) const = default;
};

struct DiophantineError {
  enum class Kind : std::uint8_t { Solver, NonIntegerCoefficients, Unsupported, NoSolution };
  Kind kind;
  std::string text{};  // Solver, Unsupported

  static DiophantineError solver(std::string t) { return {Kind::Solver, std::move(t)}; }
  static DiophantineError non_integer_coefficients() { return {Kind::NonIntegerCoefficients, {}}; }
  static DiophantineError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  static DiophantineError no_solution() { return {Kind::NoSolution, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::Solver: return "diophantine: " + text;
      case Kind::NonIntegerCoefficients:
        return "diophantine: coefficients must be rational integers";
      case Kind::Unsupported: return "diophantine: unsupported: " + text;
      case Kind::NoSolution: return "diophantine: no integer solution";
    }
    return {};
  }
  bool operator==(const DiophantineError&) const = default;
};

}  // namespace corvenna::solver
