// corvenna/integrate: the integration driver and the shape tests every integration module shares;
// the outcome of one strategy and the error type come with it from core/integrate/strategy.
//
//   auto r = integrate::integrate(e, x, pool);   // r->value: the simplified antiderivative
//
// The driver routes by the shape of the integrand: radicals go to the algebraic integrator unless
// a tower claims them, exponential, logarithmic and radical towers go to the tower integrator, and
// the rest takes the elementary path (the logarithmic-derivative rule, two proofs of
// non-elementarity, then the rule table with its rational and substitution fallbacks).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate {

// ---- the driver --------------------------------------------------------------------------------

// An antiderivative of `integrand` in var (a Symbol), simplified, with the steps that found it.
// Nested calls (strategies integrate smaller integrands through here) are bounded: past
// kMaxIntegrateNesting active calls on this thread the answer is NotImplemented.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate(
    kernel::ExprId integrand, kernel::ExprId var, kernel::ExprPool& pool);

inline constexpr std::uint32_t kMaxIntegrateNesting = 32;
// The number of active integrate calls on this thread.
[[nodiscard]] std::uint32_t& integrate_nesting();

// ---- routing tests -----------------------------------------------------------------------------

// A radical over a tower: degree n ≥ 2 and radicand b.
struct TowerRadical {
  std::uint64_t n;
  kernel::ExprId radicand;
  friend bool operator==(const TowerRadical&, const TowerRadical&) = default;
};

// Whether the tower integrator owns f: the exponential or logarithmic Risch shape, or exactly one
// radical over a tower.
[[nodiscard]] bool needs_tower_integration(kernel::ExprId f, kernel::ExprId x,
                                           const kernel::ExprPool& pool);
// The one distinct radical over a tower in expr (risch::single_radical_over_tower); none when it
// has none or several.
[[nodiscard]] std::optional<TowerRadical> single_radical_over_tower(kernel::ExprId expr,
                                                                    kernel::ExprId x,
                                                                    const kernel::ExprPool& pool);
// "1/log(A) is the logarithmic integral li, ..." for f = log(A)^k, k < 0, A linear in x.
[[nodiscard]] std::optional<std::string> logarithmic_integral_check(kernel::ExprId f,
                                                                    kernel::ExprId x,
                                                                    kernel::ExprPool& pool);

// ---- shared shape helpers ----------------------------------------------------------------------

// The free-of walk's verdicts by id for one top-level test; the caller creates it empty.
using FreeOfMemo = absl::flat_hash_map<kernel::ExprId, char>;

// Whether x does not occur in e (looking into Add, Mul, Func arguments and Pow base and exponent;
// other kinds count as free). A product with a literal zero factor is free: 0·x + 1 is a constant.
[[nodiscard]] bool integrand_is_free_of(kernel::ExprId e, kernel::ExprId x,
                                        const kernel::ExprPool& pool, FreeOfMemo& memo);
// The same with a fresh memo.
[[nodiscard]] bool integrand_is_free_of(kernel::ExprId e, kernel::ExprId x,
                                        const kernel::ExprPool& pool);
// x, constants, sums and products of polynomials, and their powers by integers 0 ≤ k < 2^63.
[[nodiscard]] bool is_polynomial_in(kernel::ExprId e, kernel::ExprId x,
                                    const kernel::ExprPool& pool);
// (a, b), both free of x, with e = a·x + b read structurally (x, a·x, a·x + b); none for anything
// else, a constant included.
[[nodiscard]] std::optional<std::pair<kernel::ExprId, kernel::ExprId>> linear_form_in(
    kernel::ExprId e, kernel::ExprId x, kernel::ExprPool& pool);

}  // namespace corvenna::integrate
