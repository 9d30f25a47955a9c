// pelloq/sort: exact rationals of unbounded size, named "BigRat".
//
// Every rational is kept canonical (no common divisor, positive denominator, zero as 0/1) in one
// process-wide interning table with one lock, like BigInt's; a value is the rational's position.
// Programs build values with (bigrat n d) from two BigInts, and a value is written back as
// (bigrat (from-string "-3") (from-string "2")), which reads back to the same value.
//
//   (floor -1/2) -1   (round 5/2) 3   (round -5/2) -3     halves round away from zero
//   (pow 2/3 -2) 9/4   (pow 4 1/2) no value               integer exponents only
//   (sqrt 8/18) 2/3    (sqrt 2) no value                  exact roots only
//
// "pow", "*" and "/" give no value when the result could exceed detail::kMaxResultBits bits in
// numerator or denominator, as "pow" does for an exponent beyond the i64 range. "log" is exact only
// at 1 (0) and "cbrt" only where numerator and denominator are perfect cubes; elsewhere they give
// no value, and so does "bigrat" with a zero denominator.

#pragma once

#include <gmpxx.h>

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class BigRatSort final : public Sort {
 public:
  // The symbol "BigRat", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  // A copy of the rational at position v.bits; the value must come from store.
  [[nodiscard]] static mpq_class load(Value v);
  // The position of `q` (canonical), appended when absent.
  [[nodiscard]] static Value store(mpq_class q);

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  // The 23 primitives, "+" to ">=".
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the "bigrat" term over two "from-string" terms.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "BigRatSort"; }
};

}  // namespace pelloq::sort
