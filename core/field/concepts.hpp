// corvenna/field: what a coefficient field supplies to the code written once over any field.
//
// A field type F names its element type F::Elem and carries whatever the operations need (a
// modulus, a minimal polynomial); the generic routines take it by reference and are instantiated
// per field, with no run-time dispatch. inv answers nothing for 0, and for a non-unit when F is
// only a ring in disguise (a reducible modulus): callers treat that as "no answer".
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>

namespace corvenna::field {

template <class F>
concept CoeffField = requires(const F& f, const typename F::Elem& a, std::int64_t n) {
  { f.eq(a, a) } -> std::same_as<bool>;
  { f.add(a, a) } -> std::same_as<typename F::Elem>;
  { f.inv(a) } -> std::same_as<std::optional<typename F::Elem>>;
  { f.mul(a, a) } -> std::same_as<typename F::Elem>;
  { f.neg(a) } -> std::same_as<typename F::Elem>;
  { f.one() } -> std::same_as<typename F::Elem>;
  { f.sub(a, a) } -> std::same_as<typename F::Elem>;
  { f.zero() } -> std::same_as<typename F::Elem>;
  { f.is_zero(a) } -> std::same_as<bool>;
  { f.from_i64(n) } -> std::same_as<typename F::Elem>;
};

}  // namespace corvenna::field
