// corvenna/print: what the LaTeX and Unicode printers share.
//
// Both printers are one writer (detail/pretty_engine.hpp) with the precedence scale below, the
// product writer that folds numeric factors into a coefficient and moves negative integer powers
// into a denominator, and one symbol-name table; each printer supplies only its output forms.
// Printing reads the pool through its borrowing accessor, creates no nodes and takes no lock.
//
//   Rendered r = write_latex(pool, e);     // r.text, r.prec
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvenna::print {

// --- types ------------------------------------------------------------------------------------

// The text of one node and the precedence of its outermost operation.
struct Rendered {
  std::string text;
  std::int32_t prec = 0;
};

// What the product writer gives: the sign (+1 or -1) and the product's magnitude without sign.
struct SignedText {
  std::int32_t sign = 1;
  std::string text;
};

// --- the precedence scale ---------------------------------------------------------------------

// Add and every Predicate.
inline constexpr std::int32_t kPrecSum = 10;
// Mul, also when its text begins with a minus sign.
inline constexpr std::int32_t kPrecProduct = 20;
// Pow, every power form (roots and reciprocals) included.
inline constexpr std::int32_t kPrecPower = 30;
// Symbols, numbers (negative ones too), functions, Piecewise, quantifiers, BigO, RootSum.
inline constexpr std::int32_t kPrecAtom = 100;

// Minimum precedences at the places where a child is parenthesised: the base of a general power;
// the radicand of a root and the base of a reciprocal or of a denominator factor; a numerator
// factor of a product.
inline constexpr std::int32_t kMinPowerBase = 30;
inline constexpr std::int32_t kMinRadicand = 31;
inline constexpr std::int32_t kMinFactor = 20;

// --- the symbol-name table --------------------------------------------------------------------

// The LaTeX command of a symbol name that prints as a Greek letter or infinity ("alpha" gives
// "\alpha", "Omega" "\Omega", "lamda" "\lambda", "inf" and "oo" "\infty"); matched exactly and
// case-sensitively; nothing for any other name.
std::optional<std::string_view> latex_symbol_name(std::string_view name) noexcept;
// The Unicode text of the same names ("α", "Ω", "λ", "∞"); nothing for any other name.
std::optional<std::string_view> unicode_symbol_name(std::string_view name) noexcept;

}  // namespace corvenna::print
