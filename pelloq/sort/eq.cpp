/*
 * Replaces e-class ids by their roots and supplies three primitives that look only at the 64-bit
 * words of their arguments. The sort asks the union-find for the root, while the primitives ignore
 * the engine and the sorts passed to apply. Callers obtain the primitives through the factory
 * functions at the end.
 */
#include "pelloq/sort/eq.hpp"

#include <fmt/format.h>

#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::sort {
namespace {

// The apply methods index args[0] and args[1] with no further check, so a wrong count has to stop
// here first.
void expect_two(std::size_t n) {
  if (n != 2)
    util::fatal(fmt::format("assertion `left == right` failed\n  left: {}\n right: 2", n));
}

class ValueEqPrimitive final : public PrimitiveOp {
 public:
  [[nodiscard]] InternedSymbol name() const override { return InternedSymbol::intern("value-eq"); }
  // The arity of 3 counts two arguments and the result. Setting the output sort frees the result
  // from the rule that all positions share one sort.
  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    return Signature::all_equal(span, name())
        .set_arity(3)
        .set_output_sort(std::make_shared<UnitSort>());
  }
  [[nodiscard]] std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>,
                                           const SortRef&, EGraph*) const override {
    expect_two(args.size());
    if (args[0] == args[1]) return kUnitValue;
    return std::nullopt;
  }
};

class OrderingPrimitive final : public PrimitiveOp {
 public:
  explicit OrderingPrimitive(bool max) : max_(max) {}
  [[nodiscard]] InternedSymbol name() const override {
    return InternedSymbol::intern(max_ ? "ordering-max" : "ordering-min");
  }
  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    return Signature::all_equal(span, name()).set_arity(3);
  }
  [[nodiscard]] std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>,
                                           const SortRef&, EGraph*) const override {
    expect_two(args.size());
    // The i64 -1 is the largest possible word, so ordering-max of -1 and 1 gives -1.
    const bool first = max_ ? args[0].bits >= args[1].bits : args[0].bits <= args[1].bits;
    return first ? args[0] : args[1];
  }

 private:
  bool max_;
};

}  // namespace

bool EqSort::canonicalize(Value& value, UnionFind& uf) const {
  const std::uint64_t root = uf.find(value.bits);
  // MapSort::canonicalize combines these answers over its keys and values, so the result must be
  // true exactly when the word changed.
  if (root == value.bits) return false;
  value.bits = root;
  return true;
}

std::optional<CostTerm> EqSort::extract_term(const EGraph&, Value, Extractor&, TermDag&) const {
  util::fatal(fmt::format("not implemented: No extract_term for EqSort {}", name_.str()));
}

std::string EqSort::debug_text() const { return fmt::format("EqSort {{ name: {} }}", name_.str()); }

PrimitiveRef make_value_eq_primitive() { return std::make_shared<ValueEqPrimitive>(); }
PrimitiveRef make_ordering_min_primitive() { return std::make_shared<OrderingPrimitive>(false); }
PrimitiveRef make_ordering_max_primitive() { return std::make_shared<OrderingPrimitive>(true); }

}  // namespace pelloq::sort
