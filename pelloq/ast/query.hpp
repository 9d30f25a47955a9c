// pelloq/ast: facts as query atoms, and facts back to parsed form.
//
// A rule body or the facts of a check are matched as a query: a flat list of atoms, each a
// function applied to terms (variables, globals, literals), plus equality atoms (head ValueEq)
// tying two terms together. facts_to_query flattens parsed facts; the resolved equality-side step
// does one side of a resolved equality for the type checker's lowering. fact_to_unresolved turns
// resolved facts back into parsed ones for messages.
//
//   auto [query, mapped] = facts_to_query(std::move(facts), is_global, gen);
//   // (= x (f y)) gives [(f y $f0), (ValueEq x $f0)]
//
// `is_global(InternedSymbol name)` answers whether the type registry declares a global of that
// name; it decides between a Global and a Var term. Every call draws one fresh result variable
// from the generator, before its arguments (pre-order).
#pragma once

#include <utility>
#include <variant>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/ast/walk.hpp"

namespace pelloq::ast {

// A term of an atom. Equality ignores spans: Var and Global compare their leaves, Literal its
// literal (so 0.0 equals -0.0 and NaN equals NaN).
template <class L>
struct AtomTerm {
  struct Var {
    Span span;
    L var;
    friend bool operator==(const Var&, const Var&) = default;
  };
  struct Literal {
    Span span;
    ast::Literal value;
    friend bool operator==(const Literal&, const Literal&) = default;
  };
  struct Global {
    Span span;
    L var;
    friend bool operator==(const Global&, const Global&) = default;
  };
  enum class Kind : std::uint8_t { Var, Literal, Global };

  std::variant<Var, Literal, Global> node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
  [[nodiscard]] const Span& span() const noexcept {
    return std::visit([](const auto& n) -> const Span& { return n.span; }, node);
  }
  [[nodiscard]] bool is_var() const noexcept { return node.index() == 0; }

  friend bool operator==(const AtomTerm&, const AtomTerm&) = default;
};

// The equality marker of an atom head.
struct ValueEq {
  friend constexpr bool operator==(ValueEq, ValueEq) noexcept = default;
};

// The head of a query atom: a function head of the instantiation or ValueEq.
template <class H>
struct AtomHead {
  std::variant<H, ValueEq> node;
  [[nodiscard]] bool is_value_eq() const noexcept { return node.index() == 1; }
  [[nodiscard]] const H* as_call() const noexcept { return std::get_if<0>(&node); }
  friend bool operator==(const AtomHead&, const AtomHead&) = default;
};

template <class Head, class L>
struct GenericAtom {
  Span span;
  Head head;
  std::vector<AtomTerm<L>> args;
  friend bool operator==(const GenericAtom&, const GenericAtom&) = default;
};

// A lowered query: atoms whose heads are calls or ValueEq.
template <class H, class L>
using Query = std::vector<GenericAtom<AtomHead<H>, L>>;

// The head of a call in a mapped expression: the call's head and the variable that holds its
// result.
template <class H, class L>
struct MappedHead {
  H head;
  L result;
  friend bool operator==(const MappedHead&, const MappedHead&) = default;
};
template <class H, class L>
[[nodiscard]] InternedSymbol node_name(const MappedHead<H, L>& m) {
  return node_name(m.head);
}

template <class H, class L>
using MappedExpr = GenericExpr<MappedHead<H, L>, L>;
template <class H, class L>
using MappedFact = GenericFact<MappedHead<H, L>, L>;

// The fresh result variable of a call: a name for a parsed call, a typed variable for a resolved
// one (fresh_symbol).
[[nodiscard]] inline InternedSymbol fresh_result(SymbolGen& gen, InternedSymbol head) {
  return gen.fresh(head);
}
template <class R>
[[nodiscard]] ResolvedVar<R> fresh_result(SymbolGen& gen, const CallTarget<R>& head) {
  return fresh_symbol(gen, head);
}

// The term that stands for a mapped expression in an atom: a literal gives a Literal term, a
// variable a Global term when `is_global` holds for its name and a Var term otherwise, a call the
// Var term of its result variable; the span is the expression's.
template <class H, class L, class IsGlobal>
[[nodiscard]] AtomTerm<L> mapped_expr_term(const MappedExpr<H, L>& m, IsGlobal&& is_global) {
  using M = MappedExpr<H, L>;
  using T = AtomTerm<L>;
  if (const typename M::Lit* l = m.as_lit()) return T{typename T::Literal{l->span, l->value}};
  if (const typename M::Var* v = m.as_var()) {
    if (is_global(node_name(v->name))) return T{typename T::Global{v->span, v->name}};
    return T{typename T::Var{v->span, v->name}};
  }
  const typename M::Call& c = *m.as_call();
  return T{typename T::Var{c.span, c.head.result}};
}

// The expression step: appends the atoms that match `e` to `atoms` and returns the mapped
// expression. A literal or variable needs no atom; a call draws its result variable first, then
// lowers its arguments left to right, and last appends {span, head, [argument terms..., result]}.
template <class H, class L, class IsGlobal>
MappedExpr<H, L> expr_to_query(const GenericExpr<H, L>& e, IsGlobal&& is_global, SymbolGen& gen,
                               Query<H, L>& atoms) {
  using E = GenericExpr<H, L>;
  using M = MappedExpr<H, L>;
  // Result variables are drawn in pre-order and consumed in post-order.
  std::vector<L> results;
  return fold_expr(
      e,
      [](const E& x) {
        if (const typename E::Lit* l = x.as_lit()) return M::lit(l->span, l->value);
        const typename E::Var* v = x.as_var();
        return M::var(v->span, v->name);
      },
      [&](const typename E::Call& c, std::span<M> args) {
        L result = std::move(results.back());
        results.pop_back();
        std::vector<AtomTerm<L>> terms;
        terms.reserve(args.size() + 1);
        for (const M& a : args) terms.push_back(mapped_expr_term<H, L>(a, is_global));
        terms.push_back(AtomTerm<L>{typename AtomTerm<L>::Var{c.span, result}});
        atoms.push_back(GenericAtom<AtomHead<H>, L>{c.span, AtomHead<H>{c.head}, std::move(terms)});
        return M::call(c.span, MappedHead<H, L>{c.head, std::move(result)}, take_kids(args));
      },
      [&](const typename E::Call& c) { results.push_back(fresh_result(gen, c.head)); });
}

template <class H, class L>
struct FactsQuery {
  Query<H, L> query;
  std::vector<MappedFact<H, L>> mapped;
};

// facts_to_query: the facts in order; a Fact contributes the atoms of its expression, an Eq the
// atoms of its left side, then of its right side, then the atom (ValueEq left-term right-term).
// The facts are consumed; it never fails.
template <class H, class L, class IsGlobal>
[[nodiscard]] FactsQuery<H, L> facts_to_query(std::vector<GenericFact<H, L>> facts,
                                              IsGlobal&& is_global, SymbolGen& gen) {
  using F = GenericFact<H, L>;
  using MF = MappedFact<H, L>;
  FactsQuery<H, L> out;
  out.mapped.reserve(facts.size());
  for (const F& fact : facts) {
    if (const auto* eq = std::get_if<typename F::Eq>(&fact.node)) {
      auto ml = expr_to_query(eq->left, is_global, gen, out.query);
      auto mr = expr_to_query(eq->right, is_global, gen, out.query);
      std::vector<AtomTerm<L>> terms;
      terms.push_back(mapped_expr_term<H, L>(ml, is_global));
      terms.push_back(mapped_expr_term<H, L>(mr, is_global));
      out.query.push_back(
          GenericAtom<AtomHead<H>, L>{eq->span, AtomHead<H>{ValueEq{}}, std::move(terms)});
      out.mapped.push_back(MF::eq(eq->span, std::move(ml), std::move(mr)));
    } else {
      auto m = expr_to_query(std::get<typename F::Fact>(fact.node).expr, is_global, gen, out.query);
      out.mapped.push_back(MF::fact(std::move(m)));
    }
  }
  return out;
}

// The resolved equality-side step: lowers one side of a resolved Eq fact, appends its atoms to
// `atoms` and its term to `terms`, and returns the mapped expression.
template <class R, class IsGlobal>
MappedExpr<CallTarget<R>, ResolvedVar<R>> equality_side_to_atoms(
    const typename Resolved<R>::Expr& side, IsGlobal&& is_global, SymbolGen& gen,
    Query<CallTarget<R>, ResolvedVar<R>>& atoms, std::vector<AtomTerm<ResolvedVar<R>>>& terms) {
  auto m = expr_to_query(side, is_global, gen, atoms);
  terms.push_back(mapped_expr_term<CallTarget<R>, ResolvedVar<R>>(m, is_global));
  return m;
}

// map_expr: an expression of any instantiation as a parsed one: a literal unchanged, a variable
// by its name, a call by its head's name with its arguments converted; spans are shared.
template <class H, class L>
[[nodiscard]] Expr map_expr(const GenericExpr<H, L>& e) {
  using E = GenericExpr<H, L>;
  return fold_expr(
      e,
      [](const E& x) {
        if (const typename E::Lit* l = x.as_lit()) return Expr::lit(l->span, l->value);
        const typename E::Var* v = x.as_var();
        return Expr::var(v->span, node_name(v->name));
      },
      [](const typename E::Call& c, std::span<Expr> args) {
        return Expr::call(c.span, node_name(c.head), take_kids(args));
      });
}

// The parsed fact of the same shape as a resolved one.
template <class H, class L>
[[nodiscard]] Fact fact_to_unresolved(const GenericFact<H, L>& fact) {
  using F = GenericFact<H, L>;
  if (const auto* eq = std::get_if<typename F::Eq>(&fact.node))
    return Fact::eq(eq->span, map_expr(eq->left), map_expr(eq->right));
  return Fact::fact(map_expr(std::get<typename F::Fact>(fact.node).expr));
}

}  // namespace pelloq::ast
