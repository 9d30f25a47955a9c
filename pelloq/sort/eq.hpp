// pelloq/sort: equality sorts and the comparison primitives over raw words.
//
// An equality sort is the sort of a user datatype, declared by a `sort` command without a
// presort. Its values are e-class ids of the engine's union-find; canonicalising one replaces it
// by the root of its class.
//
//   auto expr = std::make_shared<EqSort>(InternedSymbol::intern("Expr"));
//   Value v{5};
//   expr->canonicalize(v, uf);   // v is now the root of 5's class
//
// This unit also holds the three primitives that work on the value words of any sort:
// "value-eq" (registered by the type registry; lowering uses it for equalities between
// constants) and "ordering-min" / "ordering-max" (registered with the i64 primitives), which
// compare raw words as unsigned integers, not values in their sort's own order.

#pragma once

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class EqSort final : public Sort {
 public:
  explicit EqSort(InternedSymbol name) : name_(name) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_eq_sort() const override { return true; }
  // Replaces the id by its root; answers whether it differed.
  bool canonicalize(Value& value, UnionFind& uf) const override;
  // Never asked: the extractor resolves e-class values itself. Stops with
  // "not implemented: No extract_term for EqSort <name>".
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  // EqSort { name: <name> }
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
};

// "value-eq": the unit value when its two argument words are equal, no value otherwise.
[[nodiscard]] PrimitiveRef make_value_eq_primitive();
// "ordering-min" / "ordering-max": the smaller / larger word, compared as unsigned integers.
[[nodiscard]] PrimitiveRef make_ordering_min_primitive();
[[nodiscard]] PrimitiveRef make_ordering_max_primitive();

}  // namespace pelloq::sort
