// pelloq/sort: arbitrary-precision integers, named "BigInt".
//
// A big integer does not fit in the value word, so every number the process has ever seen sits
// in one process-wide interning table and the value is the number's position there: equal
// numbers are equal values in every engine of the process. The table only grows. It has one
// lock, held for a single lookup or insertion (load and store below), never during arithmetic
// and never together with another lock.
//
//   Value v = BigIntSort::store(mpz_class("123456789012345678901234567890"));
//   mpz_class n = BigIntSort::load(v);
//
// No literal has this sort: programs make values with "bigint" (from an i64) or "from-string",
// and a value is written back as (from-string "<decimal>").
//
// Shifts and bitwise operations read negative numbers in two's complement of unbounded width.
// A shift by a negative amount gives no value, and so does a left shift or a product whose
// result could exceed detail::kMaxResultBits bits (such a call would otherwise allocate without
// bound).

#pragma once

#include <gmpxx.h>

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class BigIntSort final : public Sort {
 public:
  // The symbol "BigInt", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  // A copy of the number at position v.bits; the value must come from store.
  [[nodiscard]] static mpz_class load(Value v);
  // The position of `n`, appended when absent.
  [[nodiscard]] static Value store(mpz_class n);

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  // The 26 primitives, "bigint" to "from-string".
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and (from-string "<decimal>").
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "BigIntSort"; }
};

}  // namespace pelloq::sort
