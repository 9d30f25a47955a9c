// pelloq/sort: finite maps from a key sort to a value sort, from the presort "Map".
//
// (sort IntToExpr (Map i64 Expr)) declares a MapSort with its own interning table of maps, each
// kept ascending by key word with unique keys. The key sort may not be a container of e-class
// values and the value sort may not be a container at all. When canonicalisation merges two
// keys, the binding whose old key word was larger keeps its value.

#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "pelloq/sort/detail/container.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class MapSort final : public Sort {
 public:
  using Bindings = std::vector<std::pair<Value, Value>>;  // ascending by key word, unique keys

  MapSort(InternedSymbol name, SortRef key, SortRef value)
      : name_(name), key_(std::move(key)), value_(std::move(value)) {}

  [[nodiscard]] static std::string_view presort_name() { return "Map"; }
  [[nodiscard]] static std::span<const std::string_view> presort_names();
  [[nodiscard]] static std::expected<SortRef, typechecking::TypecheckError> make_sort(
      Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
      const Span& span);

  [[nodiscard]] const SortRef& key() const noexcept { return key_; }
  [[nodiscard]] const SortRef& value() const noexcept { return value_; }
  [[nodiscard]] Value intern_map(Bindings map) const { return Value{maps_.intern(std::move(map))}; }
  [[nodiscard]] Bindings load_map(Value v) const { return maps_.load(v.bits); }

  // The map of `pairs` (in any order): sorted by key with a stable sort, the last of equal keys
  // surviving.
  [[nodiscard]] static Bindings build(Bindings pairs);

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_container() const override { return true; }
  [[nodiscard]] bool is_eq_container() const override {
    return key_->is_eq_sort() || value_->is_eq_sort();
  }
  bool canonicalize(Value& value, UnionFind& uf) const override;
  [[nodiscard]] std::vector<std::pair<SortRef, Value>> contained_values(Value value) const override;
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // Nested "map-insert" terms over "map-empty"; the smallest key outermost.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
  SortRef key_;
  SortRef value_;
  mutable detail::InternTable<Bindings, detail::ValuePairVectorHash> maps_;
};

}  // namespace pelloq::sort
