// pelloq/ast: global-variable removal.
//
// A "let" written as a command of its own defines a global: a name bound once to a value and
// usable by every later command. The engine runs neither global definitions nor references, so
// after type checking this pass turns every global into a table function without arguments,
// declared and filled where the "let" stood, and every use into a call of it:
//   - (let x e) becomes (function x () S :no-merge), unextractable and ignore_viz, then
//     (set (x) e'), where S names the sort of e and e' is e with its globals replaced;
//   - in queries and in actions outside rules a reference becomes the call (x) in place;
//   - in a rule's actions a reference becomes a fresh variable $x<n>, and the rule's body gains
//     (= (x) $x<n>) binding it.
//
//   auto cmds = remove_globals<R>(std::move(typechecked), engine_parser.symbol_gen);
//
// Input and output are resolved NormalizedCommands (types bundle R, resolved.hpp). The pass
// relies on the type checker to set is_global_ref on exactly the variables that name a global;
// its three internal errors (a non-global var given to resolved_var_to_call, a head reference
// with no binding, a Fail whose inner command yields nothing) stop the operation.
#pragma once

#include <utility>
#include <vector>

#include "core/base/cancel.hpp"
#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/parser.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/ast/walk.hpp"
#include "pelloq/util/fatal.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::ast {

// ---------------------------------------------------------------------------------------------
// rewrite_exprs: rebuilds a node, passing every expression to `f` bottom-up and left to right (a
// call's arguments first, then the rebuilt call itself). `f` takes an owned expression and
// returns its replacement. Spans, names and fields that hold no expression stay unchanged; the
// presort arguments of Sort (unresolved) are not visited.

template <class H, class L, class F>
GenericExpr<H, L> rewrite_exprs(GenericExpr<H, L> e, F& f) {
  return rewrite_expr(std::move(e), f);
}

template <class H, class L, class F>
GenericFact<H, L> rewrite_exprs(GenericFact<H, L> fact, F& f) {
  using Fa = GenericFact<H, L>;
  if (auto* eq = std::get_if<typename Fa::Eq>(&fact.node)) {
    eq->left = rewrite_exprs(std::move(eq->left), f);
    eq->right = rewrite_exprs(std::move(eq->right), f);
  } else {
    auto& x = std::get<typename Fa::Fact>(fact.node);
    x.expr = rewrite_exprs(std::move(x.expr), f);
  }
  return fact;
}

template <class H, class L, class F>
GenericAction<H, L> rewrite_exprs(GenericAction<H, L> action, F& f) {
  using A = GenericAction<H, L>;
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename A::Let> || std::is_same_v<T, typename A::Expr>) {
          n.expr = rewrite_exprs(std::move(n.expr), f);
        } else if constexpr (std::is_same_v<T, typename A::Set>) {
          for (auto& a : n.args) a = rewrite_exprs(std::move(a), f);
          n.value = rewrite_exprs(std::move(n.value), f);
        } else if constexpr (std::is_same_v<T, typename A::Change>) {
          for (auto& a : n.args) a = rewrite_exprs(std::move(a), f);
        } else if constexpr (std::is_same_v<T, typename A::Union>) {
          n.left = rewrite_exprs(std::move(n.left), f);
          n.right = rewrite_exprs(std::move(n.right), f);
        } else if constexpr (std::is_same_v<T, typename A::Extract>) {
          n.expr = rewrite_exprs(std::move(n.expr), f);
          n.variants = rewrite_exprs(std::move(n.variants), f);
        } else {
          static_assert(std::is_same_v<T, typename A::Panic>);
        }
      },
      action.node);
  return action;
}

template <class H, class L, class F>
GenericSchedule<H, L> rewrite_exprs(GenericSchedule<H, L> s, F& f) {
  using S = GenericSchedule<H, L>;
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename S::Saturate> ||
                      std::is_same_v<T, typename S::Repeat>) {
          *n.inner = rewrite_exprs(std::move(*n.inner), f);
        } else if constexpr (std::is_same_v<T, typename S::Run>) {
          if (n.config.until)
            for (auto& fact : *n.config.until) fact = rewrite_exprs(std::move(fact), f);
        } else {
          for (auto& x : n.schedules) x = rewrite_exprs(std::move(x), f);
        }
      },
      s.node);
  return s;
}

template <class H, class L, class F>
NormalizedCommand<H, L> rewrite_exprs(NormalizedCommand<H, L> c, F& f) {
  using C = NormalizedCommand<H, L>;
  std::visit(
      [&](auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, typename C::SetOption>) {
          n.value = rewrite_exprs(std::move(n.value), f);
        } else if constexpr (std::is_same_v<T, typename C::Function>) {
          if (n.decl.merge) n.decl.merge = rewrite_exprs(std::move(*n.decl.merge), f);
        } else if constexpr (std::is_same_v<T, typename C::Action>) {
          n.action = rewrite_exprs(std::move(n.action), f);
        } else if constexpr (std::is_same_v<T, typename C::RunSchedule>) {
          n.schedule = rewrite_exprs(std::move(n.schedule), f);
        } else if constexpr (std::is_same_v<T, typename C::Check>) {
          for (auto& fact : n.facts) fact = rewrite_exprs(std::move(fact), f);
        } else if constexpr (std::is_same_v<T, typename C::Output>) {
          for (auto& e : n.exprs) e = rewrite_exprs(std::move(e), f);
        } else if constexpr (std::is_same_v<T, typename C::Rule>) {
          for (auto& a : n.rule.head) a = rewrite_exprs(std::move(a), f);
          for (auto& fact : n.rule.body) fact = rewrite_exprs(std::move(fact), f);
        } else if constexpr (std::is_same_v<T, typename C::Fail>) {
          *n.command = rewrite_exprs(std::move(*n.command), f);
        }
      },
      c.node);
  return c;
}

// ---------------------------------------------------------------------------------------------
// Global removal

// The call target of a global: Func {the variable's name, CustomFunction, no inputs, a copy of
// the variable's sort}. Stops with "resolved_var_to_call called on non-global var" otherwise.
template <class R>
[[nodiscard]] CallTarget<R> resolved_var_to_call(const ResolvedVar<R>& var) {
  if (!var.is_global_ref) util::fatal("resolved_var_to_call called on non-global var");
  return CallTarget<R>{FuncType<R>{var.name, FunctionKind::CustomFunction, {}, var.sort}};
}

// A global reference becomes the call of its function without arguments, with the reference's
// span; every other expression is returned unchanged.
template <class R>
[[nodiscard]] typename Resolved<R>::Expr global_ref_to_call(typename Resolved<R>::Expr e) {
  using E = typename Resolved<R>::Expr;
  if (const typename E::Var* v = e.as_var(); v != nullptr && v->name.is_global_ref)
    return E::call(v->span, resolved_var_to_call(v->name), {});
  return e;
}

template <class R>
[[nodiscard]] typename Resolved<R>::Expr remove_globals_in_expr(typename Resolved<R>::Expr e) {
  auto f = [](typename Resolved<R>::Expr x) {
    corvenna::cancel::tick();  // a program's one expression can have millions of nodes
    return global_ref_to_call<R>(std::move(x));
  };
  return rewrite_exprs(std::move(e), f);
}

template <class R>
[[nodiscard]] typename Resolved<R>::Fact remove_globals_in_fact(typename Resolved<R>::Fact fact) {
  auto f = [](typename Resolved<R>::Expr x) { return global_ref_to_call<R>(std::move(x)); };
  return rewrite_exprs(std::move(fact), f);
}

namespace detail {

template <class R>
struct ResolvedVarHash {
  std::uint64_t operator()(const ResolvedVar<R>& v) const { return v.fx_hash(); }
};

template <class R>
using HeadGlobals =
    util::InsertionOrderedMap<ResolvedVar<R>, typename Resolved<R>::Expr, ResolvedVarHash<R>>;

template <class R>
typename Resolved<R>::NormCommand remove_globals_in_rule(
    typename Resolved<R>::NormCommand::Rule rule, SymbolGen& gen) {
  using T = Resolved<R>;
  using E = typename T::Expr;
  HeadGlobals<R> head_globals;
  // bind_head_global: one fresh name per occurrence; the map keeps the last variable built.
  auto bind = [&](E e) {
    if (const typename E::Var* v = e.as_var(); v != nullptr && v->name.is_global_ref) {
      E fresh = E::var(v->span, ResolvedVar<R>{gen.fresh(v->name.name), v->name.sort, false});
      head_globals.insert_or_assign(v->name, std::move(fresh));
    }
    return e;
  };
  std::vector<typename T::Action> head_copy = rule.rule.head;
  for (auto& a : head_copy) a = rewrite_exprs(std::move(a), bind);

  std::vector<typename T::Fact> body;
  body.reserve(rule.rule.body.size() + head_globals.size());
  for (auto& f : rule.rule.body) body.push_back(remove_globals_in_fact<R>(std::move(f)));
  for (const auto& [key, value] : head_globals) {
    const Span& s = value.span();
    body.push_back(T::Fact::eq(s, E::call(s, resolved_var_to_call(key), {}), value));
  }

  // replace_head_global: every reference becomes a copy of its variable, span included.
  auto replace = [&](E e) {
    if (const typename E::Var* v = e.as_var(); v != nullptr && v->name.is_global_ref) {
      const E* bound = head_globals.find(v->name);
      if (bound == nullptr) util::fatal("replace_head_global: global reference without a binding");
      return *bound;
    }
    return e;
  };
  for (auto& a : rule.rule.head) a = rewrite_exprs(std::move(a), replace);
  rule.rule.body = std::move(body);
  return typename T::NormCommand{std::move(rule)};
}

}  // namespace detail

// One command to one or two commands (a global definition gives its declaration and its set).
template <class R>
[[nodiscard]] std::vector<typename Resolved<R>::NormCommand> remove_globals_in_command(
    typename Resolved<R>::NormCommand command, SymbolGen& gen) {
  using T = Resolved<R>;
  using C = typename T::NormCommand;
  using A = typename T::Action;
  std::vector<C> out;
  if (auto* act = std::get_if<typename C::Action>(&command.node)) {
    if (auto* let = std::get_if<typename A::Let>(&act->action.node)) {
      typename R::SortRef sort = sort_of<R>(let->expr);
      typename T::FunctionDecl decl{let->var.name,
                                    FunctionKind::CustomFunction,
                                    Schema{{}, sort->name()},
                                    std::nullopt,
                                    std::nullopt,
                                    true,
                                    true,
                                    let->span};
      out.push_back(C{typename C::Function{std::move(decl)}});
      CallTarget<R> head{
          FuncType<R>{let->var.name, FunctionKind::CustomFunction, {}, std::move(sort)}};
      out.push_back(C{typename C::Action{A{typename A::Set{
          let->span, std::move(head), {}, remove_globals_in_expr<R>(std::move(let->expr))}}}});
      return out;
    }
  }
  if (auto* rule = std::get_if<typename C::Rule>(&command.node)) {
    out.push_back(detail::remove_globals_in_rule<R>(std::move(*rule), gen));
    return out;
  }
  if (auto* fail = std::get_if<typename C::Fail>(&command.node)) {
    std::vector<C> inner = remove_globals_in_command<R>(std::move(*fail->command), gen);
    if (inner.empty()) util::fatal("remove_globals: fail around no command");
    C last = std::move(inner.back());
    inner.pop_back();
    inner.push_back(C{typename C::Fail{fail->span, Box<C>(std::move(last))}});
    return inner;
  }
  auto f = [](typename T::Expr x) {
    corvenna::cancel::tick();
    return global_ref_to_call<R>(std::move(x));
  };
  out.push_back(rewrite_exprs(std::move(command), f));
  return out;
}

// Every command through remove_globals_in_command, results concatenated in order.
template <class R>
[[nodiscard]] std::vector<typename Resolved<R>::NormCommand> remove_globals(
    std::vector<typename Resolved<R>::NormCommand> commands, SymbolGen& gen) {
  std::vector<typename Resolved<R>::NormCommand> out;
  out.reserve(commands.size());
  for (auto& c : commands)
    for (auto& x : remove_globals_in_command<R>(std::move(c), gen)) out.push_back(std::move(x));
  return out;
}

}  // namespace pelloq::ast
