/*
 * Supplies the defaults behind the Sort interface, which fit a sort whose values hold no other
 * values, along with debug rendering and the choice of a sort for a literal.
 */
#include "pelloq/sort/sort.hpp"

#include <fmt/format.h>

#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"

namespace pelloq::sort {

std::string value_debug(Value v) { return fmt::format("Value {{ bits: {} }}", v.bits); }

void Sort::for_each_tracked_value(
    Value value, const std::function<void(const SortRef&, Value)>& callback) const {
  // The list comes from the virtual contained_values, so a sort that overrides that method gets
  // this walk with it.
  for (const auto& [sort, v] : contained_values(value)) {
    if (sort->is_eq_sort()) callback(sort, v);
  }
}

bool Sort::canonicalize(Value&, UnionFind&) const { return false; }

InternedSymbol Sort::serialized_name(Value) const { return name(); }

std::vector<std::pair<SortRef, Value>> Sort::contained_values(Value) const { return {}; }

void Sort::add_primitives(const SortRef&, Registry&) const {}

std::string primitive_debug(const PrimitiveOp& p) {
  return fmt::format("Prim({})", p.name().str());
}

SortRef literal_sort(const Literal& lit) {
  switch (lit.kind()) {
    case ast::LiteralKind::Int: return std::make_shared<I64Sort>();
    case ast::LiteralKind::Float: return std::make_shared<F64Sort>();
    case ast::LiteralKind::String: return std::make_shared<StringSort>();
    case ast::LiteralKind::Bool: return std::make_shared<BoolSort>();
    case ast::LiteralKind::Unit: return std::make_shared<UnitSort>();
  }
  // Reached only if kind() holds none of the enumerators above; without it control would run off
  // the end of a function that must return.
  return std::make_shared<UnitSort>();
}

}  // namespace pelloq::sort
