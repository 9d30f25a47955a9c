// pelloq/core: the resolved syntax tree over the engine's sorts and primitives.
//
// The front end's resolved tree (ast/resolved.hpp) is generic over a types bundle; this header
// fixes it to the sort layer's handles (sort::Types) and names the instances the type checker,
// lowering and the engine share.
//
//   ResolvedVar v{name, sort, /*is_global_ref=*/false};
//   CallTarget t{FuncType{name, ast::FunctionKind::Constructor, {i64}, expr_sort}};
//   ResolvedExpr e = ResolvedExpr::call(span, t, {ResolvedExpr::var(span, v)});

#pragma once

#include "pelloq/ast/resolved.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::core {

using ast::Literal;
using ast::Span;
using sort::PrimitiveRef;
using sort::SortRef;
using util::InternedSymbol;

using Resolved = ast::Resolved<sort::Types>;
using ResolvedVar = ast::ResolvedVar<sort::Types>;
using FuncType = ast::FuncType<sort::Types>;
using SpecializedPrimitive = ast::SpecializedPrimitive<sort::Types>;
using CallTarget = ast::CallTarget<sort::Types>;

using ResolvedExpr = Resolved::Expr;
using ResolvedFact = Resolved::Fact;
using ResolvedAction = Resolved::Action;
using ResolvedRule = Resolved::Rule;
using ResolvedSchedule = Resolved::Schedule;
using ResolvedFunctionDecl = Resolved::FunctionDecl;
using ResolvedCommand = Resolved::NormCommand;

// The output sort of a resolved expression: a literal's kind sort (a new handle), a variable's
// sort, a call target's output sort.
[[nodiscard]] inline SortRef expr_output_sort(const ResolvedExpr& e) {
  return ast::sort_of<sort::Types>(e);
}

// Hash of a ResolvedVar that agrees with its equality (name, then the sort's name).
struct ResolvedVarHash {
  [[nodiscard]] std::uint64_t operator()(const ResolvedVar& v) const { return v.fx_hash(); }
};

}  // namespace pelloq::core
