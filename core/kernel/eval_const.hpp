// corvenna/kernel: constant evaluation and three-valued predicates.
//
// The double value of a number node, and a three-valued evaluation of predicates over numbers.
// It never guesses: whatever is not a number node is unknown (symbols are not looked up, sums and
// functions are not evaluated). Nested And/Or/Not evaluate without recursion, each distinct
// connective once per call.
//
//   const_to_f64(pool.rational_i32(1, 3), pool);              // 1.0 / 3.0
//   eval_const_predicate(pool.lt(one, two), pool);           // Truth::True
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {

class ExprPool;

// Three-valued truth; the numbers are the small-integer coding (0 false, 1 true, 2 unknown).
enum class Truth : std::uint8_t { False = 0, True = 1, Unknown = 2 };

// true -> False, false -> True; Unknown stays.
constexpr Truth truth_not(Truth t) noexcept {
  return t == Truth::Unknown ? t : (t == Truth::True ? Truth::False : Truth::True);
}

// The double value of a number node: an Integer truncated toward zero (beyond the double range an
// infinity of its sign); a Rational as its converted numerator divided by its converted
// denominator; a Float rounded to nearest. Nothing for every other kind.
[[nodiscard]] std::optional<double> const_to_f64(ExprId id, const ExprPool& pool);

// Decides a predicate of `kind` over `args`. Relations compare the const_to_f64 of the first two
// arguments exactly (IEEE: NaN makes all but Ne false), unknown when either has no value; And/Or
// short-circuit on the first argument that is not true/false; Not swaps true and false; arguments
// of And/Or/Not that are not Predicate nodes are unknown. Missing arguments (a hand-built node with
// too few) make the answer unknown.
[[nodiscard]] Truth eval_predicate(PredicateKind kind, std::span<const ExprId> args,
                                   const ExprPool& pool);

// eval_predicate of the node's kind and arguments for a Predicate node; unknown otherwise.
[[nodiscard]] Truth eval_const_predicate(ExprId id, const ExprPool& pool);

}  // namespace corvenna::kernel
