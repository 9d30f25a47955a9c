// pelloq/typechecking: the type registry of one engine.
//
// TypeInfo records every sort a program may name, the presorts (sort constructors such as "Set"
// that a `sort` command instantiates) with the primitive names they reserve, every primitive
// with all its overloads in registration order, the signature of every declared table function
// and the sort of every global variable. Every map keeps first-insertion order.
//
//   TypeInfo types;                                    // base sorts, presorts, "value-eq"
//   SortRef i64 = *types.lookup_sort(InternedSymbol::intern("i64"));
//   const auto* plus = types.primitives_named(InternedSymbol::intern("+"));   // 5 overloads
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
#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/typechecking/error.hpp"
#include "pelloq/util/ordered_map.hpp"

namespace pelloq::sort {
class I64Sort;
class F64Sort;
class StringSort;
class BoolSort;
class UnitSort;
class BigIntSort;
class BigRatSort;
}  // namespace pelloq::sort

namespace pelloq::typechecking {

using core::FuncType;
using sort::PrimitiveRef;

class TypeInfo;

// Builds a sort from a `sort` declaration that applies a presort: the registry (to look up the
// sorts the arguments name), the declared name, the argument expressions as written, and the
// declaration's span (reported when the argument list has a shape the presort does not accept).
using PresortConstructor = std::expected<SortRef, TypecheckError> (*)(
    TypeInfo& registry, InternedSymbol name, const std::vector<ast::Expr>& args, const Span& span);

class TypeInfo {
 public:
  // TypeInfo::new: the base sorts "Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat" with
  // their primitives, the presorts "Map", "Set", "Vec", "UnstableFn", "MultiSet" with their
  // reserved names, then "value-eq".
  TypeInfo();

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
  [[nodiscard]] std::shared_ptr<sort::F64Sort> lookup_sort_f64() const;
  [[nodiscard]] std::shared_ptr<sort::BigRatSort> lookup_sort_bigrat() const;
  [[nodiscard]] std::shared_ptr<sort::I64Sort> lookup_sort_i64() const;
  [[nodiscard]] std::shared_ptr<sort::BigIntSort> lookup_sort_bigint() const;
  [[nodiscard]] std::shared_ptr<sort::StringSort> lookup_sort_string() const;
  [[nodiscard]] std::shared_ptr<sort::UnitSort> lookup_sort_unit() const;
  [[nodiscard]] std::shared_ptr<sort::BoolSort> lookup_sort_bool() const;

  // The first registered function sort with exactly one input whose name, like its output's,
  // is `name`.
  [[nodiscard]] std::optional<SortRef> find_endofunction_sort(InternedSymbol name) const;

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

}  // namespace pelloq::typechecking
