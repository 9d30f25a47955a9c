// pelloq/sort: the shapes that primitive objects share.
//
// Fixed signature: one sort handle per argument position and one for the result, a name, and a
// computation over the argument words. Its type constraint is the FixedSignature over those
// sorts; apply stops with "wrong number of arguments" on any other argument count. The base
// sorts build every primitive of theirs this way:
//
//   registry.add_primitive(make_fixed<2>("+", {i64, i64, i64},
//       [](const Value* a) -> std::optional<Value> { ... }));
//
// Container primitives hold a handle to their own sort and a name given at registration; they
// are written as their own classes (set.cpp and the other container units).

#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pelloq/sort/sort.hpp"
#include "pelloq/util/fatal.hpp"

namespace pelloq::sort {

// A primitive with a fixed signature: its sorts are the argument sorts followed by the result
// sort. Subclasses supply apply.
class FixedSignaturePrimitive : public PrimitiveOp {
 public:
  FixedSignaturePrimitive(InternedSymbol name, std::vector<SortRef> sorts)
      : name_(name), sorts_(std::move(sorts)) {}

  [[nodiscard]] InternedSymbol name() const override { return name_; }
  [[nodiscard]] Signature type_constraints(const Span& span) const override;

  // Argument sorts, then the result sort.
  [[nodiscard]] const std::vector<SortRef>& sorts() const noexcept { return sorts_; }
  [[nodiscard]] std::size_t arity() const noexcept { return sorts_.size() - 1; }

 protected:
  void check_arity(std::size_t n) const {
    if (n != arity()) util::fatal("wrong number of arguments");
  }

 private:
  InternedSymbol name_;
  std::vector<SortRef> sorts_;
};

namespace detail {

// The fixed-signature primitive computing `Fn(const Value* args) -> std::optional<Value>`.
template <class Fn>
class FnPrimitive final : public FixedSignaturePrimitive {
 public:
  FnPrimitive(InternedSymbol name, std::vector<SortRef> sorts, Fn fn)
      : FixedSignaturePrimitive(name, std::move(sorts)), fn_(std::move(fn)) {}

  [[nodiscard]] std::optional<Value> apply(std::span<const Value> args, std::span<const SortRef>,
                                           const SortRef&, EGraph*) const override {
    check_arity(args.size());
    return fn_(args.data());
  }

 private:
  Fn fn_;
};

}  // namespace detail

// A fixed-signature primitive of N arguments named `name` over `sorts` (N argument sorts, then
// the result sort).
template <std::size_t N, class Fn>
[[nodiscard]] PrimitiveRef make_fixed(std::string_view name, std::array<SortRef, N + 1> sorts,
                                      Fn fn) {
  return std::make_shared<detail::FnPrimitive<Fn>>(InternedSymbol::intern(name),
                                                   std::vector<SortRef>(sorts.begin(), sorts.end()),
                                                   std::move(fn));
}

}  // namespace pelloq::sort
