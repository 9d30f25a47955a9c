// corvenna/stablehlo: StableHLO (MLIR text) export of an expression.
//
// Writes one function of the given inputs, each a scalar tensor<f64>, whose body computes the
// expression with one StableHLO operation per line:
//
//   module {
//     func.func @f(%arg0: tensor<f64>) -> tensor<f64> {
//       %v0 = stablehlo.sine %arg0 : tensor<f64>
//       return %v0 : tensor<f64>
//     }
//   }
//
// Inputs are named %arg0, %arg1, ... and stand for their whole sub-expression wherever reached;
// every other node is emitted again, under new %v names, at each occurrence. Numbers become
// constants, Add and Mul fold left into add/multiply, Pow becomes a constant 1 (x^0), a divide
// (x^-1), a multiply (x^2) or a power, and sqrt/sin/cos/exp/log their operations.
//
// The text is a program for other tools, so it never stands for something else: a function the
// dialect cannot express, a symbol that is not an input, an integer beyond 64 bits, a rational
// whose parts exceed the double range, or a node kind without a value is an error, not a silent
// zero. The function name is written bare when it is an MLIR bare identifier and as an escaped
// string otherwise, so it cannot add operations to the module.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/kernel/expr.hpp"
#include "core/stablehlo/error.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::stablehlo {

// The module text for `expr` over `inputs` (the i-th input is %arg<i>; for an id given twice the
// later position wins) as the function `fn_name`.
[[nodiscard]] std::expected<std::string, StablehloError> emit_stablehlo(
    kernel::ExprId expr, std::span<const kernel::ExprId> inputs, std::string_view fn_name,
    const kernel::ExprPool& pool);

// The constant text of a double: the shortest decimal that reads back to it, without exponent
// (1, 0.5, 0.0000001, 1 followed by 21 zeros), "-0", "NaN", "inf", "-inf".
[[nodiscard]] std::string stablehlo_number_text(double v);

// `name` as an MLIR symbol reference: "@name" for a bare identifier ([A-Za-z_][A-Za-z0-9_$.]*),
// else "@" and a double-quoted string with '"', '\' and every byte outside printable ASCII
// escaped as \XX.
[[nodiscard]] std::string stablehlo_symbol_ref(std::string_view name);

}  // namespace corvenna::stablehlo
