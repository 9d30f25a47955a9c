// pelloq/sort: the sort of IEEE 754 doubles, named "f64".
//
// A value is the double's bit pattern, so 0.0 and -0.0 are different values and a NaN equals a
// NaN of the same bits. Arithmetic follows IEEE (NaN included); "/" and "%" give no value for a
// zero divisor; the comparisons are ordered (any NaN fails); "to-string" writes the shortest
// digits that read back, plainly for magnitudes in [1e-4, 1e16) and in scientific form
// otherwise: "1.0", "0.1", "1e16", "1e-5".

#pragma once

#include <bit>

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class F64Sort final : public Sort {
 public:
  // The symbol "f64", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the float literal holding the value's bits.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "F64Sort"; }
};

[[nodiscard]] inline Value f64_value(double x) noexcept {
  return Value{std::bit_cast<std::uint64_t>(x)};
}
[[nodiscard]] inline double f64_of(Value v) noexcept { return std::bit_cast<double>(v.bits); }

}  // namespace pelloq::sort
