// corvenna/bindings: the error-code catalogue, one table from error kinds to codes, remediation
// sentences and exception classes.
//
// Users match on `code` and read `remediation`, so every row here is an external interface: a
// code keeps its meaning forever. This file knows no Python; errors.cpp turns a Coded answer into
// the exception object of its class. Codes are "E-" + area + "-" + three digits, numbered from
// 001 in variant order within a family; sub-families open ranges of their own (010, 101).
//
// Wrapping variants are answered one of three ways, fixed per family:
//   - own code: the outer family's code (SeriesError::Diff is "E-SERIES-001");
//   - inner code, outer class: CadError's four wrapping variants and PslqError::Lattice answer with
//     the wrapped error's code and sentence but stay CadError / PslqError;
//   - inner conversion: HomotopyError::Solver is converted exactly as its SolverError.
//
//   Coded c = coded(calculus::DiffError::unknown_function("f"));
//   // c.code == "E-DIFF-001", c.raised_as == ErrorClass::DiffError
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/calculus/error.hpp"
#include "core/integrate/strategy/error.hpp"
#include "core/lattice/error.hpp"
#include "core/matrix/error.hpp"
#include "core/ode/error.hpp"
#include "core/poly/error.hpp"
#include "core/poolfile/error.hpp"
#include "core/real/error.hpp"
#include "core/solver/error.hpp"
#include "core/sum/error.hpp"
#include "core/transform/error.hpp"

namespace corvenna::bindings {

// The module's 34 exception classes in registration order. ValueError marks the families that are
// raised as Python's own ValueError with their text alone (the integral transforms); Unraised the
// infix parser's error, which no Python operation reaches.
enum class ErrorClass : std::uint8_t {
  CorvennaError,
  ConversionError,
  DomainError,
  DiffError,
  PoolError,
  IntegrationError,
  SeriesError,
  LimitError,
  MatrixError,
  EigenError,
  LinearAlgebraError,
  ModularError,
  OdeError,
  DaeError,
  JitError,
  SolverError,
  HomotopyError,
  CudaError,
  IoError,
  ParseError,
  FactorError,
  ResultantError,
  SparseInterpError,
  SparseGcdError,
  RealRootError,
  LatticeError,
  PslqError,
  CadError,
  SumError,
  ProductError,
  NumberTheoryError,
  LinearRecurrenceError,
  RsolveError,
  DiophantineError,
  ValueError,
  Unraised,
};
inline constexpr std::size_t kExceptionClassCount = 34;

struct ExceptionClassRow {
  std::string_view name;  // the module attribute; the type name is "corvenna.Py" + name
  ErrorClass base;        // ValueError for CorvennaError: Python's ValueError
};

// The exception hierarchy, in registration order (a base always comes before its subclasses).
inline constexpr std::array<ExceptionClassRow, kExceptionClassCount> kExceptionClasses = {{
    {"CorvennaError", ErrorClass::ValueError},
    {"ConversionError", ErrorClass::CorvennaError},
    {"DomainError", ErrorClass::CorvennaError},
    {"DiffError", ErrorClass::CorvennaError},
    {"PoolError", ErrorClass::CorvennaError},
    {"IntegrationError", ErrorClass::CorvennaError},
    {"SeriesError", ErrorClass::CorvennaError},
    {"LimitError", ErrorClass::CorvennaError},
    {"MatrixError", ErrorClass::CorvennaError},
    {"EigenError", ErrorClass::MatrixError},
    {"LinearAlgebraError", ErrorClass::MatrixError},
    {"ModularError", ErrorClass::CorvennaError},
    {"OdeError", ErrorClass::CorvennaError},
    {"DaeError", ErrorClass::CorvennaError},
    {"JitError", ErrorClass::CorvennaError},
    {"SolverError", ErrorClass::CorvennaError},
    {"HomotopyError", ErrorClass::CorvennaError},
    {"CudaError", ErrorClass::CorvennaError},
    {"IoError", ErrorClass::CorvennaError},
    {"ParseError", ErrorClass::CorvennaError},
    {"FactorError", ErrorClass::CorvennaError},
    {"ResultantError", ErrorClass::CorvennaError},
    {"SparseInterpError", ErrorClass::CorvennaError},
    {"SparseGcdError", ErrorClass::CorvennaError},
    {"RealRootError", ErrorClass::CorvennaError},
    {"LatticeError", ErrorClass::CorvennaError},
    {"PslqError", ErrorClass::CorvennaError},
    {"CadError", ErrorClass::CorvennaError},
    {"SumError", ErrorClass::CorvennaError},
    {"ProductError", ErrorClass::CorvennaError},
    {"NumberTheoryError", ErrorClass::CorvennaError},
    {"LinearRecurrenceError", ErrorClass::CorvennaError},
    {"RsolveError", ErrorClass::CorvennaError},
    {"DiophantineError", ErrorClass::CorvennaError},
}};

constexpr std::string_view class_name(ErrorClass c) {
  if (c == ErrorClass::ValueError) return "ValueError";
  if (c == ErrorClass::Unraised) return "(not raised)";
  return kExceptionClasses[static_cast<std::size_t>(c)].name;
}

// The error families whose variants carry codes, one per core error type.
enum class Family : std::uint8_t {
  Cad,
  Diff,
  Diophantine,
  Eigen,
  Homotopy,
  Integration,
  SparseInterp,
  SparseGcd,
  PoolFile,
  Lattice,
  Limit,
  LinearAlgebra,
  Matrix,
  Modular,
  NumberTheory,
  Ode,
  InfixParse,
  Conversion,
  Factor,
  Product,
  Pslq,
  LinearRecurrence,
  Resultant,
  RealRoot,
  Rsolve,
  Series,
  Solver,
  Sum,
  Laplace,
  Fourier,
  ZTransform,
};
inline constexpr std::size_t kFamilyCount = 31;

// How a row's variant is answered.
enum class Answer : std::uint8_t {
  Coded,            // its own code and sentence
  InnerCode,        // the wrapped error's code and sentence, raised as this row's class
  InnerConversion,  // converted exactly as the wrapped error
};

struct CatalogueRow {
  Family family;
  std::uint8_t variant;   // the Kind's value (for InfixParse: the kind byte)
  std::string_view code;  // empty unless Answer::Coded
  std::optional<std::string_view> remediation;
  ErrorClass raised_as;
  Answer answer = Answer::Coded;
};

// What the mapping answers for one error value.
struct Coded {
  std::string_view code;
  std::optional<std::string_view> remediation;
  ErrorClass raised_as;
  bool operator==(const Coded&) const = default;
};

// Every row of the catalogue: 125 coded rows and the 6 wrapping rows that defer to an inner error.
extern const std::array<CatalogueRow, 134> kCatalogue;

// The catalogue row of one variant (a programming error for a pair the table lacks).
const CatalogueRow& catalogue_row(Family family, std::uint8_t variant);

Coded coded(const poly::ConversionError& e);
Coded coded(const poly::FactorError& e);
Coded coded(const poly::RealRootError& e);
Coded coded(const poly::ResultantError& e);
Coded coded(const poly::ModularError& e);
Coded coded(const poly::NumberTheoryError& e);
Coded coded(const poly::SparseInterpError& e);
Coded coded(const poly::SparseGcdError& e);
Coded coded(const integrate::IntegrationError& e);
Coded coded(const matrix::MatrixError& e);
Coded coded(const matrix::EigenError& e);
Coded coded(const matrix::LinearAlgebraError& e);
Coded coded(const lattice::LatticeError& e);
Coded coded(const lattice::PslqError& e);
Coded coded(const solver::SolverError& e);
Coded coded(const solver::HomotopyError& e);
Coded coded(const solver::DiophantineError& e);
Coded coded(const real::CadError& e);
Coded coded(const sum::SumError& e);
Coded coded(const sum::ProductError& e);
Coded coded(const sum::RsolveError& e);
Coded coded(const sum::LinearRecurrenceError& e);
Coded coded(const ode::OdeError& e);
Coded coded(const calculus::DiffError& e);
Coded coded(const calculus::SeriesError& e);
Coded coded(const calculus::LimitError& e);
Coded coded(const poolfile::PoolFileError& e);
Coded coded(const transform::LaplaceError& e);
Coded coded(const transform::FourierError& e);
Coded coded(const transform::ZTransformError& e);

// The infix parser's code for its kind byte: "E-PARSE-001" for 1, "E-PARSE-002" for 2,
// "E-PARSE-003" for 0 and any other kind. No Python operation reaches the parser.
std::string_view infix_parse_code(std::uint8_t kind);

}  // namespace corvenna::bindings
