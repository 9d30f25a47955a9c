/*
 * Registers the floating-point primitives and turns f64 values into literal terms. Each primitive
 * decodes its argument words to doubles, computes, and encodes the result again; a few work on the
 * bits directly. A primitive that has no answer returns an empty optional, which is also how the
 * comparisons say no.
 */
#include "pelloq/sort/f64.hpp"

#include <cmath>
#include <cstdint>

#include "pelloq/sort/detail/numeric.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/i64.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;

// Makes a test into a filter: success is the unit value, and failure is the absence of a value,
// not a false one.
Opt unit_if(bool holds) { return holds ? Opt(kUnitValue) : std::nullopt; }

// Truncation toward zero, clamped to the i64 range; NaN gives 0.
std::int64_t saturating_to_i64(double x) {
  if (std::isnan(x)) return 0;
  // 2^63 is exact as a double but INT64_MAX is not, so the upper test uses >= against 2^63. The
  // lower test is strict because -2^63 itself fits. Without these bounds the cast below would be
  // undefined behaviour.
  if (x >= 9223372036854775808.0) return INT64_MAX;
  if (x < -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(x);
}

}  // namespace

InternedSymbol F64Sort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("f64");
  return name;
}

void F64Sort::add_primitives(const SortRef&, Registry& registry) const {
  const SortRef f = registry.lookup_sort_f64();
  const SortRef i = registry.lookup_sort_i64();
  const SortRef u = registry.lookup_sort_unit();
  const SortRef s = registry.lookup_sort_string();
  auto add = [&](PrimitiveRef p) { registry.add_primitive(std::move(p)); };
  auto x = [](const Value* a, int k) { return f64_of(a[k]); };

  // In each signature list the argument sorts come first and the result sort last; the template
  // argument counts only the arguments.
  add(make_fixed<2>("+", {f, f, f},
                    [=](const Value* a) -> Opt { return f64_value(x(a, 0) + x(a, 1)); }));
  add(make_fixed<2>("-", {f, f, f},
                    [=](const Value* a) -> Opt { return f64_value(x(a, 0) - x(a, 1)); }));
  add(make_fixed<2>("*", {f, f, f},
                    [=](const Value* a) -> Opt { return f64_value(x(a, 0) * x(a, 1)); }));
  add(make_fixed<2>("/", {f, f, f}, [=](const Value* a) -> Opt {
    // -0.0 also equals 0.0, so both zeros are refused. A NaN divisor passes and gives a NaN.
    if (x(a, 1) == 0.0) return std::nullopt;
    return f64_value(x(a, 0) / x(a, 1));
  }));
  add(make_fixed<2>("%", {f, f, f}, [=](const Value* a) -> Opt {
    if (x(a, 1) == 0.0) return std::nullopt;
    // fmod takes the sign of the dividend, so -7.0 % 2.0 is -1.0.
    return f64_value(std::fmod(x(a, 0), x(a, 1)));
  }));
  // This is power, whereas the i64 primitive of the same name is exclusive or. A negative base
  // with a fractional exponent gives a NaN rather than no value.
  add(make_fixed<2>("^", {f, f, f},
                    [=](const Value* a) -> Opt { return f64_value(std::pow(x(a, 0), x(a, 1))); }));
  add(make_fixed<1>("neg", {f, f}, [](const Value* a) -> Opt {
    // Flipping the sign bit also works for zeros and NaNs: 0.0 becomes -0.0, where subtracting
    // from 0.0 would give 0.0.
    return Value{a[0].bits ^ (std::uint64_t{1} << 63)};
  }));
  // With a NaN argument both "<" and ">=" give no value, so neither can stand for the negation of
  // the other.
  add(make_fixed<2>("<", {f, f, u},
                    [=](const Value* a) -> Opt { return unit_if(x(a, 0) < x(a, 1)); }));
  add(make_fixed<2>(">", {f, f, u},
                    [=](const Value* a) -> Opt { return unit_if(x(a, 0) > x(a, 1)); }));
  add(make_fixed<2>("<=", {f, f, u},
                    [=](const Value* a) -> Opt { return unit_if(x(a, 0) <= x(a, 1)); }));
  add(make_fixed<2>(">=", {f, f, u},
                    [=](const Value* a) -> Opt { return unit_if(x(a, 0) >= x(a, 1)); }));
  // With exactly one NaN the other argument wins; with two, the first. Arguments that compare
  // equal (0.0 and -0.0) give the second.
  add(make_fixed<2>("min", {f, f, f}, [=](const Value* a) -> Opt {
    const double p = x(a, 0), q = x(a, 1);
    if (std::isnan(p)) return std::isnan(q) ? a[0] : a[1];
    if (std::isnan(q)) return a[0];
    return p < q ? a[0] : a[1];
  }));
  add(make_fixed<2>("max", {f, f, f}, [=](const Value* a) -> Opt {
    const double p = x(a, 0), q = x(a, 1);
    if (std::isnan(p)) return std::isnan(q) ? a[0] : a[1];
    if (std::isnan(q)) return a[0];
    return p > q ? a[0] : a[1];
  }));
  add(make_fixed<1>("abs", {f, f}, [](const Value* a) -> Opt {
    // Clearing the sign bit maps -0.0 to 0.0 and leaves the payload of a NaN alone.
    return Value{a[0].bits & ~(std::uint64_t{1} << 63)};
  }));
  add(make_fixed<1>("to-f64", {i, f}, [](const Value* a) -> Opt {
    // Integers beyond 2^53 in magnitude may round: 9007199254740993 becomes 9007199254740992.
    return f64_value(static_cast<double>(i64_of(a[0])));
  }));
  add(make_fixed<1>("to-i64", {f, i},
                    [=](const Value* a) -> Opt { return i64_value(saturating_to_i64(x(a, 0))); }));
  add(make_fixed<1>("to-string", {f, s}, [=](const Value* a) -> Opt {
    return string_value(InternedSymbol::intern(detail::f64_to_string(x(a, 0))));
  }));
}

std::optional<CostTerm> F64Sort::extract_term(const EGraph&, Value value, Extractor&,
                                              TermDag& dag) const {
  return CostTerm{1, dag.lit(Literal::from_float(f64_of(value)))};
}

}  // namespace pelloq::sort
