// corvenna/calculus: Taylor coefficients and truncated series.
//
// taylor_coefficients expands f around x = a: the coefficients of the powers of (x − a) from the
// valuation on. A quotient of integer polynomials in the shift t (x = a + t) is expanded exactly:
// its zero or pole at t = 0 becomes the valuation and only the regular quotient is differentiated.
// A composition of functions whose Taylor coefficients at the inner value are rational (exp,
// sin, cos, tan, sinh, cosh, atan, asin at 0; log and roots at 1; sums, products and integer
// powers) is expanded, when the caller passes no control, by truncated series arithmetic over Q.
// Everything else takes the general path: repeated differentiation in t, each derivative
// substituted at t = 0 and simplified.
//
//   auto c = taylor_coefficients(pool, f, x, pool.integer_i32(0), 4);   // c->coeffs, c->valuation
//   auto s = series(pool, f, x, pool.integer_i32(0), 4);                // c0·1 + c1·x + ... +
//   O(x^4)
//
// The shift symbol is "__xsp" (Real); when the input already holds a symbol of that name, a
// name the input does not hold is used instead ("__xsp_1", ...), so a user symbol is never taken
// for the shift.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/calculus/error.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::calculus {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

// The largest order a caller may ask for, checked before any work.
inline constexpr std::uint32_t kMaxTaylorOrder = 2000;

struct TaylorCoeffs {
  std::vector<ExprId> coeffs;  // simplified; coefficient k multiplies center^(valuation + k)
  std::int32_t valuation = 0;
  ExprId center;  // x when the point is the Integer 0, else Add(x, Mul(-1, a))
};

// Integer 1 for no id, the id itself for one, else one Mul of the ids (ExprPool::mul).
[[nodiscard]] ExprId mul_all_or_one(ExprPool& pool, std::span<const ExprId> ids);

// A commutative Symbol named `base` in `domain`, or "base_1", "base_2", ... when some input
// already holds a symbol of the name tried (any kind of node is searched).
[[nodiscard]] ExprId reserved_symbol(ExprPool& pool, std::string_view base, kernel::Domain domain,
                                     std::span<const ExprId> inputs);

// `order` coefficients (fewer on the exact path when the valuation is positive).
// InvalidOrder for order 0; Diff when a derivative of the general path fails.
[[nodiscard]] std::expected<TaylorCoeffs, SeriesError> taylor_coefficients(ExprPool& pool, ExprId f,
                                                                           ExprId x, ExprId a,
                                                                           std::uint32_t order);

// The Add (unsimplified, ids sorted) of coefficient·power terms, Integer-0 coefficients left out,
// and the remainder O(center^r): r = order for a valuation >= 0, valuation + order below.
[[nodiscard]] std::expected<ExprId, SeriesError> series(ExprPool& pool, ExprId f, ExprId x,
                                                        ExprId a, std::uint32_t order);

// ---- for the limit and series code of this module
// ------------------------------------------------

// How a caller steers one expansion: `stop_after(c)` true ends it after coefficient c (the
// limits need only the first non-zero one); `exhausted()` true ends it before the next
// derivative (a work budget).
struct TaylorControl {
  std::function<bool(ExprId)> stop_after;
  std::function<bool()> exhausted;
};

// One expansion with what it reached: on an early error or exhaustion the coefficients computed
// before it are kept.
struct TaylorRun {
  TaylorCoeffs result;
  std::optional<SeriesError> error;
  bool exhausted = false;
  bool not_a_value = false;  // a derivative had no value at t = 0 (a pole or a jump)
};
[[nodiscard]] TaylorRun taylor_run(ExprPool& pool, ExprId f, ExprId x, ExprId a,
                                   std::uint32_t order, const TaylorControl* control);

}  // namespace corvenna::calculus
