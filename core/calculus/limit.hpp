// corvenna/calculus: limits of one variable, the Gruntz algorithm at +∞, and the structural
// tests and rewrites they rest on.
//
//   auto l = limit(pool, sin_x_over_x, x, pool.integer_i32(0), std::nullopt);   // 1
//   auto r = limit(pool, log_x, x, zero, LimitDirection::Plus);                 // (-1)·∞
//
// +∞ is the pool's "∞" symbol (Positive; a Real "∞" is accepted too), −∞ the product (−1)·∞.
//
// Soundness: a value is accepted only where it is one. Direct substitution is taken when the
// substituted expression divides by no zero and each of its functions is defined and continuous
// there (log(0), sign(0), floor(1), 0^(-1/2) are not); a Taylor coefficient that is no value
// makes the Taylor strategy decline; a sign that cannot be settled (structurally, by ball
// evaluation of a constant, or from symbol domains) ends in NotComputable rather than a guess.
//
// Work: one top-level call memoises its sub-limits and carries a work budget (limit steps and
// pool growth); a spent budget gives DepthExceeded. The Gruntz recursion is bounded by a
// thread-local nesting counter (8 active calls).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include <gmpxx.h>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::ExprId;
using kernel::ExprPool;

// Absent means two-sided; as one byte 0 two-sided, 1 Plus, 2 Minus.
enum class LimitDirection : std::uint8_t { Plus = 1, Minus = 2 };
using Direction = std::optional<LimitDirection>;

// ---- utilities ----------------------------------------------------------------------------------

enum class Sign : std::int8_t { Negative = -1, Positive = 1 };

[[nodiscard]] bool depends_on_var(const ExprPool& pool, ExprId e, ExprId var);
[[nodiscard]] bool simplifies_to_one(ExprPool& pool, ExprId e);
// Folded (fold_special_values) to the number 0.
[[nodiscard]] bool simplifies_to_zero(ExprPool& pool, ExprId e);
// +∞ as the kernel decides it (ExprPool::is_pos_infinity: the pool's node or a Real "∞"); −∞ is
// the Mul of exactly the Integer −1 and such a node, in either order.
[[nodiscard]] inline bool is_pos_infinity(const ExprPool& pool, ExprId e) {
  return pool.is_pos_infinity(e);
}
[[nodiscard]] bool is_neg_infinity(const ExprPool& pool, ExprId e);
[[nodiscard]] ExprId negative_infinity(ExprPool& pool);
// The structural sign: numbers, products of known signs, even Integer powers.
[[nodiscard]] std::optional<Sign> known_sign(const ExprPool& pool, ExprId e);
[[nodiscard]] bool is_positive_form(const ExprPool& pool, ExprId e);
[[nodiscard]] bool has_zero_division(ExprPool& pool, ExprId e);
// (numerator, denominator) from the factors; no simplification.
[[nodiscard]] std::pair<ExprId, ExprId> fraction_parts(ExprPool& pool, ExprId e);
[[nodiscard]] ExprId value_at_point(ExprPool& pool, ExprId e, ExprId var, ExprId p);
[[nodiscard]] ExprId divide_simplified(ExprPool& pool, ExprId a, ExprId b);
// The elementary functions at 0 to their values (sin(0), sqrt(0), erf(0) to 0; cos(0), exp(0)
// to 1), Γ at small positive integers, 1^y to 1, 0^q to 0 for q > 0; simplified.
[[nodiscard]] ExprId fold_special_values(ExprPool& pool, ExprId e);
// (b^m)^n to b^(m·n) for Integer m and n; no simplification.
[[nodiscard]] ExprId merge_integer_powers(ExprPool& pool, ExprId e);
// The reduced quotient of t^k·N by t^k·D for the first k in 0..40 that makes both integer
// polynomials in t; e unchanged when none does.
[[nodiscard]] ExprId clear_reciprocal_powers(ExprPool& pool, ExprId e, ExprId t);

// The sign of e when it can be settled: known_sign, else a ball enclosure of a constant that
// excludes 0, else from the domains of the symbols (Positive symbols, products, even powers).
[[nodiscard]] std::optional<Sign> settled_sign(ExprPool& pool, ExprId e);
// Whether e (taken as a value, after substitution) divides by no zero and applies each of its
// functions where it is defined and continuous. A constant divisor or argument at a pole counts
// as 0 unless its value is decided non-zero (exactly, or by a ball that excludes 0).
[[nodiscard]] bool is_sound_value(ExprPool& pool, ExprId e);
// The sign (−1, 0, +1) of a constant once folded: exact for a number, else by a ball that
// excludes 0; nothing when undecided.
[[nodiscard]] std::optional<int> decided_sign(ExprPool& pool, ExprId e);

// ---- limits -------------------------------------------------------------------------------------

// The limit of expr as the Symbol var tends to point, simplified and folded.
[[nodiscard]] std::expected<ExprId, LimitError> limit(ExprPool& pool, ExprId expr, ExprId var,
                                                      ExprId point, Direction dir);
// The recursive evaluator at a given depth (depth > 48 fails with DepthExceeded).
[[nodiscard]] std::expected<ExprId, LimitError> limit_rec(ExprPool& pool, ExprId expr, ExprId var,
                                                          ExprId point, Direction dir,
                                                          std::uint32_t depth);

// ---- the Gruntz algorithm -----------------------------------------------------------------------

// The limit at +∞, or nothing when the algorithm does not apply.
[[nodiscard]] std::expected<std::optional<ExprId>, LimitError> gruntz_limit(ExprPool& pool,
                                                                            ExprId f, ExprId var);
// The number of active gruntz_limit calls on this thread; a call at 8 does not apply.
[[nodiscard]] std::uint32_t& gruntz_nesting();

// (exp node, argument) of each exp(g) whose g tends to ±∞, depth first; an error when the limit
// of some g is not decided (the set is then not known).
struct MrvCandidate {
  ExprId node;
  ExprId arg;
};
[[nodiscard]] std::expected<void, LimitError> mrv_candidates(ExprPool& pool, ExprId f, ExprId var,
                                                             std::vector<MrvCandidate>& out);
// (c, e) with e = c·ω^e structurally, or nothing.
[[nodiscard]] std::optional<std::pair<ExprId, mpq_class>> leading_monomial(ExprPool& pool, ExprId e,
                                                                           ExprId omega);

}  // namespace corvenna::calculus
