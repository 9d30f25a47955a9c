// pelloq/typechecking: type checking of desugared commands.
//
// typecheck_program turns the desugared commands of one source command into resolved commands:
// every call head becomes a CallTarget (one table function, or one primitive overload fixed to
// concrete sorts) and every variable a ResolvedVar with its sort. Declarations enter the
// registry as they are checked, so each command sees those before it.
//
//   TypeInfo types;
//   ast::SymbolGen gen;
//   auto resolved = typecheck_program(types, gen, desugared);
//   if (!resolved) report(resolved.error().text());
//
// Each expression, action, fact list, rule and schedule runs one inference problem: lower the
// unresolved form (core/lower.hpp), build its constraints (constraint/inference.hpp), solve,
// convert a failure into a TypecheckError, annotate (constraint/annotate.hpp).
//
// A command that fails leaves the registry as it was before the command: a function declaration
// whose name is taken, whose constructor output is no equality sort or whose merge expression
// fails registers nothing, and when one source command desugars into several (a datatype into a
// sort and its constructors), a failure in any of them takes back the ones before it. So the
// registry never holds a declaration for which the engine has no table.

#pragma once

#include <expected>
#include <utility>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/typecheck_error.hpp"
#include "pelloq/typechecking/type_info.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::typechecking {

using ast::SymbolGen;
using core::ResolvedAction;
using core::ResolvedCommand;
using core::ResolvedExpr;
using core::ResolvedFact;
using core::ResolvedRule;
using core::ResolvedSchedule;

// Variables whose sorts are fixed before inference, in order (the merge expression's "old" and
// "new").
using TypeBinding = util::InsertionOrderedMap<InternedSymbol, std::pair<Span, SortRef>>;

[[nodiscard]] std::expected<std::vector<ResolvedCommand>, TypecheckError> typecheck_program(
    TypeInfo& types, SymbolGen& gen, const std::vector<ast::NormCommand>& commands);
[[nodiscard]] std::expected<ResolvedCommand, TypecheckError> typecheck_command(
    TypeInfo& types, SymbolGen& gen, const ast::NormCommand& command);

[[nodiscard]] std::expected<ResolvedExpr, TypecheckError> typecheck_expr(
    const TypeInfo& types, SymbolGen& gen, const ast::Expr& expr, const TypeBinding& binding);
[[nodiscard]] std::expected<ResolvedAction, TypecheckError> typecheck_action(
    const TypeInfo& types, SymbolGen& gen, const ast::Action& action, const TypeBinding& binding);
[[nodiscard]] std::expected<std::vector<ResolvedFact>, TypecheckError> typecheck_facts(
    const TypeInfo& types, SymbolGen& gen, const std::vector<ast::Fact>& facts);
// Also refuses a value lookup of a Custom function anywhere in the head.
[[nodiscard]] std::expected<ResolvedRule, TypecheckError> typecheck_rule(const TypeInfo& types,
                                                                         SymbolGen& gen,
                                                                         const ast::Rule& rule);
[[nodiscard]] std::expected<ResolvedSchedule, TypecheckError> typecheck_schedule(
    const TypeInfo& types, SymbolGen& gen, const ast::Schedule& schedule);

// LookupInRuleDisallowed for the first call (pre-order) of a Custom function in `e`.
[[nodiscard]] std::expected<void, TypecheckError> check_lookup_expr(const ResolvedExpr& e);

}  // namespace pelloq::typechecking
