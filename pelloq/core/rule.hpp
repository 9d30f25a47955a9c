// pelloq/core: compilation of resolved rules to canonical core rules.
//
// A resolved rule's body still has nested calls and equalities. lower_rule_to_core flattens the
// body into a query, lowers the head to core actions bound by the body's variables, then
// substitutes every variable the body equates with another term by that term (binding the
// variable with a LetTerm at the front of the head, so the head still sees it), and last turns
// the remaining equalities between distinct constants into "value-eq" atoms.
//
//   auto core = lower_rule_to_core(rule, types, gen);
//   query_text(core->body)    // "(f a r) \n(g r s) \n"  or  "where \n(value-eq 3 4 ())\n"
//
// The canonical body has no equality atom, and every variable the head uses is bound by the
// body, by an earlier action, by a LetTerm at the head's front, or is a global. Fact checks
// (`check`, `:until`) are lowered as a rule with an empty head.

#pragma once

#include <expected>
#include <string>
#include <vector>

#include "pelloq/ast/parser.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/typecheck_error.hpp"

namespace pelloq::core {

struct CoreRule {
  Span span;
  CoreQuery body;
  std::vector<ResolvedCoreAction> head;
};

// Errors of the head's lowering (Unbound, AlreadyDefined) are returned; the rule is not made.
[[nodiscard]] std::expected<CoreRule, typechecking::TypecheckError> lower_rule_to_core(
    const ResolvedRule& rule, const sort::Registry& types, ast::SymbolGen& gen);

// The substitution loop and the finishing of equality atoms over an already lowered rule.
[[nodiscard]] CoreRule canonicalize_rule(Span span, ResolvedQuery body,
                                         std::vector<ResolvedCoreAction> head,
                                         const sort::PrimitiveRef& value_eq);

// Term equality without spans, and the sort of a term (a literal's kind sort, a variable's).
[[nodiscard]] bool atom_terms_equal(const ResolvedTerm& a, const ResolvedTerm& b);
[[nodiscard]] SortRef atom_term_sort(const ResolvedTerm& t);

// The query's atoms of table functions (head: the function's name) and of primitives (head: the
// specialised primitive), each in query order; copies.
[[nodiscard]] std::vector<GenericAtom<InternedSymbol, ResolvedVar>> query_function_atoms(
    const CoreQuery& q);
[[nodiscard]] std::vector<GenericAtom<SpecializedPrimitive, ResolvedVar>> query_primitive_atoms(
    const CoreQuery& q);

// The text of a canonical query: "(f a r) \n" per function atom, then, when there is a
// primitive atom, "where \n" and "(p a b)\n" per primitive atom.
[[nodiscard]] std::string query_text(const CoreQuery& q);
// One function atom: "(f a r) ".
[[nodiscard]] std::string function_atom_text(const GenericAtom<InternedSymbol, ResolvedVar>& a);

}  // namespace pelloq::core
