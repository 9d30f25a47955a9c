/*
 * Rebuilds mapped expressions, facts and actions as resolved ones, taking variable sorts from a
 * finished assignment. Expressions are resolved from the leaves up: the argument sorts are known
 * first and, together with the sort of the call's result variable, select the callee through
 * resolve_call. Facts and actions are assembled from expressions resolved this way. Callee
 * selection collects the matching table function and primitive overloads and requires a single
 * match. An unassigned variable or a failed selection stops through util::fatal, while a set or
 * change whose head is no suitable table function is returned as a TypecheckError.
 */
#include "pelloq/constraint/annotate.hpp"

#include <fmt/format.h>

#include "pelloq/ast/walk.hpp"

#include "pelloq/sort/registry.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::constraint {
namespace {

// Looks the variable up under an empty Span, so it depends on terms being matched by variable and
// not by source position. Call it only after a successful solve that covered the variable. The
// reference is the one found through the assignment, so keep the assignment alive and unmodified
// while using it.
const SortRef& assigned(const SortAssignment& a, InternedSymbol var) {
  const SortRef* s = a.find(core::var_term(Span(), var));
  if (s == nullptr) util::fatal("All variables should be assigned before annotation");
  return *s;
}

// Sorts are compared by name, not by reference, so two distinct SortRef objects with one name
// match. The length test comes first because the loop indexes both spans with the same i.
bool names_match(std::span<const SortRef> a, std::span<const SortRef> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i]->name() != b[i]->name()) return false;
  }
  return true;
}

std::vector<ResolvedExpr> annotate_all(const SortAssignment& a,
                                       const std::vector<core::MappedExpr>& es,
                                       const Registry& types) {
  std::vector<ResolvedExpr> out;
  out.reserve(es.size());
  for (const auto& e : es) out.push_back(annotate_expr(a, e, types));
  return out;
}

// Gathers what `head` could mean for these sorts, the last of which is the result sort. A table
// function and primitives may share a name, and both are collected, so a name that fits as both
// yields two candidates and no single resolution.
std::vector<CallTarget> candidates(InternedSymbol head, std::span<const SortRef> sorts,
                                   const Registry& types) {
  std::vector<CallTarget> out;
  if (const core::FuncType* f = types.find_function_type(head)) {
    // The size test must stay first: it rules out an empty list before sorts.size() - 1 and back()
    // are evaluated. A function with two inputs needs three sorts, of which the first two are
    // compared with its inputs and the third with its output.
    if (sorts.size() == f->input.size() + 1 &&
        names_match(f->input, sorts.first(sorts.size() - 1)) &&
        f->output->name() == sorts.back()->name()) {
      out.push_back(CallTarget{*f});
    }
  }
  if (const auto* overloads = types.primitives_named(head)) {
    for (const sort::PrimitiveRef& p : *overloads) {
      if (sorts.empty()) util::fatal("a primitive cannot accept an empty sort list");
      if (primitive_accepts(p, sorts, types)) {
        // The specialized primitive stores the argument sorts and the result sort separately, so
        // the list is split before its last element.
        out.push_back(CallTarget{core::SpecializedPrimitive{
            p, std::vector<SortRef>(sorts.begin(), sorts.end() - 1), sorts.back()}});
      }
    }
  }
  return out;
}

}  // namespace

// A null `extra` means that there is no result sort to add, as for a change action. The order
// matters to resolve_call, which reads the last entry as the result.
std::vector<SortRef> collect_expr_sorts(std::span<const ResolvedExpr> exprs, const SortRef* extra) {
  std::vector<SortRef> sorts;
  sorts.reserve(exprs.size() + 1);
  for (const ResolvedExpr& e : exprs) sorts.push_back(core::expr_output_sort(e));
  if (extra != nullptr) sorts.push_back(*extra);
  return sorts;
}

// Folds over the tree with one callback for leaves and one for calls. The call callback receives
// arguments that are already resolved, which is why their output sorts can be read directly when
// the callee is chosen.
ResolvedExpr annotate_expr(const SortAssignment& a, const core::MappedExpr& e,
                           const Registry& types) {
  return ast::fold_expr(
      e,
      [&](const core::MappedExpr& x) {
        if (const auto* l = x.as_lit()) return ResolvedExpr::lit(l->span, l->value);
        const auto* v = x.as_var();
        // Globals are tried before the assignment, so a global needs no entry there, and a name
        // that is registered as a global takes the global's sort even if the assignment also has
        // one.
        if (const SortRef* g = types.global_type(v->name)) {
          return ResolvedExpr::var(v->span, core::ResolvedVar{v->name, *g, true});
        }
        return ResolvedExpr::var(v->span, core::ResolvedVar{v->name, assigned(a, v->name), false});
      },
      [&](const core::MappedExpr::Call& c, std::span<ResolvedExpr> args) {
        // c.head.result is the variable standing for the call's value. With two i64 arguments and
        // an i64 result the list is {i64, i64, i64}, which separates overloads that differ only in
        // their output.
        const std::vector<SortRef> sorts = collect_expr_sorts(args, &assigned(a, c.head.result));
        CallTarget target = resolve_call(c.head.head, sorts, types);
        return ResolvedExpr::call(c.span, std::move(target), ast::take_kids(args));
      });
}

ResolvedFact annotate_fact(const SortAssignment& a, const core::MappedFact& f,
                           const Registry& types) {
  if (const auto* fact = std::get_if<core::MappedFact::Fact>(&f.node)) {
    return ResolvedFact::fact(annotate_expr(a, fact->expr, types));
  }
  const auto& eq = std::get<core::MappedFact::Eq>(f.node);
  ResolvedExpr left = annotate_expr(a, eq.left, types);
  ResolvedExpr right = annotate_expr(a, eq.right, types);
  return ResolvedFact::eq(eq.span, std::move(left), std::move(right));
}

std::vector<ResolvedFact> annotate_facts(const SortAssignment& a,
                                         const std::vector<core::MappedFact>& facts,
                                         const Registry& types) {
  std::vector<ResolvedFact> out;
  out.reserve(facts.size());
  for (const auto& f : facts) out.push_back(annotate_fact(a, f, types));
  return out;
}

// Rebuilds one action. Errors are returned only for heads that are not usable as table functions;
// a variable without a sort still stops in assigned(), and a nested call that does not resolve
// stops in resolve_call().
std::expected<ResolvedAction, TypecheckError> annotate_action(const SortAssignment& a,
                                                              const core::MappedAction& action,
                                                              const Registry& types) {
  using MA = core::MappedAction;
  using RA = ResolvedAction;
  switch (action.kind()) {
    case MA::Kind::Let: {
      const auto& x = std::get<MA::Let>(action.node);
      // The bound variable is marked as not global and takes its sort straight from the
      // assignment, without asking the registry for a global of that name.
      core::ResolvedVar var{x.var, assigned(a, x.var), false};
      return RA{RA::Let{x.span, std::move(var), annotate_expr(a, x.expr, types)}};
    }
    case MA::Kind::Set: {
      const auto& x = std::get<MA::Set>(action.node);
      std::vector<ResolvedExpr> args = annotate_all(a, x.args, types);
      ResolvedExpr value = annotate_expr(a, x.value, types);
      // The written value plays the part of the call's result, so its sort closes the list. It is
      // kept in a local because collect_expr_sorts takes a pointer to it, and it is read before
      // `value` is moved into the action.
      const SortRef value_sort = core::expr_output_sort(value);
      const std::vector<SortRef> sorts = collect_expr_sorts(args, &value_sort);
      CallTarget target = resolve_call(x.head.head, sorts, types);
      // A primitive computes its result and has no table row to set, so a set on one is reported
      // as an unbound function even though the name resolved.
      if (target.kind() == CallTarget::Kind::Primitive) {
        return std::unexpected(TypecheckError::unbound_function(x.head.head, x.span));
      }
      return RA{RA::Set{x.span, std::move(target), std::move(args), std::move(value)}};
    }
    case MA::Kind::Change: {
      const auto& x = std::get<MA::Change>(action.node);
      std::vector<ResolvedExpr> args = annotate_all(a, x.args, types);
      const std::vector<SortRef> sorts = collect_expr_sorts(args);
      const core::FuncType* f = types.find_function_type(x.head.head);
      // A change has no result sort, so resolve_call cannot be used here. The declared function is
      // checked by its inputs alone, and primitives are not considered.
      if (f == nullptr || !names_match(f->input, sorts)) {
        return std::unexpected(TypecheckError::unbound_function(x.head.head, x.span));
      }
      return RA{RA::Change{x.span, x.change, CallTarget{*f}, std::move(args)}};
    }
    case MA::Kind::Union: {
      const auto& x = std::get<MA::Union>(action.node);
      ResolvedExpr l = annotate_expr(a, x.left, types);
      ResolvedExpr r = annotate_expr(a, x.right, types);
      return RA{RA::Union{x.span, std::move(l), std::move(r)}};
    }
    case MA::Kind::Extract: {
      const auto& x = std::get<MA::Extract>(action.node);
      ResolvedExpr e = annotate_expr(a, x.expr, types);
      ResolvedExpr n = annotate_expr(a, x.variants, types);
      return RA{RA::Extract{x.span, std::move(e), std::move(n)}};
    }
    case MA::Kind::Panic: {
      const auto& x = std::get<MA::Panic>(action.node);
      return RA{RA::Panic{x.span, x.message}};
    }
    case MA::Kind::Expr: {
      const auto& x = std::get<MA::Expr>(action.node);
      return RA{RA::Expr{x.span, annotate_expr(a, x.expr, types)}};
    }
  }
  util::fatal("unknown action kind");
}

std::expected<std::vector<ResolvedAction>, TypecheckError> annotate_actions(
    const SortAssignment& a, const std::vector<core::MappedAction>& actions,
    const Registry& types) {
  std::vector<ResolvedAction> out;
  out.reserve(actions.size());
  for (const auto& action : actions) {
    auto r = annotate_action(a, action, types);
    // The first failing action ends the run, and the actions resolved before it are discarded with
    // `out`.
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

CallTarget resolve_call(InternedSymbol head, std::span<const SortRef> sorts,
                        const Registry& types) {
  std::vector<CallTarget> found = candidates(head, sorts, types);
  // Zero candidates and several candidates stop with the same message, so "Ambiguous" may also
  // mean that nothing matched.
  if (found.size() != 1) util::fatal(fmt::format("Ambiguous resolution for \"{}\"", head.str()));
  return std::move(found.front());
}

std::optional<CallTarget> try_resolve_call(InternedSymbol head, std::span<const SortRef> sorts,
                                           const Registry& types) {
  std::vector<CallTarget> found = candidates(head, sorts, types);
  if (found.size() != 1) return std::nullopt;
  return std::move(found.front());
}

// Tests an overload by solving a small problem of its own. The range is left empty, so only a
// contradiction rejects the overload; a choice that the solver leaves open still counts as
// accepted.
bool primitive_accepts(const sort::PrimitiveRef& p, std::span<const SortRef> sorts,
                       const Registry& types) {
  std::vector<Term> terms;
  terms.reserve(sorts.size());
  Problem problem;
  for (std::size_t i = 0; i < sorts.size(); ++i) {
    // The position serves as a distinct integer literal, so two arguments of the same sort remain
    // separate terms: three sorts give the terms 0, 1 and 2. The literals are placeholders and
    // their own type plays no part.
    terms.push_back(core::literal_term<InternedSymbol>(
        Span(), Literal::from_int(static_cast<std::int64_t>(i))));
    problem.constraints.push_back(Constraint::assign(terms.back(), sorts[i]));
  }
  ConstraintList own = signature_constraints(p->type_constraints(Span()), terms, types);
  problem.constraints.insert(problem.constraints.end(), std::make_move_iterator(own.begin()),
                             std::make_move_iterator(own.end()));
  return problem.solve().has_value();
}

// Ignores the output sort and the primitives, which suits callers that know only the arguments.
std::optional<CallTarget> lookup_func_by_input_sorts(const Registry& types, InternedSymbol name,
                                                     std::span<const SortRef> sorts) {
  const core::FuncType* f = types.find_function_type(name);
  if (f == nullptr || !names_match(f->input, sorts)) return std::nullopt;
  return CallTarget{*f};
}

}  // namespace pelloq::constraint
