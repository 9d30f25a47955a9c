// pelloq/constraint: the constraints of lowered queries and action lists.
//
// Each query atom, atom term and core action contributes constraints to a Problem, in order, and
// the terms that must end up with a sort join its range. A call of a name that is a table
// function and/or has primitive overloads becomes one alternative per candidate (the function's
// first), combined in a OneOf when there are several:
//
//   Problem p;
//   if (auto r = add_query_constraints(p, query, types); !r) return r.error();
//   auto assignment = p.solve();
//
// A name that is neither a function nor a primitive fails at once with UnboundFunction; arity
// errors become Impossible constraints that surface when solving.

#pragma once

#include <expected>
#include <optional>
#include <span>

#include "pelloq/ast/parser.hpp"
#include "pelloq/constraint/constraint.hpp"
#include "pelloq/core/atoms.hpp"

namespace pelloq::constraint {

// A literal's sort, a global's declared sort, nothing for a variable.
[[nodiscard]] std::optional<Constraint> atom_term_constraint(const Registry& types, const Term& t);

// The constraints of one call of `head` over `terms` (result last).
[[nodiscard]] std::expected<ConstraintList, TypecheckError> call_constraints(
    InternedSymbol head, std::span<const Term> terms, const Span& span, const Registry& types);

[[nodiscard]] std::expected<ConstraintList, TypecheckError> atom_constraints(const core::Atom& atom,
                                                                             const Registry& types);
[[nodiscard]] std::expected<ConstraintList, TypecheckError> query_atoms_constraints(
    std::span<const core::Atom> atoms, const Registry& types);

// Appends the query's constraints (nothing when an atom fails) and all its terms to the range.
[[nodiscard]] std::expected<void, TypecheckError> add_query_constraints(
    Problem& p, const core::UnresolvedQuery& query, const Registry& types);

// Appends the actions' constraints in order; `let` variables join the range. A Change draws a
// fresh variable for its call's result.
[[nodiscard]] std::expected<void, TypecheckError> add_action_constraints(
    Problem& p, std::span<const core::UnresolvedCoreAction> actions, const Registry& types,
    ast::SymbolGen& gen);

// A lowered rule: the body's constraints (add_query_constraints), then the head's
// (add_action_constraints).
[[nodiscard]] std::expected<void, TypecheckError> add_rule_constraints(
    Problem& p, const core::UnresolvedQuery& body, std::span<const core::UnresolvedCoreAction> head,
    const Registry& types, ast::SymbolGen& gen);

// A variable bound in the context with a known sort.
void add_typed_var(Problem& p, InternedSymbol name, const Span& span, SortRef sort);

}  // namespace pelloq::constraint
