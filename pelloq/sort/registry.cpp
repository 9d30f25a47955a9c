/*
 * Fills and queries the name-keyed tables of one engine's sorts, presorts and primitives. Adding a
 * sort stores it and then passes it the registry, so that the sort sends its own primitives back
 * through add_primitive. Lookups by name copy the entry out or give nullopt, while base sorts are
 * found by concrete type and a missing one is fatal. A sort whose primitives mention a base sort
 * must therefore be added after it.
 */
#include "pelloq/sort/registry.hpp"

#include <fmt/format.h>

#include "pelloq/sort/bigint.hpp"
#include "pelloq/sort/bigrat.hpp"
#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::sort {

std::expected<void, TypecheckError> Registry::add_sort(SortRef sort, const Span& span) {
  const InternedSymbol name = sort->name();
  if (sorts.contains(name)) return std::unexpected(TypecheckError::sort_already_bound(name, span));
  sorts.insert_or_assign(name, sort);
  // `sort` was copied into the table, not moved, because it is still needed here as the shared
  // handle its primitives may keep.
  sort->add_primitives(sort, *this);
  return {};
}

std::expected<void, TypecheckError> Registry::add_presort(
    InternedSymbol name, PresortConstructor make, std::span<const std::string_view> reserved,
    const Span& span) {
  if (presorts.contains(name))
    return std::unexpected(TypecheckError::sort_already_bound(name, span));
  presorts.insert_or_assign(name, make);
  // From here on is_primitive_name answers true for these names, even before a sort made from the
  // presort has registered any primitive.
  for (std::string_view r : reserved) reserved_primitive_names.insert(InternedSymbol::intern(r));
  return {};
}

void Registry::add_primitive(PrimitiveRef primitive) {
  // Read the name first: the move below leaves `primitive` empty.
  const InternedSymbol name = primitive->name();
  primitives[name].push_back(std::move(primitive));
}

std::optional<SortRef> Registry::lookup_sort(InternedSymbol name) const {
  if (const SortRef* s = sorts.find(name)) return *s;
  return std::nullopt;
}

// Scans in insertion order, so the earliest sort of type T wins. The result shares ownership with
// the table entry, and `path` serves only the failure message.
template <class T>
std::shared_ptr<T> Registry::lookup_by_type(std::string_view path) const {
  for (const auto& [name, s] : sorts) {
    if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
  }
  util::fatal(fmt::format("Failed to lookup sort: {}", path));
}

std::shared_ptr<F64Sort> Registry::lookup_sort_f64() const {
  return lookup_by_type<F64Sort>("pelloq::sort::f64::F64Sort");
}
std::shared_ptr<BigRatSort> Registry::lookup_sort_bigrat() const {
  return lookup_by_type<BigRatSort>("pelloq::sort::bigrat::BigRatSort");
}
std::shared_ptr<I64Sort> Registry::lookup_sort_i64() const {
  return lookup_by_type<I64Sort>("pelloq::sort::i64::I64Sort");
}
std::shared_ptr<BigIntSort> Registry::lookup_sort_bigint() const {
  return lookup_by_type<BigIntSort>("pelloq::sort::bigint::BigIntSort");
}
std::shared_ptr<StringSort> Registry::lookup_sort_string() const {
  return lookup_by_type<StringSort>("pelloq::sort::string::StringSort");
}
std::shared_ptr<UnitSort> Registry::lookup_sort_unit() const {
  return lookup_by_type<UnitSort>("pelloq::sort::unit::UnitSort");
}
std::shared_ptr<BoolSort> Registry::lookup_sort_bool() const {
  return lookup_by_type<BoolSort>("pelloq::sort::bool::BoolSort");
}

std::optional<PresortConstructor> Registry::lookup_presort(InternedSymbol name) const {
  if (const PresortConstructor* p = presorts.find(name)) return *p;
  return std::nullopt;
}

std::optional<Registry::FuncType> Registry::lookup_function_type(InternedSymbol name) const {
  if (const FuncType* f = function_types.find(name)) return *f;
  return std::nullopt;
}

}  // namespace pelloq::sort
