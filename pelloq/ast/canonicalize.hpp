// pelloq/ast: the last canonicalisation step of lowered queries.
//
// After the type checker's lowering has substituted variables until no equality atom relates a
// variable to a different term, finalize_equality_atoms goes once over the atoms: it drops the
// equality atoms that became trivial (a variable with itself, two equal non-variable terms) and
// turns each remaining equality of two different non-variable terms into a check by the
// value-equality primitive, (value-eq a b ()), which matches only when the two values are the
// same word. Every other atom stays as it is, in order.
//
//   auto atoms = finalize_equality_atoms<R>(std::move(lowered), value_eq_primitive);
//
// A ValueEq atom without exactly two terms, one between two different variables, or one between
// a variable and a non-variable term breaks the caller's precondition and stops the operation.
#pragma once

#include <vector>

#include <fmt/format.h>

#include "pelloq/ast/query.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::ast {

template <class R>
using CoreAtom = GenericAtom<CallTarget<R>, ResolvedVar<R>>;

// The sort of an atom term: the variable's sort, or the literal kind's sort.
template <class R>
[[nodiscard]] typename R::SortRef term_sort(const AtomTerm<ResolvedVar<R>>& t) {
  using T = AtomTerm<ResolvedVar<R>>;
  if (const auto* v = std::get_if<typename T::Var>(&t.node)) return v->var.sort;
  if (const auto* g = std::get_if<typename T::Global>(&t.node)) return g->var.sort;
  return R::literal_sort(std::get<typename T::Literal>(t.node).value);
}

template <class R>
[[nodiscard]] std::vector<CoreAtom<R>> finalize_equality_atoms(
    std::vector<GenericAtom<AtomHead<CallTarget<R>>, ResolvedVar<R>>> atoms,
    const typename R::PrimitiveRef& value_eq) {
  using Term = AtomTerm<ResolvedVar<R>>;
  std::vector<CoreAtom<R>> out;
  out.reserve(atoms.size());
  for (auto& atom : atoms) {
    if (const CallTarget<R>* call = atom.head.as_call()) {
      out.push_back(CoreAtom<R>{std::move(atom.span), *call, std::move(atom.args)});
      continue;
    }
    if (atom.args.size() != 2) util::fatal("value equality atom must have exactly two terms");
    Term& a = atom.args[0];
    Term& b = atom.args[1];
    if (a.is_var() && b.is_var()) {
      if (!(a == b)) {
        util::fatal(fmt::format("assertion failed: equal variables expected, got {} and {}",
                                std::get<0>(a.node).var.name, std::get<0>(b.node).var.name));
      }
      continue;
    }
    if (a.is_var() || b.is_var())
      util::fatal(
          "equalities between variable and non-variable arguments should have been canonicalized");
    if (a == b) continue;
    SpecializedPrimitive<R> prim{
        value_eq, {term_sort<R>(a), term_sort<R>(b)}, R::literal_sort(Literal::unit())};
    std::vector<Term> args;
    args.reserve(3);
    args.push_back(std::move(a));
    args.push_back(std::move(b));
    args.push_back(Term{typename Term::Literal{atom.span, Literal::unit()}});
    out.push_back(CoreAtom<R>{atom.span, CallTarget<R>{std::move(prim)}, std::move(args)});
  }
  return out;
}

}  // namespace pelloq::ast
