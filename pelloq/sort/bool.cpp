/*
 * Implements the logical connectives on booleans held directly in the value word, with no table
 * behind them. Each primitive first reduces its arguments to a truth value and then encodes the
 * result through bool_value. All of them are total, so they return a value for every input.
 */
#include "pelloq/sort/bool.hpp"

#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/registry.hpp"

namespace pelloq::sort {

InternedSymbol BoolSort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("bool");
  return name;
}

void BoolSort::add_primitives(const SortRef&, Registry& registry) const {
  const SortRef b = registry.lookup_sort_bool();
  auto truth = [](Value v) { return v.bits != 0; };
  registry.add_primitive(make_fixed<1>("not", {b, b}, [=](const Value* a) -> std::optional<Value> {
    return bool_value(!truth(a[0]));
  }));
  registry.add_primitive(
      make_fixed<2>("and", {b, b, b}, [=](const Value* a) -> std::optional<Value> {
        return bool_value(truth(a[0]) && truth(a[1]));
      }));
  registry.add_primitive(
      make_fixed<2>("or", {b, b, b}, [=](const Value* a) -> std::optional<Value> {
        return bool_value(truth(a[0]) || truth(a[1]));
      }));
  registry.add_primitive(
      make_fixed<2>("xor", {b, b, b}, [=](const Value* a) -> std::optional<Value> {
        // Compares truth values and not raw words: the words 1 and 2 both read as true, so their
        // "xor" is false.
        return bool_value(truth(a[0]) != truth(a[1]));
      }));
  registry.add_primitive(
      make_fixed<2>("=>", {b, b, b}, [=](const Value* a) -> std::optional<Value> {
        // Implication is false only for true => false; a false premise gives true.
        return bool_value(!truth(a[0]) || truth(a[1]));
      }));
}

std::optional<CostTerm> BoolSort::extract_term(const EGraph&, Value value, Extractor&,
                                               TermDag& dag) const {
  return CostTerm{1, dag.lit(Literal::from_bool(value.bits != 0))};
}

}  // namespace pelloq::sort
