// pelloq/sort: finite sequences of one element sort, from the presort "Vec".
//
// (sort Exprs (Vec Expr)) declares a VecSort with its own interning table: a value is the
// position of its sequence (order and repetitions kept), so equal sequences are equal words.

#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pelloq/sort/detail/container.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

class VecSort final : public Sort {
 public:
  using Elements = std::vector<Value>;

  VecSort(InternedSymbol name, SortRef element) : name_(name), element_(std::move(element)) {}

  [[nodiscard]] static std::string_view presort_name() { return "Vec"; }
  [[nodiscard]] static std::span<const std::string_view> presort_names();
  [[nodiscard]] static std::expected<SortRef, typechecking::TypecheckError> make_sort(
      Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
      const Span& span);

  [[nodiscard]] const SortRef& element() const noexcept { return element_; }
  [[nodiscard]] Value intern_vec(Elements v) const { return Value{vecs_.intern(std::move(v))}; }
  [[nodiscard]] Elements load_vec(Value v) const { return vecs_.load(v.bits); }

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_container() const override { return true; }
  [[nodiscard]] bool is_eq_container() const override { return element_->is_eq_sort(); }
  bool canonicalize(Value& value, UnionFind& uf) const override;
  [[nodiscard]] InternedSymbol serialized_name(Value value) const override;
  [[nodiscard]] std::vector<std::pair<SortRef, Value>> contained_values(Value value) const override;
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // "vec-empty" for the empty vector, else (vec-of e1 e2 ...).
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
  SortRef element_;
  mutable detail::InternTable<Elements, detail::ValueVectorHash> vecs_;
};

}  // namespace pelloq::sort
