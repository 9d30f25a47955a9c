// corvenna/sum: the check every sum and product answer passes before it is returned.
#pragma once

#include <optional>

#include "core/kernel/pool.hpp"

namespace corvenna::sum::detail {

// The first part of a closed form that has no value: Γ at a pole (an integer argument ≤ 0), a
// negative power of 0, or ∞ anywhere but as the whole answer or its negation (1^∞, Γ(1 + ∞),
// ∞ − ∞). Nothing when the form is defined. The answers are built by substituting bounds into
// formulas that hold only generically, so such a form means the formula does not apply there.
[[nodiscard]] std::optional<kernel::ExprId> undefined_part(const kernel::ExprPool& pool,
                                                           kernel::ExprId e);

}  // namespace corvenna::sum::detail
