// pelloq/typechecking: the type registry of one engine.
//
// A TypeInfo is a sort::Registry (sort/registry.hpp) filled with what every program may use:
// the base sorts with their primitives, the presorts with their reserved names, and "value-eq".
// It is declared here, above the sorts it builds (the function and multiset sorts sit above the
// lowering and the constraints), while the registry itself stays below them.
//
//   TypeInfo types;                                    // base sorts, presorts, "value-eq"
//   SortRef i64 = *types.lookup_sort(InternedSymbol::intern("i64"));
//   const auto* plus = types.primitives_named(InternedSymbol::intern("+"));   // 5 overloads

#pragma once

#include "pelloq/core/resolved.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/sort/typecheck_error.hpp"

namespace pelloq::typechecking {

using core::FuncType;
using sort::PresortConstructor;
using sort::PrimitiveRef;

class TypeInfo : public sort::Registry {
 public:
  // TypeInfo::new: the base sorts "Unit", "String", "bool", "i64", "f64", "BigInt", "BigRat" with
  // their primitives, the presorts "Map", "Set", "Vec", "UnstableFn", "MultiSet" with their
  // reserved names, then "value-eq".
  TypeInfo();
};

}  // namespace pelloq::typechecking
