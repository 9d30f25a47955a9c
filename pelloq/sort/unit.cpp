/*
 * Gives the unit sort its one primitive, "!=", and its extracted term. The sort passes its own
 * handle to the primitive, which then names it as the output sort. The test itself compares raw
 * value words and reports failure as an absent value.
 */
#include "pelloq/sort/unit.hpp"

#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/registry.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::sort {
namespace {

// "!=": any two arguments of one sort; the unit value when their words differ.
class NotEqualPrimitive final : public PrimitiveOp {
 public:
  explicit NotEqualPrimitive(SortRef unit) : unit_(std::move(unit)) {}

  [[nodiscard]] InternedSymbol name() const override { return InternedSymbol::intern("!="); }
  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    // The arity of 3 counts the output with the two arguments; the output sort is then set apart
    // from the sort the arguments share.
    return Signature::all_equal(span, name())
        .set_arity(3)
        .set_output_sort(unit_);
  }
  [[nodiscard]] std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>,
                                           const SortRef&, EGraph*) const override {
    // The check comes before the reads because indexing a span past its end is undefined.
    if (args.size() < 2) util::fatal("index out of bounds: \"!=\" needs two arguments");
    if (args[0] != args[1]) return kUnitValue;
    return std::nullopt;
  }

 private:
  SortRef unit_;
};

}  // namespace

InternedSymbol UnitSort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("Unit");
  return name;
}

void UnitSort::add_primitives(const SortRef& self, Registry& registry) const {
  registry.add_primitive(std::make_shared<NotEqualPrimitive>(self));
}

std::optional<CostTerm> UnitSort::extract_term(const EGraph&, Value, Extractor&,
                                               TermDag& dag) const {
  return CostTerm{1, dag.lit(Literal::unit())};
}

}  // namespace pelloq::sort
