// The simplifier engine as it stood before its rework (test-only): simplify_with and its guarded
// form, over any rule list, for the differential test.
#pragma once

#include <expected>

#include "core/simplify/engine.hpp"

namespace corvenna::simplify::reference {

[[nodiscard]] DerivedResult simplify_with(ExprId expr, ExprPool& pool, const RuleList& rules,
                                          SimplifyConfig config);
[[nodiscard]] std::expected<DerivedResult, RunawayError> simplify_with(ExprId expr, ExprPool& pool,
                                                                       const RuleList& rules,
                                                                       SimplifyConfig config,
                                                                       RunawayGuard guard);

}  // namespace corvenna::simplify::reference
