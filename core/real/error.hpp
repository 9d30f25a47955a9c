// corvenna/real: the error type of cylindrical algebraic decomposition and the logic operations.
//
// A Kind in the order the binding's mapper sees the variants, its payload, and message() giving the
// user-facing text. The first four variants wrap an error of the polynomial or differentiation
// code and show its text unchanged; the binding raises them with the inner error's code.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/calculus/error.hpp"
#include "core/poly/error.hpp"

namespace corvenna::real {

struct CadError {
  enum class Kind : std::uint8_t {
    Conversion,
    Diff,
    Resultant,
    RealRoot,
    InvalidFormula,
    Unsupported,
    SearchLimit
  };
  Kind kind;
  poly::ConversionError conversion{poly::ConversionError::Kind::UnexpectedSymbol,
                                   {}};                                         // Conversion
  calculus::DiffError diff{calculus::DiffError::Kind::NonIntegerExponent, {}};  // Diff
  poly::ResultantError resultant{poly::ResultantError::Kind::FlintFailure};     // Resultant
  poly::RealRootError real_root{poly::RealRootError::Kind::ZeroPolynomial};     // RealRoot
  std::string text{};  // InvalidFormula, Unsupported: a fixed text naming the refused fragment
  std::uint64_t limit = 0;  // SearchLimit: the alternatives the search was allowed to try

  static CadError from_conversion(poly::ConversionError e) {
    return {Kind::Conversion, std::move(e)};
  }
  static CadError from_diff(calculus::DiffError e) {
    CadError c{Kind::Diff};
    c.diff = std::move(e);
    return c;
  }
  static CadError from_resultant(poly::ResultantError e) {
    CadError c{Kind::Resultant};
    c.resultant = std::move(e);
    return c;
  }
  static CadError from_real_root(poly::RealRootError e) {
    CadError c{Kind::RealRoot};
    c.real_root = std::move(e);
    return c;
  }
  static CadError invalid_formula(std::string t) {
    CadError c{Kind::InvalidFormula};
    c.text = std::move(t);
    return c;
  }
  static CadError unsupported(std::string t) {
    CadError c{Kind::Unsupported};
    c.text = std::move(t);
    return c;
  }
  static CadError search_limit(std::uint64_t alternatives) {
    CadError c{Kind::SearchLimit};
    c.limit = alternatives;
    return c;
  }

  std::string message() const {
    switch (kind) {
      case Kind::Conversion: return conversion.message();
      case Kind::Diff: return diff.message();
      case Kind::Resultant: return resultant.message();
      case Kind::RealRoot: return real_root.message();
      case Kind::InvalidFormula: return text;
      case Kind::Unsupported: return "CAD: " + text;
      case Kind::SearchLimit:
        return "CAD: satisfiability search stopped at its limit of " + std::to_string(limit) +
               " alternatives of Or without an answer";
    }
    return {};
  }
  bool operator==(const CadError&) const = default;
};

}  // namespace corvenna::real
