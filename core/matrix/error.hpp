// corvenna/matrix: the error types of matrices, eigen computations and decompositions.
//
// Each is a small value: a Kind in the order the binding's mapper sees the variants, the payload of
// the variant, and message() giving the user-facing text. CharPoly and Factorization wrap the
// polynomial code's errors and show their text behind a fixed prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/poly/error.hpp"

namespace corvenna::matrix {

// Construction, arithmetic, determinant and inverse.
struct MatrixError {
  // message() has one case per enumerator, so a new kind needs its own case there or its text
  // comes out empty.
  enum class Kind : std::uint8_t { DimensionMismatch, NotSquare, SingularMatrix };
  // There is no default here, and the factories fill the struct by position, kind first and msg
  // second. The type must stay an aggregate with its members in this order.
  Kind kind;
  std::string
      msg{};  // DimensionMismatch: "2×2 vs 3×3", "cannot multiply ...", "expected 2 columns, got 3"

  // The text holds only the detail, since message() puts the prefix in front: "2×2 vs 3×3" becomes
  // "dimension mismatch: 2×2 vs 3×3". It is taken by value so that a temporary can be moved into
  // msg.
  static MatrixError dimension_mismatch(std::string m) {
    return {Kind::DimensionMismatch, std::move(m)};
  }
  static MatrixError not_square() { return {Kind::NotSquare, {}}; }
  static MatrixError singular_matrix() { return {Kind::SingularMatrix, {}}; }

  std::string message() const {
    switch (kind) {
      case Kind::DimensionMismatch: return "dimension mismatch: " + msg;
      case Kind::NotSquare: return "matrix is not square";
      case Kind::SingularMatrix: return "matrix is singular";
    }
    // Reached only if kind holds a value outside the enumerators; the switch has no default.
    return {};
  }
  // Compares msg as well as kind, so two mismatches with different shapes in their text are
  // unequal.
  bool operator==(const MatrixError&) const = default;
};

// Characteristic polynomial, eigenvalues, eigenvectors and diagonalisation.
struct EigenError {
  enum class Kind : std::uint8_t {
    NotSquare,
    CharPoly,
    Factorization,
    IrreducibleDegree,
    NotDiagonalizable,
    NoEigenvectors,
    SingularEigenbasis,
  };
  // The factories below initialise by position: kind, conversion, factor, degree, entry.
  // Reordering or inserting a member means changing each braced list that reaches past it.
  Kind kind;
  // For the other kinds this is filler and says nothing about what failed, so kind must be checked
  // before it is read. The same holds for factor and degree.
  poly::ConversionError conversion{poly::ConversionError::Kind::UnexpectedSymbol, {}};  // CharPoly
  poly::FactorError factor{poly::FactorError::Kind::FlintFailure};  // Factorization
  std::size_t degree = 0;                                           // IrreducibleDegree
  std::string entry{};  // NoEigenvectors: an entry whose zero was not decided, when that is why

  static EigenError not_square() { return {Kind::NotSquare}; }
  static EigenError char_poly(poly::ConversionError e) { return {Kind::CharPoly, std::move(e)}; }
  // Positional initialisation cannot skip a member, so conversion is spelled out with the value
  // its default has, to reach factor.
  static EigenError factorization(poly::FactorError e) {
    return {Kind::Factorization, {poly::ConversionError::Kind::UnexpectedSymbol, {}}, e};
  }
  // d is the degree of the factor that could not be solved: 3 gives "irreducible characteristic
  // factor of degree 3".
  static EigenError irreducible_degree(std::size_t d) {
    return {Kind::IrreducibleDegree,
            {poly::ConversionError::Kind::UnexpectedSymbol, {}},
            {poly::FactorError::Kind::FlintFailure},
            d};
  }
  static EigenError not_diagonalizable() { return {Kind::NotDiagonalizable}; }
  // With no argument entry stays empty and message() gives the general text; a printed entry adds
  // the "cannot decide whether ... is 0" clause.
  static EigenError no_eigenvectors(std::string undecided = {}) {
    return {Kind::NoEigenvectors,
            {poly::ConversionError::Kind::UnexpectedSymbol, {}},
            {poly::FactorError::Kind::FlintFailure},
            0,
            std::move(undecided)};
  }
  static EigenError singular_eigenbasis() { return {Kind::SingularEigenbasis}; }

  std::string message() const {
    switch (kind) {
      case Kind::NotSquare: return "eigen decomposition requires a square matrix";
      case Kind::CharPoly: return "characteristic polynomial: " + conversion.message();
      case Kind::Factorization: return "factorization failed: " + factor.message();
      case Kind::IrreducibleDegree:
        return fmt::format(
            "irreducible characteristic factor of degree {}; only degrees 1\u20132 are supported",
            degree);
      case Kind::NotDiagonalizable:
        return "matrix is not diagonalizable over the computed eigenbasis";
      case Kind::NoEigenvectors:
        if (!entry.empty())
          return fmt::format(
              "could not compute eigenvectors (nullspace) for this coefficient field: cannot "
              "decide whether {} is 0",
              entry);
        return "could not compute eigenvectors (nullspace) for this coefficient field";
      case Kind::SingularEigenbasis:
        return "eigenvector matrix is singular \u2014 no diagonal decomposition";
    }
    return {};
  }
  // Compares all five members, unused ones included. This works because the factories leave the
  // same filler in them: two irreducible_degree(3) are equal, while degrees 3 and 4 differ.
  bool operator==(const EigenError&) const = default;
};

// Decompositions and canonical forms (LU, QR, Cholesky, nullspace, Jordan, Smith, minimal
// polynomial, matrix exponential).
struct LinearAlgebraError {
  enum class Kind : std::uint8_t {
    NotSquare,
    Nullspace,
    NotSpd,
    CharPoly,
    Factorization,
    MinpolyDegree,
    NonRationalDecomposition,
    SingularSimilarity,
    NonRationalEntry,
  };
  // Filled by position like EigenError, with the same member order, so the same care applies when
  // members change.
  Kind kind;
  poly::ConversionError conversion{poly::ConversionError::Kind::UnexpectedSymbol, {}};  // CharPoly
  poly::FactorError factor{poly::FactorError::Kind::FlintFailure};  // Factorization
  std::size_t degree = 0;                                           // MinpolyDegree
  // An empty string is the mark for "no entry to name", which message() tests.
  std::string entry{};  // Nullspace: an entry whose zero was not decided, when that is why

  static LinearAlgebraError not_square() { return {Kind::NotSquare}; }
  // Shares its kind with undecided_zero; a caller that must tell the two apart has to look at
  // entry, which is empty here.
  static LinearAlgebraError nullspace() { return {Kind::Nullspace}; }
  // The refusal when the answer hangs on whether `e` (its printed form) is 0.
  static LinearAlgebraError undecided_zero(std::string e) {
    // The middle three values repeat the member defaults and are there only to reach entry. An
    // empty e would give the same error as nullspace().
    return {Kind::Nullspace,
            {poly::ConversionError::Kind::UnexpectedSymbol, {}},
            {poly::FactorError::Kind::FlintFailure},
            0,
            std::move(e)};
  }
  static LinearAlgebraError not_spd() { return {Kind::NotSpd}; }
  static LinearAlgebraError char_poly(poly::ConversionError e) {
    return {Kind::CharPoly, std::move(e)};
  }
  static LinearAlgebraError factorization(poly::FactorError e) {
    return {Kind::Factorization, {poly::ConversionError::Kind::UnexpectedSymbol, {}}, e};
  }
  // Only the degree is kept, not the factor: 3 gives "irreducible factor of degree 3 in minimal
  // polynomial".
  static LinearAlgebraError minpoly_degree(std::size_t d) {
    return {Kind::MinpolyDegree,
            {poly::ConversionError::Kind::UnexpectedSymbol, {}},
            {poly::FactorError::Kind::FlintFailure},
            d};
  }
  static LinearAlgebraError non_rational_decomposition() {
    return {Kind::NonRationalDecomposition};
  }
  static LinearAlgebraError singular_similarity() { return {Kind::SingularSimilarity}; }
  static LinearAlgebraError non_rational_entry() { return {Kind::NonRationalEntry}; }

  std::string message() const {
    switch (kind) {
      case Kind::NotSquare: return "operation requires a square matrix";
      case Kind::Nullspace:
        // Both forms are the same kind, so the choice of text rests on entry alone.
        if (!entry.empty())
          return fmt::format("could not compute nullspace basis: cannot decide whether {} is 0",
                             entry);
        return "could not compute nullspace basis";
      case Kind::NotSpd: return "matrix is not symmetric positive definite";
      case Kind::CharPoly: return "characteristic polynomial: " + conversion.message();
      case Kind::Factorization: return "factorization failed: " + factor.message();
      case Kind::MinpolyDegree:
        return fmt::format("irreducible factor of degree {} in minimal polynomial", degree);
      case Kind::NonRationalDecomposition:
        return "entries must be rational constants for this decomposition";
      case Kind::SingularSimilarity: return "similarity transform matrix is singular";
      case Kind::NonRationalEntry: return "matrix entry is not a rational constant";
    }
    return {};
  }
  // Since entry takes part, two undecided zeros with different printed entries are unequal
  // although their kind is the same.
  bool operator==(const LinearAlgebraError&) const = default;
};

}  // namespace corvenna::matrix
