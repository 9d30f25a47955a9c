// Pieces shared by the container sorts: content hashes, the argument checks of their presort
// constructors, and the element-term collection of their extract_term.

#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pelloq/ast/expr.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/sort.hpp"
#include "pelloq/sort/typecheck_error.hpp"
#include "pelloq/util/hash.hpp"
#include "core/base/stoppable_sort.hpp"

namespace pelloq::sort::detail {

// Word fold over a list of values: its length, then each word.
struct ValueVectorHash {
  std::uint64_t operator()(const std::vector<Value>& vs) const noexcept {
    util::FxHasher h;
    h.add(vs.size());
    for (Value v : vs) h.add(v.bits);
    return h.finish();
  }
};

struct ValuePairVectorHash {
  std::uint64_t operator()(const std::vector<std::pair<Value, Value>>& vs) const noexcept {
    util::FxHasher h;
    h.add(vs.size());
    for (const auto& [k, v] : vs) {
      h.add(k.bits);
      h.add(v.bits);
    }
    return h.finish();
  }
};

// Sorted ascending by word, without repeats.
inline void sort_unique(std::vector<Value>& vs) {
  corvenna::cancel::sort(vs.begin(), vs.end());
  vs.erase(std::unique(vs.begin(), vs.end()), vs.end());
}

// The presort argument list rendered for a refusal: "[a, (b c)]".
std::string args_text(const std::vector<ast::Expr>& args);

// The one bare sort name a Set, Vec or MultiSet declaration takes, looked up: the sort, or
// UndefinedSort for an unknown name, or DisallowedSort "<Presort> sort must have sort as
// argument. Got <args>" for any other argument list.
std::expected<SortRef, typechecking::TypecheckError> single_sort_argument(
    const Registry& registry, InternedSymbol name, std::string_view presort,
    const std::vector<ast::Expr>& args, const Span& span);

// Appends the best terms of `values` (all of sort `sort`) to `terms`, adding their costs to
// `cost` with saturation; false as soon as one value has no term.
bool collect_best_terms(std::span<const Value> values, const SortRef& sort, Extractor& extractor,
                        TermDag& dag, std::vector<TermId>& terms, Cost& cost);

}  // namespace pelloq::sort::detail
