// corvenna/print: the LaTeX printer.
//
// Math-mode LaTeX text of an expression, without surrounding dollar signs and without line breaks:
// "\frac{2 x}{{y}^{2}}", "\sqrt{\left(x + 1\right)}", "{\alpha}_{max}",
// "\operatorname{atan2}\!\left(y, x\right)". Sums keep their stored term order, products fold
// their numeric factors into a leading coefficient and move negative integer powers below a
// fraction bar. A pure function of the pool: no options, no new nodes, no lock.
//
//   std::string t = corvenna::print::to_latex(pool, e);
//
// Each distinct node is written once however often it occurs, and no part recurses on the C
// stack, so deep and heavily shared expressions print (the text itself repeats a shared node at
// every occurrence; the capped to_latex refuses a text too long to write). An id the pool never issued stops the operation with
// "ExprPool: ExprId out of range".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "core/kernel/expr.hpp"
#include "core/print/pretty.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::print {

// The LaTeX text of `id`.
[[nodiscard]] std::string to_latex(const kernel::ExprPool& pool, kernel::ExprId id);

// The LaTeX text of `id` when it has at most `max_bytes` bytes, else nothing; the length is known
// before any text is written, so a shared DAG whose text would pass the cap costs only its nodes.
[[nodiscard]] std::optional<std::string> to_latex(const kernel::ExprPool& pool, kernel::ExprId id,
                                                  std::uint64_t max_bytes);

// The text of `id` with the precedence of its outermost operation (kPrecSum ... kPrecAtom).
[[nodiscard]] Rendered write_latex(const kernel::ExprPool& pool, kernel::ExprId id);

// The text of `id`, as "\left(" text "\right)" when its precedence is below `min_prec`.
[[nodiscard]] std::string latex_wrapped(const kernel::ExprPool& pool, kernel::ExprId id,
                                        std::int32_t min_prec);

// The product writer over the factors of a Mul, in stored order: the sign and the magnitude
// ("\frac{2 x}{{y}^{2}}" with sign -1 for -2·x·y^(-2)).
[[nodiscard]] SignedText write_latex_product(const kernel::ExprPool& pool,
                                             std::span<const kernel::ExprId> factors);

}  // namespace corvenna::print
