/*
 * Flattens nested expressions, facts and actions into the flat lists that the type checker and the
 * engine consume. Query lowering is handed to the ast layer, and this code only supplies the
 * global test and repacks the results. Action lowering is written once, as templates over a bundle
 * of types, and instantiated for names and for resolved forms. There, each action first has its
 * expressions lowered, which appends one Let per call to the shared output, and then adds its own
 * core action reading the resulting terms. The generator and the set of bound variables are
 * threaded through by reference, so the order of the steps decides both the fresh names and what
 * counts as bound.
 */
#include "pelloq/core/lower.hpp"

#include "pelloq/ast/query.hpp"
#include "pelloq/ast/walk.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/try.hpp"

namespace pelloq::core {
namespace {

// What the two instances of the lowering differ in.
auto is_global_fn(const Registry& types) {
  // The predicate holds a reference to the registry, so it must not outlive `types`. The callers
  // below pass it straight into an ast call.
  return [&types](InternedSymbol name) { return types.is_global(name); };
}

// Type bundle for lowering over names. The templates below take every type that differs between
// the two instances from their parameter P, so a member added here is needed in ResolvedI as well.
struct Unresolved {
  using H = InternedSymbol;
  using L = InternedSymbol;
  using Expr = ast::Expr;
  using Fact = ast::Fact;
  using Action = ast::Action;
  using Mapped = MappedExpr;
  using MFact = MappedFact;
  using MAction = MappedAction;
  using AtomT = Atom;
  using Bindings = UnresolvedBindings;
  using CoreActionT = UnresolvedCoreAction;
  static L fresh(SymbolGen& gen, const H& head) { return gen.fresh(head); }
};

// The same bundle over resolved forms. Its bindings compare whole ResolvedVars, so two variables
// that share a name but differ in sort are distinct here.
struct ResolvedI {
  using H = CallTarget;
  using L = ResolvedVar;
  using Expr = ResolvedExpr;
  using Fact = ResolvedFact;
  using Action = ResolvedAction;
  using Mapped = ResolvedMappedExpr;
  using MFact = ResolvedMappedFact;
  using MAction = ResolvedMappedAction;
  using AtomT = ResolvedAtom;
  using Bindings = ResolvedBindings;
  using CoreActionT = ResolvedCoreAction;
  // A ResolvedVar carries a sort besides its name, so the whole call target is passed on.
  static L fresh(SymbolGen& gen, const H& head) { return ast::fresh_symbol(gen, head); }
};

// Whether a name becomes a Var or a Global is decided here, by the registry. The distinction
// matters later: rule compilation substitutes and checks only Var terms.
template <class P>
AtomTerm<typename P::L> atom_term(const typename P::Mapped& e, const Registry& types) {
  return ast::mapped_expr_term<typename P::H, typename P::L>(
      e, [&](InternedSymbol name) { return types.is_global(name); });
}

// Folds the expression bottom-up, so a call's arguments have their Lets in `out` before the call
// adds its own. For (Add x (Mul y 2)) the first Let binds r1 to Mul(y, 2) and the second binds r2
// to Add(x, r1). The mapped tree that is returned carries r2 at its root, and atom_term turns that
// into the term a parent action reads.
template <class P>
std::expected<typename P::Mapped, TypecheckError> actions_rec(
    const typename P::Expr& e, const Registry& types, typename P::Bindings& bound, SymbolGen& gen,
    std::vector<typename P::CoreActionT>& out) {
  using M = typename P::Mapped;
  using T = AtomTerm<typename P::L>;
  using Got = std::expected<M, TypecheckError>;
  return ast::fold_expr(
      e,
      [&](const typename P::Expr& x) -> Got {
        if (const auto* l = x.as_lit()) return M::lit(l->span, l->value);
        // `v` is used without a null test, which relies on this callback receiving only leaves:
        // what is not a literal must be a variable.
        const auto* v = x.as_var();
        // Local bindings are looked up by the full variable, globals by name alone.
        if (bound.contains(v->name) || types.is_global(ast::node_name(v->name))) {
          return M::var(v->span, v->name);
        }
        return std::unexpected(TypecheckError::unbound(ast::node_name(v->name), v->span));
      },
      [&](const typename P::Expr::Call& c, std::span<M> args) -> Got {
        // The argument terms must be read before take_kids below takes the mapped arguments over
        // for the new call node.
        std::vector<T> terms;
        terms.reserve(args.size());
        for (const M& m : args) terms.push_back(atom_term<P>(m, types));
        typename P::L result = P::fresh(gen, c.head);  // numbered after the arguments
        // `result` is needed three times: copied into the set and into the Let, and moved only at
        // its last use, in the mapped head.
        bound.insert(result);
        out.push_back(typename P::CoreActionT{
            typename P::CoreActionT::Let{c.span, result, c.head, std::move(terms)}});
        return M::call(c.span, MappedHead<typename P::H, typename P::L>{c.head, std::move(result)},
                       ast::take_kids(args));
      });
}

// Lowers the actions in order into one `Out`, which must have `actions` and `mapped` lists. An
// action may add several core actions, or none, but adds exactly one mapped action, so `mapped`
// lines up with the input while `actions` does not.
template <class P, class Out>
std::expected<Out, TypecheckError> actions_lowering(std::span<const typename P::Action> actions,
                                                    const Registry& types,
                                                    typename P::Bindings& bound, SymbolGen& gen) {
  using A = typename P::Action;
  using MA = typename P::MAction;
  using CA = typename P::CoreActionT;
  using M = typename P::Mapped;
  using MH = MappedHead<typename P::H, typename P::L>;
  Out out;
  auto lower = [&](const typename P::Expr& e) {
    return actions_rec<P>(e, types, bound, gen, out.actions);
  };
  // Lowers left to right and stops at the first error. The caller then returns that error, and the
  // partly filled `out` is dropped with it.
  auto lower_all = [&](const std::vector<typename P::Expr>& es)
      -> std::expected<std::vector<M>, TypecheckError> {
    std::vector<M> ms;
    ms.reserve(es.size());
    for (const auto& e : es) {
      auto m = lower(e);
      if (!m) return std::unexpected(std::move(m.error()));
      ms.push_back(std::move(*m));
    }
    return ms;
  };
  // Only reads the mapped expressions, because the same vector is moved into the mapped action
  // afterwards.
  auto terms_of = [&](const std::vector<M>& ms) {
    std::vector<AtomTerm<typename P::L>> ts;
    ts.reserve(ms.size());
    for (const auto& m : ms) ts.push_back(atom_term<P>(m, types));
    return ts;
  };
  for (const A& action : actions) {
    switch (action.kind()) {
      case A::Kind::Let: {
        const auto& a = std::get<typename A::Let>(action.node);
        if (bound.contains(a.var)) {
          return std::unexpected(TypecheckError::already_defined(ast::node_name(a.var), a.span));
        }
        PELLOQ_TRY(auto m, lower(a.expr));
        // The term has to be taken from `m` before `m` is moved below. (let y (f x)) yields two
        // core actions: a Let binding r to f(x), then a LetTerm binding y to r.
        out.actions.push_back(CA{typename CA::LetTerm{a.span, a.var, atom_term<P>(m, types)}});
        // The name is bound only after its expression is lowered, so x inside (let x (f x)) does
        // not refer to the new binding. Unless x is a global, that action is Unbound.
        bound.insert(a.var);
        out.mapped.push_back(MA{typename MA::Let{a.span, a.var, std::move(m)}});
        break;
      }
      case A::Kind::Set: {
        const auto& a = std::get<typename A::Set>(action.node);
        PELLOQ_TRY(auto args, lower_all(a.args));
        PELLOQ_TRY(auto value, lower(a.value));
        // The Lets for the arguments and the value are already in the list, so the Set reads
        // finished terms: (set (f a) (g b)) becomes a Let binding r to g(b), then a Set of f(a) to
        // r.
        out.actions.push_back(
            CA{typename CA::Set{a.span, a.head, terms_of(args), atom_term<P>(value, types)}});
        // A mapped head must be paired with a variable, though a set has no result. The
        // placeholder appears in no core action and is not added to `bound`, but drawing it
        // advances the generator and so affects later fresh names.
        typename P::L placeholder = P::fresh(gen, a.head);
        out.mapped.push_back(MA{typename MA::Set{a.span, MH{a.head, std::move(placeholder)},
                                                 std::move(args), std::move(value)}});
        break;
      }
      case A::Kind::Change: {
        const auto& a = std::get<typename A::Change>(action.node);
        PELLOQ_TRY(auto args, lower_all(a.args));
        out.actions.push_back(CA{typename CA::Change{a.span, a.change, a.head, terms_of(args)}});
        // A placeholder as for Set, drawn after the arguments' result variables.
        typename P::L placeholder = P::fresh(gen, a.head);
        out.mapped.push_back(MA{typename MA::Change{
            a.span, a.change, MH{a.head, std::move(placeholder)}, std::move(args)}});
        break;
      }
      case A::Kind::Union: {
        const auto& a = std::get<typename A::Union>(action.node);
        // The left side goes first, so its calls run and draw their names before those of the
        // right side.
        PELLOQ_TRY(auto l, lower(a.left));
        PELLOQ_TRY(auto r, lower(a.right));
        out.actions.push_back(
            CA{typename CA::Union{a.span, atom_term<P>(l, types), atom_term<P>(r, types)}});
        out.mapped.push_back(MA{typename MA::Union{a.span, std::move(l), std::move(r)}});
        break;
      }
      case A::Kind::Extract: {
        const auto& a = std::get<typename A::Extract>(action.node);
        PELLOQ_TRY(auto e, lower(a.expr));
        // The variant count is an expression like any other, so it may add Lets of its own.
        PELLOQ_TRY(auto n, lower(a.variants));
        out.actions.push_back(
            CA{typename CA::Extract{a.span, atom_term<P>(e, types), atom_term<P>(n, types)}});
        out.mapped.push_back(MA{typename MA::Extract{a.span, std::move(e), std::move(n)}});
        break;
      }
      case A::Kind::Panic: {
        const auto& a = std::get<typename A::Panic>(action.node);
        out.actions.push_back(CA{typename CA::Panic{a.span, a.message}});
        out.mapped.push_back(MA{typename MA::Panic{a.span, a.message}});
        break;
      }
      case A::Kind::Expr: {
        const auto& a = std::get<typename A::Expr>(action.node);
        PELLOQ_TRY(auto e, lower(a.expr));
        // No core action is added for the expression itself: the Lets pushed while lowering it are
        // its whole effect. A bare variable or literal therefore adds nothing, though an unbound
        // variable is still an error.
        out.mapped.push_back(MA{typename MA::Expr{a.span, std::move(e)}});
        break;
      }
    }
  }
  return out;
}

}  // namespace

QueryLowering<Atom, MappedExpr> expr_to_query_atoms(const ast::Expr& e, const Registry& types,
                                                    SymbolGen& gen) {
  // The literal only fills `mapped` until the next line replaces it. The struct has to exist first
  // so that its `atoms` can serve as the output list.
  QueryLowering<Atom, MappedExpr> out{{}, MappedExpr::lit(Span(), Literal())};
  out.mapped = ast::expr_to_query(e, is_global_fn(types), gen, out.atoms);
  return out;
}

QueryLowering<ResolvedAtom, ResolvedMappedExpr> expr_to_query_atoms(const ResolvedExpr& e,
                                                                    const Registry& types,
                                                                    SymbolGen& gen) {
  QueryLowering<ResolvedAtom, ResolvedMappedExpr> out{{},
                                                      ResolvedMappedExpr::lit(Span(), Literal())};
  out.mapped = ast::expr_to_query(e, is_global_fn(types), gen, out.atoms);
  return out;
}

std::expected<ActionLowering<UnresolvedCoreAction, MappedExpr>, TypecheckError>
unresolved_expr_to_core_actions(const ast::Expr& e, const Registry& types,
                                UnresolvedBindings& bound, SymbolGen& gen) {
  std::vector<UnresolvedCoreAction> actions;
  auto m = actions_rec<Unresolved>(e, types, bound, gen, actions);
  // On an error the actions gathered so far are discarded, but call results already added to
  // `bound` stay there.
  if (!m) return std::unexpected(std::move(m.error()));
  return ActionLowering<UnresolvedCoreAction, MappedExpr>{std::move(actions), std::move(*m)};
}

std::expected<ActionLowering<ResolvedCoreAction, ResolvedMappedExpr>, TypecheckError>
expr_to_core_actions(const ResolvedExpr& e, const Registry& types, ResolvedBindings& bound,
                     SymbolGen& gen) {
  std::vector<ResolvedCoreAction> actions;
  auto m = actions_rec<ResolvedI>(e, types, bound, gen, actions);
  if (!m) return std::unexpected(std::move(m.error()));
  return ActionLowering<ResolvedCoreAction, ResolvedMappedExpr>{std::move(actions), std::move(*m)};
}

Term expr_atom_term(const MappedExpr& e, const Registry& types) {
  return atom_term<Unresolved>(e, types);
}

ResolvedTerm resolved_expr_atom_term(const ResolvedMappedExpr& e, const Registry& types) {
  return atom_term<ResolvedI>(e, types);
}

UnresolvedFactsLowering facts_to_query(const std::vector<ast::Fact>& facts, const Registry& types,
                                       SymbolGen& gen) {
  auto q = ast::facts_to_query(facts, is_global_fn(types), gen);
  return UnresolvedFactsLowering{std::move(q.query), std::move(q.mapped)};
}

ResolvedFactsLowering facts_to_query(const std::vector<ResolvedFact>& facts, const Registry& types,
                                     SymbolGen& gen) {
  auto q = ast::facts_to_query(facts, is_global_fn(types), gen);
  return ResolvedFactsLowering{std::move(q.query), std::move(q.mapped)};
}

std::expected<UnresolvedActionsLowering, TypecheckError> unresolved_actions_to_core(
    std::span<const ast::Action> actions, const Registry& types, UnresolvedBindings& bound,
    SymbolGen& gen) {
  return actions_lowering<Unresolved, UnresolvedActionsLowering>(actions, types, bound, gen);
}

std::expected<ResolvedActionsLowering, TypecheckError> actions_to_core(
    std::span<const ResolvedAction> actions, const Registry& types, ResolvedBindings& bound,
    SymbolGen& gen) {
  return actions_lowering<ResolvedI, ResolvedActionsLowering>(actions, types, bound, gen);
}

util::InsertionOrderedSet<Term, AtomTermHash<InternedSymbol>> query_atom_terms(
    const std::vector<Atom>& atoms) {
  // Call results are included, since they are the last arguments of their atoms: g(x, r2) f(r2,
  // r1) gives x, r2, r1. Terms that differ only in span count as one.
  util::InsertionOrderedSet<Term, AtomTermHash<InternedSymbol>> out;
  for (const Atom& a : atoms) {
    for (const Term& t : a.args) out.insert(t);
  }
  return out;
}

}  // namespace pelloq::core
