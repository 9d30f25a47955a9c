// The engine's value word.
//
// Every value the engine stores is one 64-bit word; its sort, known from the context (a table
// column, a typed variable, a primitive's signature), says how to read it:
//
//   i64       the integer's two's-complement bits
//   f64       the IEEE 754 bit pattern
//   String    the interned symbol in the low 32 bits, high bits zero
//   bool      1 for true, 0 for false
//   Unit      0, the only value
//   BigInt, BigRat, containers   a position in an interning table
//   equality sorts               an e-class id of the engine's union-find
//
// Because every value is one word, the engine's tables, indexes and equality tests never look
// at a value's content.

#pragma once

#include <cstdint>
#include <string>

#include "pelloq/ast/resolved.hpp"

namespace pelloq::sort {

// The front end's value word, shared by every layer.
using ast::Value;

inline constexpr Value kUnitValue{0};
inline constexpr Value kTrueValue{1};
inline constexpr Value kFalseValue{0};

[[nodiscard]] inline constexpr Value bool_value(bool b) noexcept { return Value{b ? 1u : 0u}; }

// Debug text "Value { bits: 5 }".
[[nodiscard]] std::string value_debug(Value v);

}  // namespace pelloq::sort
