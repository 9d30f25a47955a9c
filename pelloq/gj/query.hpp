// pelloq/gj: conjunctive queries over function tables, answered by generic join.
//
// A rule body or the facts of a check arrive as a core query: function atoms f(x, y, out) whose
// last term is the output column, and primitive atoms p(a, b, result). compile_gj_query fixes the
// variable slots of a query once; every match is a tuple of values in slot order. Each run of a
// query then plans a join program for its timestamp windows: constant filters, one intersection
// per variable in an order chosen from the window's row counts, then the primitive calls.
//
//   CompiledQuery q = compile_gj_query(core_query, query_vars(core_query));
//   run_query(functions, q, /*timestamp=*/t, /*include_subsumed=*/false, /*seminaive=*/true,
//             [&](std::span<const Value> match) { use(match); return true; });
//
// Semi-naive evaluation: with timestamp t, run i restricts atom i to rows written at or after t,
// the atoms before it to older rows and leaves the later ones open, so every match that uses at
// least one new row is reported exactly once and a match of old rows only is not reported.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <absl/functional/function_ref.h>

#include "pelloq/ast/query.hpp"
#include "pelloq/core/atoms.hpp"
#include "pelloq/core/lower.hpp"
#include "pelloq/function/function.hpp"

namespace pelloq::gj {

using ast::Value;
using function::Timestamp;
using util::InternedSymbol;

struct Window {
  Timestamp lo = 0;
  Timestamp hi = function::kOpenEnd;
};

// VarInfo: the function atoms a variable occurs in, once per occurrence, in query order.
struct VarInfo {
  std::vector<std::size_t> occurrences;
};

using FunctionAtom = ast::GenericAtom<InternedSymbol, InternedSymbol>;
using PrimitiveAtom = ast::GenericAtom<core::SpecializedPrimitive, InternedSymbol>;
using QueryVars = util::InsertionOrderedSet<core::ResolvedVar, core::ResolvedVarHash>;

struct CompiledQuery {
  std::vector<FunctionAtom> function_atoms;  // atom index = position
  std::vector<PrimitiveAtom> primitive_atoms;
  util::InsertionOrderedMap<InternedSymbol, VarInfo> vars;  // slot = position
  std::string text;  // the query's text form, for the join's debug record
};

// Query::get_vars: the variables of the Var terms in order of first occurrence.
[[nodiscard]] inline QueryVars query_get_vars(const core::CoreQuery& q) {
  return core::query_vars(q);
}

// compile_gj_query: slots from `ordering` (the query's own variables, in order), then any other
// variable in order of appearance.
[[nodiscard]] CompiledQuery compile_gj_query(const core::CoreQuery& query,
                                             const QueryVars& ordering);

// Whether every primitive atom can be evaluated: each input is a literal, a variable of a
// function atom, or the result of another primitive that can be. A query that fails this has no
// join program; the engine refuses it when the rule or check is made.
[[nodiscard]] bool primitives_schedulable(const CompiledQuery& q);

// The join recurses once per variable and primitive call; queries with more are refused so that
// the recursion stays far from the end of the stack.
inline constexpr std::size_t kMaxJoinSteps = 10000;
[[nodiscard]] inline bool within_join_bound(const CompiledQuery& q) {
  return q.vars.size() + q.primitive_atoms.size() + q.function_atoms.size() <= kMaxJoinSteps;
}

// A match callback: answers true to go on, false to stop the current join run.
using MatchCallback = absl::FunctionRef<bool(std::span<const Value>)>;

// run_gj_query: one join run of `q` with one window per function atom; `new_atom` names the
// atom restricted to new rows (for the debug record only).
void run_gj_query(const function::FunctionMap& functions, const CompiledQuery& q,
                  std::optional<std::size_t> new_atom, std::span<const Window> windows,
                  bool include_subsumed, MatchCallback callback);

// EGraph::run_query: the join runs of one evaluation (one per function atom under semi-naive
// evaluation, else one with open windows; a query without function atoms is evaluated once).
void run_query(const function::FunctionMap& functions, const CompiledQuery& q, Timestamp timestamp,
               bool include_subsumed, bool seminaive, MatchCallback callback);

// The join program of one window assignment, with its text listing; none when some atom has no
// row in its window. For tests and the debug record.
struct PlannedProgram {
  std::vector<InternedSymbol> join_order;
  std::vector<std::optional<std::size_t>> first_columns;
  std::string listing;  // one line per instruction, as the debug record shows it
};
[[nodiscard]] std::optional<PlannedProgram> plan_program(const function::FunctionMap& functions,
                                                         const CompiledQuery& q,
                                                         std::span<const Window> windows,
                                                         bool include_subsumed);

}  // namespace pelloq::gj
