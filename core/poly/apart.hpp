// corvenna/poly: partial fractions of a rational function of one variable over Q.
//
// apart reads the expression as a quotient of dense rational polynomials (ratfn_from_expr),
// cancels their gcd, splits off the polynomial part and factors the denominator once over the
// integers. Each irreducible factor f of multiplicity m contributes c_k * f^(-k), k = 1 .. m, with
// deg c_k < deg f and f monic. The result is built as it stands, nothing simplified:
//
//   auto e = apart(x^3 / (x^2 - 1), x, pool);   // x + 1/2 (x - 1)^-1 + 1/2 (x + 1)^-1
//
// The terms are one Add node (ids ascending): polynomial part, then the blocks in the factoriser's
// order, each by increasing power, for nodes this call creates.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::poly {

struct ApartError {
  enum class Kind : std::uint8_t {
    NotRational,
    ZeroDenominator,
    FactorizationFailed,
    WideInteger,
    PastLimits
  };
  Kind kind;

  std::string message() const {
    switch (kind) {
      case Kind::NotRational: return "apart: input is not a rational function of the variable";
      case Kind::ZeroDenominator: return "apart: zero denominator";
      case Kind::FactorizationFailed: return "apart: denominator factorization failed";
      case Kind::WideInteger:
        return "apart: an integer of the input is past 64 bits, beyond what the reading of a "
               "rational function takes";
      case Kind::PastLimits: return "apart: the rational function is past the dense polynomial limits";
    }
    return {};
  }
};

// What ratfn_from_expr refuses, said by its cause: NotRational for another symbol, a float, a
// function of the variable or an exponent that is no integer; else WideInteger for an integer
// past 64 bits; else ZeroDenominator for a negative power of zero; else PastLimits (a result past
// the dense limits). Nothing is interned then.
[[nodiscard]] std::expected<kernel::ExprId, ApartError> apart(kernel::ExprId expr,
                                                              kernel::ExprId var,
                                                              kernel::ExprPool& pool);

}  // namespace corvenna::poly
