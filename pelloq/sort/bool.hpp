// pelloq/sort: the boolean sort, named "bool".
//
// True is the word 1 and false the word 0; every primitive with a bool result gives exactly one
// of them, and any nonzero word reads as true. The sort registers "not", "and", "or", "xor" and
// "=>" (implication).

#pragma once

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class BoolSort final : public Sort {
 public:
  // The symbol "bool", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the literal true (nonzero word) or false.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "BoolSort"; }
};

}  // namespace pelloq::sort
