// corvenna/poly: Horner form of a univariate integer polynomial, as an expression or as C text.
//
//   horner::horner(pool, x^2, x)          // 0 + x·(0 + x·1)
//   horner::emit_c(pool, 3x^2 - 2x + 5, x, "x", "eval_poly")
//   // "double eval_poly(double x) {\n    return 5.0 + x * (-2.0 + x * (3.0));\n}\n"
//
// Every coefficient, zero or not, keeps its place, and coefficients are exact integers of any
// size. The C names are checked: only identifiers that are not C keywords are pasted into the
// text.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/poly/error.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly::horner {

// A conversion failure, or a C name that is not an identifier (or is a keyword).
struct EmitError {
  enum class Kind : std::uint8_t { Conversion, InvalidName };
  Kind kind;
  ConversionError conversion{ConversionError::Kind::UnexpectedSymbol, {}};  // Conversion only
  std::string what;  // InvalidName: the parameter
  std::string name;  // InvalidName: the text given

  std::string message() const;
};

// The nested form c0 + x·(c1 + x·(… + x·(cn))), built through the pool.
[[nodiscard]] std::expected<ExprId, ConversionError> horner(ExprPool& pool, ExprId expr,
                                                            ExprId var);

[[nodiscard]] std::expected<std::string, EmitError> emit_c(const ExprPool& pool, ExprId expr,
                                                           ExprId var, std::string_view var_name,
                                                           std::string_view fn_name);

// out[i] = the polynomial with ascending coefficients `coeffs` at points[i]; the lengths of out
// and points must agree (else the operation stops).
void eval_f64_batch(std::span<const double> coeffs, std::span<const double> points,
                    std::span<double> out);

}  // namespace corvenna::poly::horner
