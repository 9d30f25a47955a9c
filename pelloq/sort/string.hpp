// pelloq/sort: the sort of texts, named "String".
//
// A value is the text's interned symbol in the low 32 bits of the word, so equal texts are equal
// words and comparing strings costs one word comparison. The sort registers "+" (concatenation
// of any number of texts) and "replace" (every non-overlapping occurrence replaced, from the
// left). The conversions between strings and numbers belong to the numeric sorts.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class StringSort final : public Sort {
 public:
  // The symbol "String", interned once per process.
  [[nodiscard]] static InternedSymbol sort_name();

  [[nodiscard]] InternedSymbol name() const override { return sort_name(); }
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Cost 1 and the string literal.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override { return "StringSort"; }
};

// Non-overlapping occurrences of `pattern` in `text`, scanning from the left. An empty pattern
// matches at every character boundary: the number of characters plus one.
[[nodiscard]] std::uint64_t count_matches(std::string_view text, std::string_view pattern);

// `text` with every non-overlapping occurrence of `from` replaced by `to`, scanning from the
// left; an empty `from` inserts `to` before every character and once at the end.
[[nodiscard]] std::string replace_all(std::string_view text, std::string_view from,
                                      std::string_view to);

}  // namespace pelloq::sort
