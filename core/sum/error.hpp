// corvenna/sum: the error types of summation, products and recurrence solving.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvenna::sum {

// Definite and indefinite sums (Gosper, WZ).
struct SumError {
  // gosper.cpp also reports its work limits as NotHypergeometric, such as a term ratio of too high
  // a degree, so kind alone does not tell a refused size from a term of the wrong shape; only the
  // text does.
  enum class Kind : std::uint8_t { NotHypergeometric, NotGosperSummable, BoundSubstitution };
  // Has no default, so build values through the factories below, which pair each kind with the
  // payload it needs.
  Kind kind;
  std::string text{};  // NotHypergeometric, BoundSubstitution

  static SumError not_hypergeometric(std::string t) {
    // Aggregate initialisation fills the fields in declaration order: reordering kind and text
    // breaks every factory.
    return {Kind::NotHypergeometric, std::move(t)};
  }
  static SumError not_gosper_summable() { return {Kind::NotGosperSummable, {}}; }
  static SumError bound_substitution(std::string t) {
    return {Kind::BoundSubstitution, std::move(t)};
  }

  std::string message() const {
    // No default label, so a compiler that checks enum switches can point out a newly added Kind
    // that has no text here.
    switch (kind) {
      case Kind::NotHypergeometric: return "sum: not hypergeometric: " + text;
      case Kind::NotGosperSummable: return "sum: term is not Gosper-summable";
      // A divergent sum arrives here too: sum_definite passes "the sum diverges", giving "sum:
      // bound substitution: the sum diverges".
      case Kind::BoundSubstitution: return "sum: bound substitution: " + text;
    }
    // Reached only when kind holds a value outside the enumerators.
    return {};
  }
  // Compares the text as well as the kind, so two refusals of one kind with different wording are
  // unequal.
  bool operator==(const SumError&) const = default;
};

// Definite and indefinite products.
struct ProductError {
  enum class Kind : std::uint8_t {
    UnsupportedShape,
    FactorisationFailed,
    NonLinearFactor,
    BoundSubstitution
  };
  Kind kind;
  std::string text{};  // UnsupportedShape, BoundSubstitution

  static ProductError unsupported_shape(std::string t) {
    return {Kind::UnsupportedShape, std::move(t)};
  }
  // The empty text keeps any two errors of this kind equal.
  static ProductError factorisation_failed() { return {Kind::FactorisationFailed, {}}; }
  static ProductError non_linear_factor() { return {Kind::NonLinearFactor, {}}; }
  static ProductError bound_substitution(std::string t) {
    return {Kind::BoundSubstitution, std::move(t)};
  }

  std::string message() const {
    switch (kind) {
      case Kind::UnsupportedShape: return "product: unsupported term shape: " + text;
      case Kind::FactorisationFailed: return "product: polynomial factorisation failed";
      case Kind::NonLinearFactor:
        return "product: term has a non-linear irreducible factor over \u2124";
      case Kind::BoundSubstitution: return "product: bound substitution: " + text;
    }
    return {};
  }
  bool operator==(const ProductError&) const = default;
};

// rsolve: linear recurrences with polynomial right-hand sides.
struct RsolveError {
  enum class Kind : std::uint8_t {
    Other,
    NonlinearTerm,
    NonPolynomialRhs,
    Unsupported,
    InitialValues
  };
  Kind kind;
  std::string text{};  // every variant but NonlinearTerm

  static RsolveError other(std::string t) { return {Kind::Other, std::move(t)}; }
  static RsolveError nonlinear_term() { return {Kind::NonlinearTerm, {}}; }
  static RsolveError non_polynomial_rhs(std::string t) {
    return {Kind::NonPolynomialRhs, std::move(t)};
  }
  static RsolveError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  static RsolveError initial_values(std::string t) { return {Kind::InitialValues, std::move(t)}; }

  std::string message() const {
    switch (kind) {
      // Other adds no label of its own after the prefix, so its text has to explain the failure
      // alone.
      case Kind::Other: return "rsolve: " + text;
      case Kind::NonlinearTerm: return "rsolve: nonlinear term in sequence variable";
      case Kind::NonPolynomialRhs: return "rsolve: non-polynomial rhs: " + text;
      case Kind::Unsupported: return "rsolve: unsupported: " + text;
      case Kind::InitialValues: return "rsolve: initial values: " + text;
    }
    return {};
  }
  bool operator==(const RsolveError&) const = default;
};

// The homogeneous constant-coefficient recurrence solver.
struct LinearRecurrenceError {
  enum class Kind : std::uint8_t { UnsupportedOrder, InitialCount };
  Kind kind;
  // The zero defaults let a factory leave out trailing counts; a count that does not belong to the
  // kind stays 0, which keeps equality meaningful.
  std::uint64_t order = 0;     // UnsupportedOrder
  std::uint64_t expected = 0;  // InitialCount
  std::uint64_t got = 0;       // InitialCount

  static LinearRecurrenceError unsupported_order(std::uint64_t order) {
    return {Kind::UnsupportedOrder, order};
  }
  static LinearRecurrenceError initial_count(std::uint64_t expected, std::uint64_t got) {
    // The 0 holds the place of order; without it expected would land in order and got in expected.
    // initial_count(2, 1) reads "expected 2 initial value(s), got 1".
    return {Kind::InitialCount, 0, expected, got};
  }

  std::string message() const {
    switch (kind) {
      case Kind::UnsupportedOrder:
        // The maximum is part of the literal, not read from a constant, so a change of the
        // supported order must be repeated here.
        return fmt::format("recurrence order {} is not supported (max 2)", order);
      case Kind::InitialCount:
        return fmt::format("expected {} initial value(s), got {}", expected, got);
    }
    return {};
  }
  bool operator==(const LinearRecurrenceError&) const = default;
};

}  // namespace corvenna::sum
