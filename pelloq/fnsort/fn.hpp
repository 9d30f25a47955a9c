// pelloq/fnsort: first-class function values, from the presort "UnstableFn".
//
// (sort F (UnstableFn (i64 String) i64)) declares a FunctionSort: a value names a table function
// or a primitive by an interned string and carries bound leading arguments; applying it to one
// argument of each input sort gives a value of the output sort.
//
//   (unstable-fn "f" 1)                       a value of F binding f's first argument to 1
//   (unstable-app (unstable-fn "f" 1) 2)      computes (f 1 2) as the action would
//
// Application resolves the call by its sorts, lowers it to core actions and runs them on the
// engine (EGraph::run_actions_for_value), so it needs engine access: inside a query it stops the
// run with "`unstable-app` is not supported yet in facts.". That puts this sort above the
// lowering and the constraints, in a directory of its own, with the multiset sort that applies
// its values.

#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pelloq/sort/detail/container.hpp"
#include "pelloq/sort/detail/intern_table.hpp"
#include "pelloq/sort/sort.hpp"

namespace pelloq::sort {

struct ValueFunction {
  InternedSymbol name;                                // the function or primitive to call
  std::vector<std::pair<SortRef, Value>> bound_args;  // leading arguments, in call order

  // Names and bound words; the sorts take no part.
  friend bool operator==(const ValueFunction& a, const ValueFunction& b);
};

struct ValueFunctionHash {
  std::uint64_t operator()(const ValueFunction& f) const noexcept;
};

class FunctionSort final : public Sort {
 public:
  FunctionSort(InternedSymbol name, std::vector<SortRef> inputs, SortRef output)
      : name_(name), inputs_(std::move(inputs)), output_(std::move(output)) {}

  [[nodiscard]] static std::string_view presort_name() { return "UnstableFn"; }
  [[nodiscard]] static std::span<const std::string_view> presort_names();
  [[nodiscard]] static std::expected<SortRef, typechecking::TypecheckError> make_sort(
      Registry& registry, InternedSymbol name, const std::vector<ast::Expr>& args,
      const Span& span);

  [[nodiscard]] const std::vector<SortRef>& inputs() const noexcept { return inputs_; }
  [[nodiscard]] const SortRef& output() const noexcept { return output_; }
  [[nodiscard]] Value intern_function(ValueFunction f) const {
    return Value{functions_.intern(std::move(f))};
  }
  [[nodiscard]] ValueFunction load_function(Value v) const { return functions_.load(v.bits); }

  // Applies the function value `f` to `args` (one per input sort) on the engine. Nothing when
  // the name resolves to no single function or primitive for these sorts, when running the call
  // fails, or when applications nest deeper than kMaxApplyDepth (a function value reaching
  // itself through a merge or a table default).
  [[nodiscard]] std::optional<Value> apply_value(Value f, std::span<const Value> args,
                                                 EGraph& egraph) const;
  static constexpr int kMaxApplyDepth = 256;

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] bool is_container() const override { return true; }
  // True when an input sort is an equality sort.
  [[nodiscard]] bool is_eq_container() const override;
  bool canonicalize(Value& value, UnionFind& uf) const override;
  // The called function's name.
  [[nodiscard]] InternedSymbol serialized_name(Value value) const override;
  // The bound arguments, in order.
  [[nodiscard]] std::vector<std::pair<SortRef, Value>> contained_values(Value value) const override;
  void add_primitives(const SortRef& self, Registry& registry) const override;
  // (unstable-fn "name" bound...), cost 1 plus the bound arguments' costs.
  [[nodiscard]] std::optional<CostTerm> extract_term(const EGraph& egraph, Value value,
                                                     Extractor& extractor,
                                                     TermDag& dag) const override;
  [[nodiscard]] std::string debug_text() const override;

 private:
  InternedSymbol name_;
  std::vector<SortRef> inputs_;
  SortRef output_;
  mutable detail::InternTable<ValueFunction, ValueFunctionHash> functions_;
};

// The first registered function sort with exactly one input whose name, like its output's, is
// `name`.
[[nodiscard]] std::optional<SortRef> find_endofunction_sort(const Registry& registry,
                                                            InternedSymbol name);

}  // namespace pelloq::sort
