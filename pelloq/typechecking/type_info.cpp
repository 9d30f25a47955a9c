#include "pelloq/typechecking/type_info.hpp"

#include <fmt/format.h>

#include "pelloq/sort/bigint.hpp"
#include "pelloq/sort/bigrat.hpp"
#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/fn.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/map.hpp"
#include "pelloq/sort/multiset.hpp"
#include "pelloq/sort/set.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/vec.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::typechecking {
namespace {

template <class T>
void must(std::expected<void, T> r) {
  if (!r) util::fatal("TypeInfo::new: registering a built-in failed");
}

}  // namespace

TypeInfo::TypeInfo() {
  const Span here = Span::here();
  must(add_sort(std::make_shared<sort::UnitSort>(), here));
  must(add_sort(std::make_shared<sort::StringSort>(), here));
  must(add_sort(std::make_shared<sort::BoolSort>(), here));
  must(add_sort(std::make_shared<sort::I64Sort>(), here));
  must(add_sort(std::make_shared<sort::F64Sort>(), here));
  must(add_sort(std::make_shared<sort::BigIntSort>(), here));
  must(add_sort(std::make_shared<sort::BigRatSort>(), here));

  must(add_presort(InternedSymbol::intern(sort::MapSort::presort_name()), &sort::MapSort::make_sort,
                   sort::MapSort::presort_names(), here));
  must(add_presort(InternedSymbol::intern(sort::SetSort::presort_name()), &sort::SetSort::make_sort,
                   sort::SetSort::presort_names(), here));
  must(add_presort(InternedSymbol::intern(sort::VecSort::presort_name()), &sort::VecSort::make_sort,
                   sort::VecSort::presort_names(), here));
  must(add_presort(InternedSymbol::intern(sort::FunctionSort::presort_name()),
                   &sort::FunctionSort::make_sort, sort::FunctionSort::presort_names(), here));
  must(add_presort(InternedSymbol::intern(sort::MultiSetSort::presort_name()),
                   &sort::MultiSetSort::make_sort, sort::MultiSetSort::presort_names(), here));

  add_primitive(sort::make_value_eq_primitive());
}

std::expected<void, TypecheckError> TypeInfo::add_sort(SortRef sort, const Span& span) {
  const InternedSymbol name = sort->name();
  if (sorts.contains(name)) return std::unexpected(TypecheckError::sort_already_bound(name, span));
  sorts.insert_or_assign(name, sort);
  sort->add_primitives(sort, *this);
  return {};
}

std::expected<void, TypecheckError> TypeInfo::add_presort(
    InternedSymbol name, PresortConstructor make, std::span<const std::string_view> reserved,
    const Span& span) {
  if (presorts.contains(name))
    return std::unexpected(TypecheckError::sort_already_bound(name, span));
  presorts.insert_or_assign(name, make);
  for (std::string_view r : reserved) reserved_primitive_names.insert(InternedSymbol::intern(r));
  return {};
}

void TypeInfo::add_primitive(PrimitiveRef primitive) {
  const InternedSymbol name = primitive->name();
  primitives[name].push_back(std::move(primitive));
}

std::optional<SortRef> TypeInfo::lookup_sort(InternedSymbol name) const {
  if (const SortRef* s = sorts.find(name)) return *s;
  return std::nullopt;
}

template <class T>
std::shared_ptr<T> TypeInfo::lookup_by_type(std::string_view path) const {
  for (const auto& [name, s] : sorts) {
    if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
  }
  util::fatal(fmt::format("Failed to lookup sort: {}", path));
}

std::shared_ptr<sort::F64Sort> TypeInfo::lookup_sort_f64() const {
  return lookup_by_type<sort::F64Sort>("pelloq::sort::f64::F64Sort");
}
std::shared_ptr<sort::BigRatSort> TypeInfo::lookup_sort_bigrat() const {
  return lookup_by_type<sort::BigRatSort>("pelloq::sort::bigrat::BigRatSort");
}
std::shared_ptr<sort::I64Sort> TypeInfo::lookup_sort_i64() const {
  return lookup_by_type<sort::I64Sort>("pelloq::sort::i64::I64Sort");
}
std::shared_ptr<sort::BigIntSort> TypeInfo::lookup_sort_bigint() const {
  return lookup_by_type<sort::BigIntSort>("pelloq::sort::bigint::BigIntSort");
}
std::shared_ptr<sort::StringSort> TypeInfo::lookup_sort_string() const {
  return lookup_by_type<sort::StringSort>("pelloq::sort::string::StringSort");
}
std::shared_ptr<sort::UnitSort> TypeInfo::lookup_sort_unit() const {
  return lookup_by_type<sort::UnitSort>("pelloq::sort::unit::UnitSort");
}
std::shared_ptr<sort::BoolSort> TypeInfo::lookup_sort_bool() const {
  return lookup_by_type<sort::BoolSort>("pelloq::sort::bool::BoolSort");
}

std::optional<SortRef> TypeInfo::find_endofunction_sort(InternedSymbol name) const {
  for (const auto& [sort_name, s] : sorts) {
    auto fn = std::dynamic_pointer_cast<sort::FunctionSort>(s);
    if (!fn || fn->inputs().size() != 1) continue;
    if (fn->inputs()[0]->name() == name && fn->output()->name() == name) return s;
  }
  return std::nullopt;
}

std::optional<PresortConstructor> TypeInfo::lookup_presort(InternedSymbol name) const {
  if (const PresortConstructor* p = presorts.find(name)) return *p;
  return std::nullopt;
}

std::optional<FuncType> TypeInfo::lookup_function_type(InternedSymbol name) const {
  if (const FuncType* f = function_types.find(name)) return *f;
  return std::nullopt;
}

}  // namespace pelloq::typechecking
