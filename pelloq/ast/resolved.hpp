// pelloq/ast: the resolved instantiation of the syntax tree.
//
// The front end does not know the engine's sorts and primitives; it names them through a types
// bundle R that the sort layer supplies, and builds nothing else of them:
//
//   struct R {
//     using SortRef = ...;        // shared handle of a sort object;      s->name() ->
//     InternedSymbol using PrimitiveRef = ...;   // shared handle of a primitive object; p->name()
//     -> InternedSymbol static SortRef literal_sort(const Literal&);  // a new handle of the
//     literal kind's sort
//   };                                              // (Unit for the unit literal)
//
// With it, ResolvedVar<R> is the leaf and CallTarget<R> the head of the resolved tree
// (Resolved<R>::Expr, ::Command, ...). Sorts are compared by name, never by handle identity.
//
//   using T = ast::Resolved<sort::Types>;
//   T::Var v{name, sort, /*is_global_ref=*/false};
#pragma once

#include <compare>
#include <cstdint>
#include <variant>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/util/hash.hpp"

namespace pelloq::ast {

// One 64-bit value word; its meaning comes from its sort. Words compare as unsigned integers.
struct Value {
  std::uint64_t bits = 0;
  friend constexpr bool operator==(Value, Value) noexcept = default;
  friend constexpr auto operator<=>(Value, Value) noexcept = default;
  [[nodiscard]] constexpr std::uint64_t fx_hash() const noexcept { return util::fx_add(0, bits); }
};

// A typed variable: the leaf of the resolved tree. Two are equal when their names are equal and
// their sorts have equal names; is_global_ref takes no part. Hashing folds the name word, then the
// word of the sort's name.
template <class R>
struct ResolvedVar {
  InternedSymbol name;
  typename R::SortRef sort;
  bool is_global_ref = false;

  friend bool operator==(const ResolvedVar& a, const ResolvedVar& b) {
    return a.name == b.name && a.sort->name() == b.sort->name();
  }
  [[nodiscard]] std::uint64_t fx_hash() const {
    return util::fx_add(util::fx_add(0, name.id()), sort->name().id());
  }
};

// The resolved type of a declared function.
template <class R>
struct FuncType {
  InternedSymbol name;
  FunctionKind subtype = FunctionKind::CustomFunction;
  std::vector<typename R::SortRef> input;
  typename R::SortRef output;

  friend bool operator==(const FuncType& a, const FuncType& b) {
    if (a.name != b.name || a.subtype != b.subtype || a.input.size() != b.input.size() ||
        a.output->name() != b.output->name())
      return false;
    for (std::size_t i = 0; i < a.input.size(); ++i)
      if (a.input[i]->name() != b.input[i]->name()) return false;
    return true;
  }
};

// A primitive chosen for concrete sorts.
template <class R>
struct SpecializedPrimitive {
  typename R::PrimitiveRef primitive;
  std::vector<typename R::SortRef> input;
  typename R::SortRef output;

  friend bool operator==(const SpecializedPrimitive& a, const SpecializedPrimitive& b) {
    if (a.primitive->name() != b.primitive->name() || a.input.size() != b.input.size() ||
        a.output->name() != b.output->name())
      return false;
    for (std::size_t i = 0; i < a.input.size(); ++i)
      if (a.input[i]->name() != b.input[i]->name()) return false;
    return true;
  }
};

// The head of a resolved call, set or change: a declared function (Func) or a primitive.
template <class R>
struct CallTarget {
  enum class Kind : std::uint8_t { Func, Primitive };
  std::variant<FuncType<R>, SpecializedPrimitive<R>> node;

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(node.index()); }
  [[nodiscard]] const FuncType<R>* as_func() const noexcept { return std::get_if<0>(&node); }
  [[nodiscard]] const SpecializedPrimitive<R>* as_primitive() const noexcept {
    return std::get_if<1>(&node);
  }
  // The function's name, or the name that the primitive reports.
  [[nodiscard]] InternedSymbol name() const {
    if (const auto* f = as_func()) return f->name;
    return std::get<1>(node).primitive->name();
  }
  [[nodiscard]] const typename R::SortRef& output() const {
    if (const auto* f = as_func()) return f->output;
    return std::get<1>(node).output;
  }

  friend bool operator==(const CallTarget&, const CallTarget&) = default;
};

template <class R>
[[nodiscard]] InternedSymbol node_name(const ResolvedVar<R>& v) noexcept {
  return v.name;
}
template <class R>
[[nodiscard]] InternedSymbol node_name(const CallTarget<R>& t) {
  return t.name();
}

// The resolved node types for one types bundle.
template <class R>
struct Resolved {
  using Var = ResolvedVar<R>;
  using Target = CallTarget<R>;
  using Expr = GenericExpr<Target, Var>;
  using Fact = GenericFact<Target, Var>;
  using Action = GenericAction<Target, Var>;
  using Rule = GenericRule<Target, Var>;
  using Rewrite = GenericRewrite<Target, Var>;
  using Schedule = GenericSchedule<Target, Var>;
  using FunctionDecl = GenericFunctionDecl<Target, Var>;
  using Command = GenericCommand<Target, Var>;
  using NormCommand = NormalizedCommand<Target, Var>;
};

// The sort of a resolved expression: a literal's kind sort (R::literal_sort), a variable's sort,
// a call target's output sort.
template <class R>
[[nodiscard]] typename R::SortRef sort_of(const GenericExpr<CallTarget<R>, ResolvedVar<R>>& e) {
  using E = GenericExpr<CallTarget<R>, ResolvedVar<R>>;
  if (const typename E::Lit* l = e.as_lit()) return R::literal_sort(l->value);
  if (const typename E::Var* v = e.as_var()) return v->name.sort;
  return e.as_call()->head.output();
}

}  // namespace pelloq::ast
