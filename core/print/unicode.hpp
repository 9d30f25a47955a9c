// corvenna/print: the Unicode printer.
//
// Readable one-line text with Unicode mathematics: Greek letters, superscript exponents (x², e⁻¹),
// vulgar fractions (¾, x^(⅔)), root signs (√x, ∛x), "·" between factors and "/" before a
// denominator, logical symbols (≤, ∧, ¬, ∀). A piecewise expression takes one line per case.
// The same writer as the LaTeX printer (core/print/latex.hpp) with other output forms; the same
// guarantees: a pure function of the pool, each distinct node written once, no recursion on the C
// stack, "ExprPool: ExprId out of range" for an id the pool never issued.
//
//   std::string t = corvenna::print::to_unicode(pool, e);   // "x^(⅔)", "ln(x)", "e⁻¹"
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/kernel/expr.hpp"
#include "core/print/pretty.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::print {

// The Unicode text of `id`.
[[nodiscard]] std::string to_unicode(const kernel::ExprPool& pool, kernel::ExprId id);

// The Unicode text of `id` when it has at most `max_bytes` bytes, else nothing (nothing written).
[[nodiscard]] std::optional<std::string> to_unicode(const kernel::ExprPool& pool,
                                                    kernel::ExprId id, std::uint64_t max_bytes);

// The text of `id` with the precedence of its outermost operation.
[[nodiscard]] Rendered write_unicode(const kernel::ExprPool& pool, kernel::ExprId id);

// The text of `id`, as "(" text ")" when its precedence is below `min_prec`.
[[nodiscard]] std::string unicode_wrapped(const kernel::ExprPool& pool, kernel::ExprId id,
                                          std::int32_t min_prec);

// The product writer over the factors of a Mul, in stored order: sign and magnitude.
[[nodiscard]] SignedText write_unicode_product(const kernel::ExprPool& pool,
                                               std::span<const kernel::ExprId> factors);

// `text` with every character replaced by its superscript ("+", "-" and the digits have one);
// nothing when some character has none. The empty text gives the empty text.
[[nodiscard]] std::optional<std::string> unicode_superscript(std::string_view text);

// The vulgar-fraction character of num/den when the pair (unreduced) has one ("½", "⅔", "⅒"),
// else the decimal "num/den". Both arguments are non-negative.
[[nodiscard]] std::string unicode_vulgar_fraction(const mpz_class& num, const mpz_class& den);

}  // namespace corvenna::print
