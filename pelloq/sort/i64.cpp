/*
 * Registers the integer primitives and turns i64 values into literal terms. Arguments arrive as
 * raw 64-bit words: the arithmetic and the comparisons read them as signed, while the bitwise
 * operations use the words as they are. A case without an answer, such as overflow or a zero
 * divisor, returns an empty optional and does not stop the program. Counting matches has a class
 * of its own, and the other integer operations are small lambdas wrapped by make_fixed.
 */
#include "pelloq/sort/i64.hpp"

#include <bit>
#include <string>

#include "pelloq/sort/bool.hpp"
#include "pelloq/sort/engine.hpp"
#include "pelloq/sort/eq.hpp"
#include "pelloq/sort/primitive.hpp"
#include "pelloq/sort/string.hpp"
#include "pelloq/sort/unit.hpp"
#include "pelloq/sort/registry.hpp"

namespace pelloq::sort {
namespace {

using Opt = std::optional<Value>;

// "count-matches" (String h, String p) -> i64: non-overlapping occurrences of p in h.
class CountMatchesPrimitive final : public PrimitiveOp {
 public:
  // Holds both sorts because type_constraints needs them each time a call is checked, long after
  // registration.
  CountMatchesPrimitive(SortRef string, SortRef i64, InternedSymbol name)
      : string_(std::move(string)), i64_(std::move(i64)), name_(name) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] Signature type_constraints(const Span& span) const override {
    // Of the three positions, the first two are forced to the string sort and the last, the
    // result, to i64.
    return Signature::all_equal(span, name_)
        .set_arity(3)
        .set_argument_sort(string_)
        .set_output_sort(i64_);
  }
  [[nodiscard]] Opt apply(std::span<const Value> args, std::span<const SortRef>, const SortRef&,
                          EGraph*) const override {
    // Only a shortage is caught; arguments past the second are ignored.
    if (args.size() < 2) util::fatal("index out of bounds: \"count-matches\" needs two arguments");
    return i64_value(static_cast<std::int64_t>(
        count_matches(string_value_symbol(args[0]).str(), string_value_symbol(args[1]).str())));
  }

 private:
  SortRef string_;
  SortRef i64_;
  InternedSymbol name_;
};

// The plain comparisons use this to act as filters, so a false test leaves no value to continue
// with.
Opt unit_if(bool holds) { return holds ? Opt(kUnitValue) : std::nullopt; }

}  // namespace

InternedSymbol I64Sort::sort_name() {
  static const InternedSymbol name = InternedSymbol::intern("i64");
  return name;
}

void I64Sort::add_primitives(const SortRef& self, Registry& registry) const {
  const SortRef i = registry.lookup_sort_i64();
  const SortRef b = registry.lookup_sort_bool();
  const SortRef u = registry.lookup_sort_unit();
  const SortRef s = registry.lookup_sort_string();
  auto add = [&](PrimitiveRef p) { registry.add_primitive(std::move(p)); };
  using I = std::int64_t;
  using U = std::uint64_t;
  auto v = [](const Value* a, int k) { return i64_of(a[k]); };

  // These two accept arguments of any one sort, not just i64, and are registered here once for all
  // sorts.
  add(make_ordering_min_primitive());
  add(make_ordering_max_primitive());
  add(make_fixed<2>("+", {i, i, i}, [=](const Value* a) -> Opt {
    I r;
    // The builtin computes as if in unlimited precision and answers true when the result does not
    // fit, so the signed overflow never happens as undefined behaviour.
    if (__builtin_add_overflow(v(a, 0), v(a, 1), &r)) return std::nullopt;
    return i64_value(r);
  }));
  add(make_fixed<2>("-", {i, i, i}, [=](const Value* a) -> Opt {
    I r;
    // Negating the smallest integer as 0 - INT64_MIN ends here, since 2^63 does not fit.
    if (__builtin_sub_overflow(v(a, 0), v(a, 1), &r)) return std::nullopt;
    return i64_value(r);
  }));
  add(make_fixed<2>("*", {i, i, i}, [=](const Value* a) -> Opt {
    I r;
    if (__builtin_mul_overflow(v(a, 0), v(a, 1), &r)) return std::nullopt;
    return i64_value(r);
  }));
  // Shared by "/" and "%". Besides a zero divisor it refuses INT64_MIN with -1, whose quotient
  // 2^63 does not fit; C++ leaves the remainder undefined there too, although mathematically it is
  // 0.
  auto divisible = [=](const Value* a) {
    return v(a, 1) != 0 && !(v(a, 0) == INT64_MIN && v(a, 1) == -1);
  };
  add(make_fixed<2>("/", {i, i, i}, [=](const Value* a) -> Opt {
    if (!divisible(a)) return std::nullopt;
    return i64_value(v(a, 0) / v(a, 1));
  }));
  add(make_fixed<2>("%", {i, i, i}, [=](const Value* a) -> Opt {
    if (!divisible(a)) return std::nullopt;
    return i64_value(v(a, 0) % v(a, 1));
  }));
  // The bitwise operations need no decoding, because the two's-complement word is already the
  // value, and they have a result for every input.
  add(make_fixed<2>("&", {i, i, i},
                    [](const Value* a) -> Opt { return Value{a[0].bits & a[1].bits}; }));
  add(make_fixed<2>("|", {i, i, i},
                    [](const Value* a) -> Opt { return Value{a[0].bits | a[1].bits}; }));
  add(make_fixed<2>("^", {i, i, i},
                    [](const Value* a) -> Opt { return Value{a[0].bits ^ a[1].bits}; }));
  add(make_fixed<2>("<<", {i, i, i}, [](const Value* a) -> Opt {
    // The amount is compared as unsigned, so a negative one such as -1 is a huge word and is
    // refused by the same test. Shifting by 64 or more would be undefined in C++.
    if (a[1].bits >= 64) return std::nullopt;
    // Shifting the unsigned word drops high bits without an overflow check: 3 << 63 gives the same
    // INT64_MIN as 1 << 63.
    return Value{a[0].bits << a[1].bits};
  }));
  add(make_fixed<2>(">>", {i, i, i}, [=](const Value* a) -> Opt {
    if (a[1].bits >= 64) return std::nullopt;
    // Rounds down where "/" truncates: -5 >> 1 is -3, but -5 / 2 is -2.
    return i64_value(v(a, 0) >> a[1].bits);  // arithmetic: fills with the sign bit
  }));
  // Equal to -x - 1, so 0 becomes -1.
  add(make_fixed<1>("not-i64", {i, i}, [](const Value* a) -> Opt { return Value{~a[0].bits}; }));
  // Defined for positive arguments only; zero and negative arguments give no value, as a zero
  // divisor does.
  add(make_fixed<1>("log2", {i, i}, [=](const Value* a) -> Opt {
    if (v(a, 0) <= 0) return std::nullopt;
    // The index of the highest set bit, which is the logarithm rounded down: 10 has 60 leading
    // zeros in 64 bits, so the answer is 3.
    return i64_value(63 - std::countl_zero(static_cast<U>(v(a, 0))));
  }));
  add(make_fixed<2>("<", {i, i, u},
                    [=](const Value* a) -> Opt { return unit_if(v(a, 0) < v(a, 1)); }));
  add(make_fixed<2>(">", {i, i, u},
                    [=](const Value* a) -> Opt { return unit_if(v(a, 0) > v(a, 1)); }));
  add(make_fixed<2>("<=", {i, i, u},
                    [=](const Value* a) -> Opt { return unit_if(v(a, 0) <= v(a, 1)); }));
  add(make_fixed<2>(">=", {i, i, u},
                    [=](const Value* a) -> Opt { return unit_if(v(a, 0) >= v(a, 1)); }));
  // Unlike the filters above, the "bool-" forms also yield a value when the test fails, so a false
  // outcome can be stored or passed on.
  add(make_fixed<2>("bool-=", {i, i, b},
                    [=](const Value* a) -> Opt { return bool_value(v(a, 0) == v(a, 1)); }));
  add(make_fixed<2>("bool-<", {i, i, b},
                    [=](const Value* a) -> Opt { return bool_value(v(a, 0) < v(a, 1)); }));
  add(make_fixed<2>("bool->", {i, i, b},
                    [=](const Value* a) -> Opt { return bool_value(v(a, 0) > v(a, 1)); }));
  add(make_fixed<2>("bool-<=", {i, i, b},
                    [=](const Value* a) -> Opt { return bool_value(v(a, 0) <= v(a, 1)); }));
  add(make_fixed<2>("bool->=", {i, i, b},
                    [=](const Value* a) -> Opt { return bool_value(v(a, 0) >= v(a, 1)); }));
  // Compares signed values, in contrast to ordering-min: for -1 and 1 this gives -1, while
  // ordering-min gives 1.
  add(make_fixed<2>("min", {i, i, i},
                    [=](const Value* a) -> Opt { return i64_value(std::min(v(a, 0), v(a, 1))); }));
  add(make_fixed<2>("max", {i, i, i},
                    [=](const Value* a) -> Opt { return i64_value(std::max(v(a, 0), v(a, 1))); }));
  add(make_fixed<1>("to-string", {i, s}, [=](const Value* a) -> Opt {
    return string_value(InternedSymbol::intern(std::to_string(v(a, 0))));
  }));
  add(std::make_shared<CountMatchesPrimitive>(s, self, InternedSymbol::intern("count-matches")));
}

std::optional<CostTerm> I64Sort::extract_term(const EGraph&, Value value, Extractor&,
                                              TermDag& dag) const {
  // The flat cost of 1 does not depend on the size of the number.
  return CostTerm{1, dag.lit(Literal::from_int(i64_of(value)))};
}

}  // namespace pelloq::sort
