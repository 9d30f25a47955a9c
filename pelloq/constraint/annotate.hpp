// pelloq/constraint: annotation of mapped forms into resolved forms, and call resolution.
//
// After a successful solve, the mapped expressions, facts and actions that lowering returned are
// rebuilt from the assignment: every variable gets its sort (or its global's sort, marked as a
// global reference), and every call resolves to the one table function or primitive overload
// that fits its argument sorts and result sort.
//
//   auto assignment = problem.solve();
//   ResolvedExpr e = annotate_expr(*assignment, mapped, types);
//   CallTarget t = resolve_call(plus, {i64, i64, i64}, types);   // the i64 "+"

#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "pelloq/constraint/constraint.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/core/resolved.hpp"

namespace pelloq::constraint {

using core::CallTarget;
using core::ResolvedAction;
using core::ResolvedExpr;
using core::ResolvedFact;

[[nodiscard]] ResolvedExpr annotate_expr(const SortAssignment& a, const core::MappedExpr& e,
                                         const Registry& types);
[[nodiscard]] ResolvedFact annotate_fact(const SortAssignment& a, const core::MappedFact& f,
                                         const Registry& types);
[[nodiscard]] std::vector<ResolvedFact> annotate_facts(const SortAssignment& a,
                                                       const std::vector<core::MappedFact>& facts,
                                                       const Registry& types);
// UnboundFunction for a `set` that resolves to a primitive, or a `delete`/`subsume` of a name
// that is no declared function with these argument sorts.
[[nodiscard]] std::expected<ResolvedAction, TypecheckError> annotate_action(
    const SortAssignment& a, const core::MappedAction& action, const Registry& types);
[[nodiscard]] std::expected<std::vector<ResolvedAction>, TypecheckError> annotate_actions(
    const SortAssignment& a, const std::vector<core::MappedAction>& actions, const Registry& types);

// The output sort of each expression in order, then `extra` when given: the sort list of a call,
// argument sorts first and the result's sort last.
[[nodiscard]] std::vector<SortRef> collect_expr_sorts(std::span<const ResolvedExpr> exprs,
                                                      const SortRef* extra = nullptr);

// The single candidate for `head` over `sorts` (argument sorts, then the result sort): the table
// function whose signature has these sort names, or a primitive overload that accepts them.
// Stops with "Ambiguous resolution for \"<head>\"" unless exactly one candidate exists.
[[nodiscard]] CallTarget resolve_call(InternedSymbol head, std::span<const SortRef> sorts,
                                      const Registry& types);
// The same, or nothing when there is no single candidate.
[[nodiscard]] std::optional<CallTarget> try_resolve_call(InternedSymbol head,
                                                         std::span<const SortRef> sorts,
                                                         const Registry& types);

// Whether the primitive's own constraints, laid over one placeholder term per sort fixed to
// that sort, are satisfiable.
[[nodiscard]] bool primitive_accepts(const sort::PrimitiveRef& p, std::span<const SortRef> sorts,
                                     const Registry& types);

// The table function `name` when its input sorts have the names of `sorts`, position by
// position.
[[nodiscard]] std::optional<CallTarget> lookup_func_by_input_sorts(const Registry& types,
                                                                   InternedSymbol name,
                                                                   std::span<const SortRef> sorts);

}  // namespace pelloq::constraint
