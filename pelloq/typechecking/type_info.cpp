/*
 * Fills a fresh registry in one constructor: base sorts first, then the presorts, then the
 * equality primitive. Sorts and presorts go through must, so a refused registration stops
 * construction with FatalError instead of leaving a partly filled registry. One Span made at the
 * start is passed to each of these registrations.
 */
#include "pelloq/typechecking/type_info.hpp"

#include "pelloq/fnsort/fn.hpp"
#include "pelloq/fnsort/multiset.hpp"
#include "pelloq/sort/bigint.hpp"
#include "pelloq/sort/bigrat.hpp"
#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/f64.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/map.hpp"
#include "pelloq/sort/set.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/vec.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::typechecking {
namespace {

// Drops the error's own detail and stops with a fixed text, since a clash among built-ins is not
// something a user's program can cause.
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

  // A presort registers a constructor function and its reserved names, not a finished sort.
  // declare_sort later finds that function by presort name and calls it with the arguments of the
  // declaration.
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

}  // namespace pelloq::typechecking
