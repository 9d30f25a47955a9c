// corvenna/calculus: the error types of differentiation, series, asymptotic expansion, limits and
// formal power series.
//
// Each is a small value: a Kind in the order the binding's mapper sees the variants, the payload of
// the variant, and message() giving the user-facing text. The wrapping variants (a series or limit
// failure caused by differentiation) hold the inner error and show its text unchanged.
//
//   return std::unexpected(DiffError::unknown_function("abs"));
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace corvenna::calculus {

// Symbolic and forward-mode differentiation. The two Forward* variants come only from diff_forward.
struct DiffError {
  enum class Kind : std::uint8_t {
    UnknownFunction,
    NonIntegerExponent,
    ForwardUnknownFunction,
    ForwardNonIntegerExponent,
  };
  Kind kind;
  std::string name{};  // the function name (UnknownFunction, ForwardUnknownFunction)

  static DiffError unknown_function(std::string f) { return {Kind::UnknownFunction, std::move(f)}; }
  static DiffError non_integer_exponent() { return {Kind::NonIntegerExponent, {}}; }
  static DiffError forward_unknown_function(std::string f) {
    return {Kind::ForwardUnknownFunction, std::move(f)};
  }
  static DiffError forward_non_integer_exponent() { return {Kind::ForwardNonIntegerExponent, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::UnknownFunction:
        return fmt::format("cannot differentiate unknown function '{}'", name);
      case Kind::NonIntegerExponent: return "cannot differentiate power with non-integer exponent";
      case Kind::ForwardUnknownFunction:
        return fmt::format("diff_forward: unknown function '{}'", name);
      case Kind::ForwardNonIntegerExponent: return "diff_forward: non-integer exponent";
    }
    return {};
  }
  bool operator==(const DiffError&) const = default;
};

// Taylor coefficients and truncated series.
struct SeriesError {
  enum class Kind : std::uint8_t { Diff, InvalidOrder };
  Kind kind;
  DiffError diff{DiffError::Kind::NonIntegerExponent, {}};  // Diff only
  // When set, the cause in place of the variant's own text: a Diff-kind refusal because the
  // expansion would differentiate through a point where the expression is not analytic (and it
  // is no pole), or an InvalidOrder past the order limit.
  std::string text{};

  static SeriesError from_diff(DiffError e) { return {Kind::Diff, std::move(e)}; }
  static SeriesError invalid_order() { return {Kind::InvalidOrder}; }
  static SeriesError not_analytic(std::string why) {
    return {Kind::Diff, {DiffError::Kind::NonIntegerExponent, {}}, std::move(why)};
  }
  static SeriesError order_too_large(std::uint64_t order, std::uint64_t limit) {
    return {Kind::InvalidOrder,
            {DiffError::Kind::NonIntegerExponent, {}},
            fmt::format("series order {} exceeds the limit of {}", order, limit)};
  }
  bool is_not_analytic() const { return kind == Kind::Diff && !text.empty(); }

  std::string message() const {
    if (!text.empty()) return text;
    switch (kind) {
      case Kind::Diff: return diff.message();
      case Kind::InvalidOrder: return "series order must be >= 1";
    }
    return {};
  }
  bool operator==(const SeriesError&) const = default;
};

// Asymptotic expansion at +infinity. Has no error code: its binding raises ValueError.
struct AsymptoticError {
  enum class Kind : std::uint8_t { NTermsZero, NoSeries, Diff, UnsupportedScale };
  Kind kind;
  DiffError diff{DiffError::Kind::NonIntegerExponent, {}};  // Diff only

  static AsymptoticError n_terms_zero() { return {Kind::NTermsZero}; }
  static AsymptoticError no_series() { return {Kind::NoSeries}; }
  static AsymptoticError from_diff(DiffError e) { return {Kind::Diff, std::move(e)}; }
  static AsymptoticError unsupported_scale() { return {Kind::UnsupportedScale}; }

  std::string message() const {
    switch (kind) {
      case Kind::NTermsZero: return "n_terms must be >= 1";
      case Kind::NoSeries: return "could not form a series of f(1/t) at t -> 0";
      case Kind::Diff: return diff.message();
      case Kind::UnsupportedScale: return "asymptotic scale not supported by current rules";
    }
    return {};
  }
  bool operator==(const AsymptoticError&) const = default;
};

// Limits (the recursive evaluator and the Gruntz algorithm).
struct LimitError {
  enum class Kind : std::uint8_t { Series, Diff, TwoSidedPole, DepthExceeded, NotComputable };
  Kind kind;
  SeriesError series{SeriesError::Kind::InvalidOrder};      // Series only
  DiffError diff{DiffError::Kind::NonIntegerExponent, {}};  // Diff only

  static LimitError from_series(SeriesError e) { return {Kind::Series, std::move(e)}; }
  static LimitError from_diff(DiffError e) {
    return {Kind::Diff, {SeriesError::Kind::InvalidOrder}, std::move(e)};
  }
  static LimitError two_sided_pole() { return {Kind::TwoSidedPole}; }
  static LimitError depth_exceeded() { return {Kind::DepthExceeded}; }
  static LimitError not_computable() { return {Kind::NotComputable}; }

  std::string message() const {
    switch (kind) {
      case Kind::Series: return series.message();
      case Kind::Diff: return diff.message();
      case Kind::TwoSidedPole:
        return "two-sided limit undefined at this pole; pass direction Plus or Minus";
      case Kind::DepthExceeded: return "limit refinement depth exceeded";
      case Kind::NotComputable: return "limit could not be computed with current rules";
    }
    return {};
  }
  bool operator==(const LimitError&) const = default;
};

// Formal power series. Has no error code: the Fps bindings raise ValueError.
struct FpsError {
  enum class Kind : std::uint8_t {
    DenominatorVanishesAtZero,
    NotAnalyticAtZero,
    NonRationalCoefficient,
    NeedsZeroConstant,
    NeedsUnitConstant,
    NeedsNonzeroConstant,
    SeriesFailed,
  };
  Kind kind;
  std::string text{};  // SeriesFailed only

  static FpsError denominator_vanishes_at_zero() { return {Kind::DenominatorVanishesAtZero, {}}; }
  static FpsError not_analytic_at_zero() { return {Kind::NotAnalyticAtZero, {}}; }
  static FpsError non_rational_coefficient() { return {Kind::NonRationalCoefficient, {}}; }
  static FpsError needs_zero_constant() { return {Kind::NeedsZeroConstant, {}}; }
  static FpsError needs_unit_constant() { return {Kind::NeedsUnitConstant, {}}; }
  static FpsError needs_nonzero_constant() { return {Kind::NeedsNonzeroConstant, {}}; }
  static FpsError series_failed(std::string t) { return {Kind::SeriesFailed, std::move(t)}; }

  std::string message() const {
    switch (kind) {
      case Kind::DenominatorVanishesAtZero:
        return "rational-function denominator vanishes at x = 0";
      case Kind::NotAnalyticAtZero: return "expression is not analytic at x = 0";
      case Kind::NonRationalCoefficient: return "series coefficient is not a rational number";
      case Kind::NeedsZeroConstant: return "operation requires f(0) = 0";
      case Kind::NeedsUnitConstant: return "operation requires f(0) = 1";
      case Kind::NeedsNonzeroConstant: return "operation requires f(0) != 0";
      case Kind::SeriesFailed: return "series expansion failed: " + text;
    }
    return {};
  }
  bool operator==(const FpsError&) const = default;
};

}  // namespace corvenna::calculus
