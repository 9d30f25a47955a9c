// pelloq/sort: the type registry of one engine.
//
// A Registry records every sort a program may name, the presorts (sort constructors such as
// "Set" that a `sort` command instantiates) with the primitive names they reserve, every
// primitive with all its overloads in registration order, the signature of every declared table
// function and the sort of every global variable. Every map keeps first-insertion order.
//
//   SortRef i64 = *registry.lookup_sort(InternedSymbol::intern("i64"));
//   const auto* plus = registry.primitives_named(InternedSymbol::intern("+"));   // 5 overloads
//
// The sorts register their primitives here, and the lowering and the type checker read it. A
// registry starts empty; typechecking::TypeInfo is the one an engine uses, filled with the
// built-in sorts, presorts and primitives, which include sorts above this layer.
//
// The registry belongs to one engine and is used by one thread at a time; it has no lock. It is
// copyable (the engine saves it on push): copies share the sort and primitive objects.

#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/ast/resolved.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/sort/typecheck_error.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::sort {

class I64Sort;
class F64Sort;
class StringSort;
class BoolSort;
class UnitSort;
class BigIntSort;
class BigRatSort;

using typechecking::TypecheckError;

class Registry;

// Builds a sort from a `sort` declaration that applies a presort: the registry (to look up the
// sorts the arguments name), the declared name, the argument expressions as written, and the
// declaration's span (reported when the argument list has a shape the presort does not accept).
using PresortConstructor = std::expected<SortRef, TypecheckError> (*)(
    Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args, const Span& span);

class Registry {
 public:
  using FuncType = ast::FuncType<Types>;

  // Registers `sort` under its name and then lets it register its primitives. A name already
  // taken fails with SortAlreadyBound and leaves the registry unchanged.
  std::expected<void, TypecheckError> add_sort(SortRef sort, const Span& span);
  std::expected<void, TypecheckError> add_presort(InternedSymbol name, PresortConstructor make,
                                                  std::span<const std::string_view> reserved,
                                                  const Span& span);
  // Appends `primitive` to the overload list of its name. No check is made.
  void add_primitive(PrimitiveRef primitive);

  [[nodiscard]] std::optional<SortRef> lookup_sort(InternedSymbol name) const;
  [[nodiscard]] const SortRef* find_sort(InternedSymbol name) const { return sorts.find(name); }

  // The registered object of a base sort, found by concrete type; stops with
  // "Failed to lookup sort: <type path>" when none is registered.
  [[nodiscard]] std::shared_ptr<F64Sort> lookup_sort_f64() const;
  [[nodiscard]] std::shared_ptr<BigRatSort> lookup_sort_bigrat() const;
  [[nodiscard]] std::shared_ptr<I64Sort> lookup_sort_i64() const;
  [[nodiscard]] std::shared_ptr<BigIntSort> lookup_sort_bigint() const;
  [[nodiscard]] std::shared_ptr<StringSort> lookup_sort_string() const;
  [[nodiscard]] std::shared_ptr<UnitSort> lookup_sort_unit() const;
  [[nodiscard]] std::shared_ptr<BoolSort> lookup_sort_bool() const;

  [[nodiscard]] std::optional<PresortConstructor> lookup_presort(InternedSymbol name) const;
  [[nodiscard]] const std::vector<PrimitiveRef>* primitives_named(InternedSymbol name) const {
    return primitives.find(name);
  }
  // A registered primitive or a name a presort reserves.
  [[nodiscard]] bool is_primitive_name(InternedSymbol name) const {
    return primitives.contains(name) || reserved_primitive_names.contains(name);
  }
  [[nodiscard]] std::optional<FuncType> lookup_function_type(InternedSymbol name) const;
  [[nodiscard]] const FuncType* find_function_type(InternedSymbol name) const {
    return function_types.find(name);
  }
  [[nodiscard]] bool is_global(InternedSymbol name) const { return global_types.contains(name); }
  [[nodiscard]] const SortRef* global_type(InternedSymbol name) const {
    return global_types.find(name);
  }

  // The registry's maps, in the order of their description.
  util::InsertionOrderedMap<InternedSymbol, PresortConstructor> presorts;
  util::InsertionOrderedSet<InternedSymbol> reserved_primitive_names;
  util::InsertionOrderedMap<InternedSymbol, SortRef> sorts;
  util::InsertionOrderedMap<InternedSymbol, std::vector<PrimitiveRef>> primitives;
  util::InsertionOrderedMap<InternedSymbol, FuncType> function_types;
  util::InsertionOrderedMap<InternedSymbol, SortRef> global_types;

 private:
  template <class T>
  [[nodiscard]] std::shared_ptr<T> lookup_by_type(std::string_view path) const;
};

}  // namespace pelloq::sort
