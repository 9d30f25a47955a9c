// pelloq/sort: the unit sort, named "Unit".
//
// Its only value is the word 0. Every test primitive ("<", "set-contains", ...) gives the unit
// value when its test holds and no value otherwise, so a query can use it as a filter. The sort
// registers one primitive, "!=": the unit value when its two arguments' words differ.

#pragma once

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class UnitSort final : public Sort {
 public:
  // The symbol "Unit", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the unit literal, whatever the word.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "UnitSort"; }
};

}  // namespace pelloq::sort
