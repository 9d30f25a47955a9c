// pelloq/core: lowering of facts, expressions and actions to atoms and core actions.
//
// Every call gets a fresh variable for its result, drawn from the engine's generator (prefix,
// head name, counter: "$Add5"). In a query the call's variable is drawn before its arguments'
// (pre-order numbers) and its atom comes after theirs (post-order atoms); in actions both follow
// the arguments (post-order). An equality fact becomes an Eq atom between its two sides' terms,
// which rule compilation (rule.hpp) substitutes away.
//
//   auto q = facts_to_query(facts, types, gen);                  // (f (g x)) -> g(x,r2) f(r2,r1)
//   auto a = unresolved_actions_to_core(actions, types, bound, gen);
//
// Each lowering exists twice: over names (the type checker lowers unresolved rules to build its
// constraints) and over resolved forms (rules and actions lowered for the engine). Besides the
// core form each returns the input mapped: every call head paired with its result variable.

#pragma once

#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/typecheck_error.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::core {

using ast::SymbolGen;
using typechecking::TypecheckError;
using sort::Registry;

// The variables bound at a point of an action list (resolved: by name and sort name).
using UnresolvedBindings = util::InsertionOrderedSet<InternedSymbol>;
using ResolvedBindings = util::InsertionOrderedSet<ResolvedVar, ResolvedVarHash>;

template <class AtomT, class Mapped>
struct QueryLowering {
  std::vector<AtomT> atoms;
  Mapped mapped;
};
template <class ActionT, class Mapped>
struct ActionLowering {
  std::vector<ActionT> actions;
  Mapped mapped;
};

// --- Expressions ------------------------------------------------------------------------------

// The atoms that match `e` and `e` mapped. Never fails.
[[nodiscard]] QueryLowering<Atom, MappedExpr> expr_to_query_atoms(const ast::Expr& e,
                                                                  const Registry& types,
                                                                  SymbolGen& gen);
[[nodiscard]] QueryLowering<ResolvedAtom, ResolvedMappedExpr> expr_to_query_atoms(
    const ResolvedExpr& e, const Registry& types, SymbolGen& gen);

// The core actions that compute `e` and `e` mapped; Unbound for a variable neither in `bound`
// nor a declared global. Call results join `bound`.
[[nodiscard]] std::expected<ActionLowering<UnresolvedCoreAction, MappedExpr>, TypecheckError>
unresolved_expr_to_core_actions(const ast::Expr& e, const Registry& types,
                                UnresolvedBindings& bound, SymbolGen& gen);
[[nodiscard]] std::expected<ActionLowering<ResolvedCoreAction, ResolvedMappedExpr>, TypecheckError>
expr_to_core_actions(const ResolvedExpr& e, const Registry& types, ResolvedBindings& bound,
                     SymbolGen& gen);

// The term that stands for a mapped expression: a literal, a variable (Global when its name is
// a declared global), or a call's result variable.
[[nodiscard]] Term expr_atom_term(const MappedExpr& e, const Registry& types);
[[nodiscard]] ResolvedTerm resolved_expr_atom_term(const ResolvedMappedExpr& e,
                                                   const Registry& types);

// --- Facts --------------------------------------------------------------------------------------

struct UnresolvedFactsLowering {
  UnresolvedQuery query;
  std::vector<MappedFact> facts;
};
struct ResolvedFactsLowering {
  ResolvedQuery query;
  std::vector<ResolvedMappedFact> facts;
};

// In fact order: a fact's atoms; an equality's left atoms, right atoms, then Eq(left, right).
[[nodiscard]] UnresolvedFactsLowering facts_to_query(const std::vector<ast::Fact>& facts,
                                                     const Registry& types, SymbolGen& gen);
[[nodiscard]] ResolvedFactsLowering facts_to_query(const std::vector<ResolvedFact>& facts,
                                                   const Registry& types, SymbolGen& gen);

// --- Actions ------------------------------------------------------------------------------------

struct UnresolvedActionsLowering {
  std::vector<MappedAction> mapped;
  std::vector<UnresolvedCoreAction> actions;
};
struct ResolvedActionsLowering {
  std::vector<ResolvedMappedAction> mapped;
  std::vector<ResolvedCoreAction> actions;
};

// One pass over the actions; `bound` is updated in place and keeps what was added before an
// error. Errors: Unbound, AlreadyDefined (a `let` of a bound variable).
[[nodiscard]] std::expected<UnresolvedActionsLowering, TypecheckError> unresolved_actions_to_core(
    std::span<const ast::Action> actions, const Registry& types, UnresolvedBindings& bound,
    SymbolGen& gen);
[[nodiscard]] std::expected<ResolvedActionsLowering, TypecheckError> actions_to_core(
    std::span<const ResolvedAction> actions, const Registry& types, ResolvedBindings& bound,
    SymbolGen& gen);
[[nodiscard]] inline std::expected<ResolvedActionsLowering, TypecheckError> actions_to_core(
    const std::vector<ResolvedAction>& actions, const Registry& types, ResolvedBindings& bound,
    SymbolGen& gen) {
  return actions_to_core(std::span<const ResolvedAction>(actions), types, bound, gen);
}

// --- Variables and terms -------------------------------------------------------------------------

// The Var terms' variables in order of first occurrence (literals and globals left out).
template <class Head, class L,
          class Hash = std::conditional_t<std::is_same_v<L, ResolvedVar>, ResolvedVarHash,
                                          util::WordHash<L>>>
[[nodiscard]] util::InsertionOrderedSet<L, Hash> query_vars(
    const std::vector<GenericAtom<Head, L>>& atoms) {
  util::InsertionOrderedSet<L, Hash> out;
  for (const auto& atom : atoms) {
    for (const auto& t : atom.args) {
      if (const auto* v = std::get_if<typename AtomTerm<L>::Var>(&t.node)) out.insert(v->var);
    }
  }
  return out;
}

// Every argument term of the atoms, first occurrences in order.
[[nodiscard]] util::InsertionOrderedSet<Term, AtomTermHash<InternedSymbol>> query_atom_terms(
    const std::vector<Atom>& atoms);

}  // namespace pelloq::core
