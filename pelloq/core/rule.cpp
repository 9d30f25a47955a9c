/*
 * Compiles a resolved rule into its canonical core form and offers views of the resulting query.
 * The body is lowered first because its variables seed the bindings the head is lowered under.
 * Equalities are then substituted away, and only after that is the head checked for variables
 * nothing binds, since substitution can remove variables from the body. The remaining functions
 * split a canonical query by kind of head, or print it.
 */
#include "pelloq/core/rule.hpp"

#include "pelloq/ast/canonicalize.hpp"
#include "pelloq/core/lower.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::core {
namespace {

void append_term(std::string& out, const ResolvedTerm& t) {
  if (const Literal* l = term_literal(t)) {
    ast::append_literal(out, *l);
  } else {
    // A term that is not a literal is a Var or a Global, and term_var returns a variable for both,
    // so the dereference holds.
    out += term_var(t)->name.str();
  }
}

template <class A>
void append_terms(std::string& out, const A& atom) {
  for (std::size_t i = 0; i < atom.args.size(); ++i) {
    if (i > 0) out += ' ';
    append_term(out, atom.args[i]);
  }
}

// The first variable the actions read that neither the query nor an earlier action binds. A
// query variable tied only to another variable, as in (= x y) or a rewrite whose left side is a
// bare variable, is matched by nothing once equalities are substituted away.
const ResolvedTerm* unbound_in_actions(const CoreRule& rule) {
  auto bound = query_vars(rule.body);
  const ResolvedTerm* missing = nullptr;
  auto use = [&](const ResolvedTerm& t) {
    // Globals are skipped, as they need no binding in the rule. Once one term is missing later
    // ones are ignored, so the error names the first.
    if (const ResolvedVar* v = term_var(t);
        missing == nullptr && v != nullptr && t.is_var() && !bound.contains(*v))
      missing = &t;
  };
  auto use_all = [&](const std::vector<ResolvedTerm>& ts) {
    for (const ResolvedTerm& t : ts) use(t);
  };
  for (const ResolvedCoreAction& a : rule.head) {
    // Terms are checked before the action's own variable is bound, so a Let cannot satisfy its own
    // arguments. Panic matches no branch: it reads no term and binds nothing.
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          using A = ResolvedCoreAction;
          if constexpr (std::is_same_v<T, A::Let>) {
            use_all(n.args);
            bound.insert(n.var);
          } else if constexpr (std::is_same_v<T, A::LetTerm>) {
            use(n.term);
            bound.insert(n.var);
          } else if constexpr (std::is_same_v<T, A::Extract>) {
            use(n.term);
            use(n.variants);
          } else if constexpr (std::is_same_v<T, A::Set>) {
            use_all(n.args);
            use(n.value);
          } else if constexpr (std::is_same_v<T, A::Change>) {
            use_all(n.args);
          } else if constexpr (std::is_same_v<T, A::Union>) {
            use(n.left);
            use(n.right);
          }
        },
        a.node);
    // The pointer refers into `rule`, so it is valid only while that rule is alive and unchanged.
    if (missing != nullptr) return missing;
  }
  return nullptr;
}

}  // namespace

bool atom_terms_equal(const ResolvedTerm& a, const ResolvedTerm& b) { return a == b; }

SortRef atom_term_sort(const ResolvedTerm& t) { return ast::term_sort<sort::Types>(t); }

std::expected<CoreRule, typechecking::TypecheckError> lower_rule_to_core(
    const ResolvedRule& rule, const sort::Registry& types, ast::SymbolGen& gen) {
  static const InternedSymbol kValueEq = InternedSymbol::intern("value-eq");
  const auto* value_eq = types.primitives_named(kValueEq);
  // Checked up front because front() is called on the list below. A registry without the primitive
  // ends in a fatal error, not in a TypecheckError.
  if (value_eq == nullptr || value_eq->empty())
    util::fatal("the registry has no \"value-eq\" primitive");
  ResolvedFactsLowering body = facts_to_query(rule.body, types, gen);
  ResolvedBindings bound;
  // This includes variables that occur only in equalities and may vanish from the body later, so
  // lowering the head cannot catch every unbound variable. It also makes a head `let` of a body
  // variable AlreadyDefined.
  for (const ResolvedVar& v : query_vars(body.query)) bound.insert(v);
  auto head = actions_to_core(rule.head, types, bound, gen);
  if (!head) return std::unexpected(std::move(head.error()));
  CoreRule core = canonicalize_rule(rule.span, std::move(body.query), std::move(head->actions),
                                    value_eq->front());
  // For a body of just (= x y), x is replaced by y and the head starts with a LetTerm reading y.
  // No body atom binds y, so the rule is rejected as Unbound even if its own head is empty.
  if (const ResolvedTerm* t = unbound_in_actions(core))
    return std::unexpected(typechecking::TypecheckError::unbound(term_var(*t)->name, t->span()));
  return core;
}

CoreRule canonicalize_rule(Span span, ResolvedQuery body, std::vector<ResolvedCoreAction> head,
                           const sort::PrimitiveRef& value_eq) {
  std::vector<ResolvedCoreAction> lets;  // in reverse: the binding made last runs first
  // Each round picks one equality, replaces its variable throughout the body and starts again. The
  // replaced variable is gone from the body afterwards, so the loop ends after at most as many
  // rounds as there are distinct variables. For (= x y) (= y 3), round one turns x into y, leaving
  // y = y and y = 3; round two turns y into 3.
  for (;;) {
    const ResolvedTerm* x = nullptr;
    const ResolvedTerm* y = nullptr;
    for (const ResolvedAtom& atom : body) {
      if (!atom.head.is_value_eq() || atom.args.size() != 2) continue;
      const ResolvedTerm& a = atom.args[0];
      const ResolvedTerm& b = atom.args[1];
      // Equal sides would replace a variable by itself forever, and two non-variables offer
      // nothing to replace.
      if (a == b || (!a.is_var() && !b.is_var())) continue;
      // Either side may be the variable, so (= x 3) and (= 3 x) both replace x. When both are
      // variables, the left one goes.
      x = a.is_var() ? &a : &b;
      y = a.is_var() ? &b : &a;
      break;
    }
    if (x == nullptr) break;
    // Copies are required: x and y point into the very arguments the loop below overwrites, and
    // through a reference `from` would change at the first replacement.
    const ResolvedTerm from = *x;
    const ResolvedTerm to = *y;
    for (ResolvedAtom& atom : body) {
      for (ResolvedTerm& t : atom.args) {
        if (t.is_var() && t == from) t = to;
      }
    }
    lets.push_back(ResolvedCoreAction{ResolvedCoreAction::LetTerm{to.span(), *term_var(from), to}});
  }
  std::vector<ResolvedCoreAction> actions;
  actions.reserve(lets.size() + head.size());
  // With the bindings x = y and then y = 3 recorded, reversing runs y = 3 first, so y has its
  // value when x reads it.
  actions.insert(actions.end(), std::make_move_iterator(lets.rbegin()),
                 std::make_move_iterator(lets.rend()));
  actions.insert(actions.end(), std::make_move_iterator(head.begin()),
                 std::make_move_iterator(head.end()));
  return CoreRule{std::move(span),
                  ast::finalize_equality_atoms<sort::Types>(std::move(body), value_eq),
                  std::move(actions)};
}

std::vector<GenericAtom<InternedSymbol, ResolvedVar>> query_function_atoms(const CoreQuery& q) {
  std::vector<GenericAtom<InternedSymbol, ResolvedVar>> out;
  for (const CoreAtom& a : q) {
    // as_func yields null for a primitive head, which drops that atom. Only the function's name is
    // kept, not its signature.
    if (const FuncType* f = a.head.as_func()) out.push_back({a.span, f->name, a.args});
  }
  return out;
}

std::vector<GenericAtom<SpecializedPrimitive, ResolvedVar>> query_primitive_atoms(
    const CoreQuery& q) {
  std::vector<GenericAtom<SpecializedPrimitive, ResolvedVar>> out;
  for (const CoreAtom& a : q) {
    if (const SpecializedPrimitive* p = a.head.as_primitive()) out.push_back({a.span, *p, a.args});
  }
  return out;
}

std::string function_atom_text(const GenericAtom<InternedSymbol, ResolvedVar>& a) {
  // The space after the name is written even without arguments, giving "(f ) ".
  std::string out = "(";
  out += a.head.str();
  out += ' ';
  append_terms(out, a);
  out += ") ";
  return out;
}

std::string query_text(const CoreQuery& q) {
  std::string out;
  // Primitive atoms may sit between function atoms, so the first pass only notes them and a second
  // pass prints them after a single "where".
  bool any_primitive = false;
  for (const CoreAtom& a : q) {
    if (const FuncType* f = a.head.as_func()) {
      out += '(';
      out += f->name.str();
      out += ' ';
      append_terms(out, a);
      out += ") \n";
    } else {
      any_primitive = true;
    }
  }
  if (!any_primitive) return out;
  out += "where \n";
  for (const CoreAtom& a : q) {
    if (const SpecializedPrimitive* p = a.head.as_primitive()) {
      out += '(';
      out += p->primitive->name().str();
      out += ' ';
      append_terms(out, a);
      out += ")\n";
    }
  }
  return out;
}

}  // namespace pelloq::core
