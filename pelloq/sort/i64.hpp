// pelloq/sort: the sort of signed 64-bit integers, named "i64".
//
// A value is the integer's two's-complement word; integer literals have this sort. Arithmetic
// gives no value on overflow, division and remainder truncate toward zero, shifts take amounts
// 0 to 63 only, and the comparisons come as filters ("<" gives the unit value or no value) and
// as "bool-" tests that always give a bool.
//
//   (+ 9223372036854775807 1)   no value       (/ -7 2)   -3        (% -7 2)   -1
//   (<< 1 63)   -9223372036854775808            (>> -1 63)   -1

#pragma once

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class I64Sort final : public Sort {
 public:
  // The symbol "i64", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  // "ordering-min", "ordering-max", the 24 integer primitives, then "count-matches".
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the integer literal.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "I64Sort"; }
};

[[nodiscard]] inline Value i64_value(std::int64_t x) noexcept {
  return Value{static_cast<std::uint64_t>(x)};
}
[[nodiscard]] inline std::int64_t i64_of(Value v) noexcept {
  return static_cast<std::int64_t>(v.bits);
}

}  // namespace pelloq::sort
