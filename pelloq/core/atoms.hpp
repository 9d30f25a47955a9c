// pelloq/core: the flat forms that queries and actions are lowered to.
//
// The engine runs no nested expressions. A query is a list of atoms, each one call applied to
// atom terms (variables, literals, globals) with the call's result as its last term; an action
// list is a list of core actions, each naming its intermediate values by variables. Lowering
// (lower.hpp) produces these forms, the type checker builds its constraints over them, and the
// engine compiles them.
//
// Every form is generic over the head H (a name before type checking, a CallTarget after) and
// the leaf L (a name, or a ResolvedVar), with the instances named at the end:
//
//   Atom a{span, AtomHead<InternedSymbol>{f}, {var_term(span, x), var_term(span, r)}};  // f(x) = r
//   UnresolvedCoreAction l{UnresolvedCoreAction::Let{span, r, f, {var_term(span, x)}}};
//
// Spans never take part in equality or hashing.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/query.hpp"
#include "pelloq/core/resolved.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::core {

// The front end's lowered query forms (ast/query.hpp): atom terms Var/Literal/Global, atom
// heads (a call, or the equality marker ValueEq), atoms and queries (atom lists).
template <class L>
using AtomTerm = ast::AtomTerm<L>;
template <class H>
using AtomHead = ast::AtomHead<H>;
template <class Head, class L>
using GenericAtom = ast::GenericAtom<Head, L>;
template <class H, class L>
using MappedHead = ast::MappedHead<H, L>;

template <class L>
[[nodiscard]] AtomTerm<L> var_term(Span span, L var) {
  return AtomTerm<L>{typename AtomTerm<L>::Var{std::move(span), std::move(var)}};
}
template <class L>
[[nodiscard]] AtomTerm<L> literal_term(Span span, Literal lit) {
  return AtomTerm<L>{typename AtomTerm<L>::Literal{std::move(span), lit}};
}
template <class L>
[[nodiscard]] AtomTerm<L> global_term(Span span, L var) {
  return AtomTerm<L>{typename AtomTerm<L>::Global{std::move(span), std::move(var)}};
}
template <class L>
[[nodiscard]] bool is_literal(const AtomTerm<L>& t) noexcept {
  return t.kind() == AtomTerm<L>::Kind::Literal;
}
template <class L>
[[nodiscard]] bool is_global(const AtomTerm<L>& t) noexcept {
  return t.kind() == AtomTerm<L>::Kind::Global;
}
// The literal of a Literal term, or nullptr.
template <class L>
[[nodiscard]] const Literal* term_literal(const AtomTerm<L>& t) noexcept {
  const auto* l = std::get_if<typename AtomTerm<L>::Literal>(&t.node);
  return l != nullptr ? &l->value : nullptr;
}
// The variable of a Var or Global term, or nullptr.
template <class L>
[[nodiscard]] const L* term_var(const AtomTerm<L>& t) noexcept {
  if (const auto* v = std::get_if<typename AtomTerm<L>::Var>(&t.node)) return &v->var;
  if (const auto* g = std::get_if<typename AtomTerm<L>::Global>(&t.node)) return &g->var;
  return nullptr;
}

// A variable or global by its name alone; a literal by kind and value (one hash for every NaN,
// -0.0 as 0.0). Agrees with term equality, which ignores spans.
template <class L>
struct AtomTermHash {
  [[nodiscard]] std::uint64_t operator()(const AtomTerm<L>& t) const {
    if (const Literal* l = term_literal(t)) return l->fx_hash();
    return util::fx_add(0, ast::node_name(*term_var(t)).id());
  }
};

// One lowered action.
template <class H, class L>
struct CoreAction {
  using Term = AtomTerm<L>;
  struct Let {  // bind var to head(args)
    Span span;
    L var;
    H head;
    std::vector<Term> args;
  };
  struct LetTerm {  // bind var to the value of one term
    Span span;
    L var;
    Term term;
  };
  struct Extract {
    Span span;
    Term term;
    Term variants;
  };
  struct Set {
    Span span;
    H head;
    std::vector<Term> args;
    Term value;
  };
  struct Change {
    Span span;
    ast::ChangeKind change;
    H head;
    std::vector<Term> args;
  };
  struct Union {
    Span span;
    Term left;
    Term right;
  };
  struct Panic {
    Span span;
    std::string message;
  };
  enum class Kind : std::uint8_t { Let, LetTerm, Extract, Set, Change, Union, Panic };

  std::variant<Let, LetTerm, Extract, Set, Change, Union, Panic> node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
};

// Unresolved instances: names for heads and leaves.
using Term = AtomTerm<InternedSymbol>;
using Atom = GenericAtom<AtomHead<InternedSymbol>, InternedSymbol>;
using UnresolvedQuery = ast::Query<InternedSymbol, InternedSymbol>;  // a list of atoms
using UnresolvedCoreAction = CoreAction<InternedSymbol, InternedSymbol>;
using MappedExpr = ast::MappedExpr<InternedSymbol, InternedSymbol>;
using MappedFact = ast::MappedFact<InternedSymbol, InternedSymbol>;
using MappedAction = ast::GenericAction<MappedHead<InternedSymbol, InternedSymbol>, InternedSymbol>;

// Resolved instances: CallTarget heads, ResolvedVar leaves.
using ResolvedTerm = AtomTerm<ResolvedVar>;
using ResolvedAtom = GenericAtom<AtomHead<CallTarget>, ResolvedVar>;
using ResolvedQuery = ast::Query<CallTarget, ResolvedVar>;
using CoreAtom = GenericAtom<CallTarget, ResolvedVar>;  // canonical: no ValueEq head
using CoreQuery = std::vector<CoreAtom>;
using ResolvedCoreAction = CoreAction<CallTarget, ResolvedVar>;
using ResolvedMappedExpr = ast::MappedExpr<CallTarget, ResolvedVar>;
using ResolvedMappedFact = ast::MappedFact<CallTarget, ResolvedVar>;
using ResolvedMappedAction = ast::GenericAction<MappedHead<CallTarget, ResolvedVar>, ResolvedVar>;

}  // namespace pelloq::core
