/*
 * Turns the atoms of a query and the core actions of a rule head into sort constraints and appends
 * them to a Problem; solving is left to the caller. Each atom or action first yields constraints
 * for its literals and globals, then those of its call, equality or union. Calls from queries and
 * from actions meet in call_constraints, which looks the head up both as a table function and as a
 * primitive and builds one alternative per candidate. The Problem is the shared state: its
 * constraint list grows in source order, while its range collects the terms that must have a sort
 * at the end.
 */
#include "pelloq/constraint/inference.hpp"

#include <algorithm>

#include "core/base/cancel.hpp"

#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::constraint {
namespace {

void append_term_constraints(ConstraintList& out, const Registry& types,
                             std::span<const Term> terms) {
  for (const Term& t : terms) {
    if (auto c = atom_term_constraint(types, t)) out.push_back(std::move(*c));
  }
}

// Taking the list by value lets its constraints be moved out, and keeps the source apart from
// `out`, whose storage may move during the insert.
void append(ConstraintList& out, ConstraintList more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The constraints of the call atom head(args..., result), term constraints first.
std::expected<void, TypecheckError> add_call(Problem& p, InternedSymbol head,
                                             std::vector<Term> terms, const Span& span,
                                             const Registry& types) {
  ConstraintList out;
  append_term_constraints(out, types, terms);
  auto call = call_constraints(head, terms, span, types);
  if (!call) return std::unexpected(std::move(call.error()));
  // Nothing reaches the Problem until the call has resolved, so an unbound head adds no
  // constraints for this call. Constraints are applied in list order, so literals and globals have
  // their sorts before the signature is tried.
  append(p.constraints, std::move(out));
  append(p.constraints, std::move(*call));
  return {};
}

}  // namespace

// A variable gives no constraint because its sort must come from the calls and equalities it
// occurs in. A global without a type in the registry is fatal, so globals have to be declared
// before constraints are collected.
std::optional<Constraint> atom_term_constraint(const Registry& types, const Term& t) {
  switch (t.kind()) {
    case Term::Kind::Var: return std::nullopt;
    case Term::Kind::Literal:
      return Constraint::assign(t, sort::literal_sort(*core::term_literal(t)));
    case Term::Kind::Global: {
      const SortRef* s = types.global_type(*core::term_var(t));
      if (s == nullptr) util::fatal("All global variables should be bound before type checking");
      return Constraint::assign(t, *s);
    }
  }
  return std::nullopt;
}

std::expected<ConstraintList, TypecheckError> call_constraints(InternedSymbol head,
                                                               std::span<const Term> terms,
                                                               const Span& span,
                                                               const Registry& types) {
  std::vector<ConstraintList> alternatives;
  if (const core::FuncType* f = types.find_function_type(head)) {
    ConstraintList alt;
    // The terms include the result, so a function with 2 inputs needs 3 terms: positions 0 and 1
    // take the input sorts and the last takes the output sort.
    if (terms.size() == f->input.size() + 1) {
      for (std::size_t i = 0; i < f->input.size(); ++i)
        alt.push_back(Constraint::assign(terms[i], f->input[i]));
      alt.push_back(Constraint::assign(terms.back(), f->output));
    } else {
      // The mismatch becomes a constraint instead of an immediate error, so a primitive overload
      // of the same name can still be chosen.
      alt.push_back(Constraint::impossible(ConstraintError::arity_mismatch(
          span, head, std::vector<Term>(terms.begin(), terms.end()), f->input.size() + 1)));
    }
    alternatives.push_back(std::move(alt));
  }
  if (const auto* overloads = types.primitives_named(head)) {
    for (const sort::PrimitiveRef& p : *overloads) {
      alternatives.push_back(signature_constraints(p->type_constraints(span), terms, types));
    }
  }
  if (alternatives.empty()) return std::unexpected(TypecheckError::unbound_function(head, span));
  // A lone candidate is returned flat, with no OneOf, so its constraints apply directly and a
  // failure is reported as itself, not as NoAlternativeHolds.
  if (alternatives.size() == 1) return std::move(alternatives.front());
  ConstraintList alts;
  alts.reserve(alternatives.size());
  // AllOf ties the constraints of one candidate together, so an alternative holds or fails as a
  // whole and sorts from two overloads cannot mix.
  for (ConstraintList& a : alternatives) alts.push_back(Constraint::all_of(std::move(a)));
  ConstraintList out;
  out.push_back(Constraint::one_of(std::move(alts)));
  return out;
}

std::expected<ConstraintList, TypecheckError> atom_constraints(const core::Atom& atom,
                                                               const Registry& types) {
  ConstraintList out;
  append_term_constraints(out, types, atom.args);
  // Equality has no signature to look up: it only asks that both sides share a sort, and any other
  // number of arguments is fatal.
  if (atom.head.is_value_eq()) {
    if (atom.args.size() != 2) util::fatal("equality atom must have exactly two arguments");
    out.push_back(Constraint::equal(atom.args[0], atom.args[1]));
    return out;
  }
  auto call = call_constraints(*atom.head.as_call(), atom.args, atom.span, types);
  if (!call) return std::unexpected(std::move(call.error()));
  append(out, std::move(*call));
  return out;
}

std::expected<ConstraintList, TypecheckError> query_atoms_constraints(
    std::span<const core::Atom> atoms, const Registry& types) {
  ConstraintList out;
  for (const core::Atom& a : atoms) {
    auto c = atom_constraints(a, types);
    if (!c) return std::unexpected(std::move(c.error()));
    append(out, std::move(*c));
  }
  return out;
}

std::expected<void, TypecheckError> add_query_constraints(Problem& p,
                                                          const core::UnresolvedQuery& query,
                                                          const Registry& types) {
  auto c = query_atoms_constraints(query, types);
  if (!c) return std::unexpected(std::move(c.error()));
  append(p.constraints, std::move(*c));
  // Every term joins the range, literals and globals included; those already have an assignment
  // from their own constraints. A repeated term is kept once.
  for (const core::Atom& a : query) {
    for (const Term& t : a.args) p.range.insert(t);
  }
  return {};
}

// On failure the constraints and range entries of earlier actions stay in the Problem; only the
// failing call adds nothing.
std::expected<void, TypecheckError> add_action_constraints(
    Problem& p, std::span<const core::UnresolvedCoreAction> actions, const Registry& types,
    ast::SymbolGen& gen) {
  using A = core::UnresolvedCoreAction;
  // Room for all of them at once: growing a list of millions of constraints step by step moves
  // it whole each time, tens of milliseconds without a check for a stop.
  std::size_t room = 0;
  for (const A& action : actions) {
    std::size_t args = 0;
    if (const auto* a = std::get_if<A::Let>(&action.node)) args = a->args.size();
    if (const auto* a = std::get_if<A::Set>(&action.node)) args = a->args.size();
    if (const auto* a = std::get_if<A::Change>(&action.node)) args = a->args.size();
    // A call with n arguments has n + 1 terms, each with at most one constraint of its own and one
    // from a fixed signature, so 2n + 2 fit in 2n + 3. For n = 2 that is 6 within 7. Extract and
    // Union need up to 3 with n = 0. This is only an estimate, as the vector can still grow.
    room += 2 * args + 3;
  }
  // Doubling keeps growth geometric when many small action lists are added to one Problem. With
  // size 90, capacity 100 and room 20, it reserves 200 rather than 110.
  if (p.constraints.size() + room > p.constraints.capacity())
    p.constraints.reserve(std::max(p.constraints.size() + room, 2 * p.constraints.capacity()));
  for (const A& action : actions) {
    corvenna::cancel::tick();
    switch (action.kind()) {
      case A::Kind::Let: {
        const auto& a = std::get<A::Let>(action.node);
        std::vector<Term> terms = a.args;
        const Term var = core::var_term(a.span, a.var);
        terms.push_back(var);
        if (auto r = add_call(p, a.head, std::move(terms), a.span, types); !r) return r;
        p.range.insert(var);
        break;
      }
      case A::Kind::LetTerm: {
        const auto& a = std::get<A::LetTerm>(action.node);
        const Term var = core::var_term(a.span, a.var);
        // A literal or global needs its own sort first, for the equality to pass on: binding x to
        // the literal 5 assigns i64 to 5, then x takes it.
        if (auto c = atom_term_constraint(types, a.term)) p.constraints.push_back(std::move(*c));
        p.constraints.push_back(Constraint::equal(var, a.term));
        p.range.insert(var);
        break;
      }
      case A::Kind::Extract: {
        const auto& a = std::get<A::Extract>(action.node);
        if (auto c = atom_term_constraint(types, a.term)) p.constraints.push_back(std::move(*c));
        if (auto c = atom_term_constraint(types, a.variants))
          p.constraints.push_back(std::move(*c));
        // A new sort object is enough here because sorts are compared through a key, by default
        // the name, not by pointer.
        p.constraints.push_back(Constraint::assign(a.variants, std::make_shared<sort::I64Sort>()));
        break;
      }
      case A::Kind::Set: {
        const auto& a = std::get<A::Set>(action.node);
        std::vector<Term> terms = a.args;
        // The value written stands in the result position, so it is checked against the function's
        // output sort.
        terms.push_back(a.value);
        if (auto r = add_call(p, a.head, std::move(terms), a.span, types); !r) return r;
        break;
      }
      case A::Kind::Change: {
        const auto& a = std::get<A::Change>(action.node);
        std::vector<Term> terms = a.args;
        // A change names no result, yet the signature counts one, so the fresh variable fills the
        // last position. It stays out of the range.
        terms.push_back(core::var_term(a.span, gen.fresh(a.head)));
        if (auto r = add_call(p, a.head, std::move(terms), a.span, types); !r) return r;
        break;
      }
      case A::Kind::Union: {
        const auto& a = std::get<A::Union>(action.node);
        if (auto c = atom_term_constraint(types, a.left)) p.constraints.push_back(std::move(*c));
        if (auto c = atom_term_constraint(types, a.right)) p.constraints.push_back(std::move(*c));
        p.constraints.push_back(Constraint::equal(a.left, a.right));
        break;
      }
      case A::Kind::Panic: break;
    }
  }
  return {};
}

std::expected<void, TypecheckError> add_rule_constraints(
    Problem& p, const core::UnresolvedQuery& body, std::span<const core::UnresolvedCoreAction> head,
    const Registry& types, ast::SymbolGen& gen) {
  // The body goes first so that sorts found for its variables are available when the head's
  // constraints are applied. If the head fails, the body's constraints remain in the Problem.
  if (auto r = add_query_constraints(p, body, types); !r) return r;
  return add_action_constraints(p, head, types, gen);
}

void add_typed_var(Problem& p, InternedSymbol name, const Span& span, SortRef sort) {
  const Term var = core::var_term(span, name);
  p.constraints.push_back(Constraint::assign(var, std::move(sort)));
  p.range.insert(var);
}

}  // namespace pelloq::constraint
