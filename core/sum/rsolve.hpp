// corvenna/sum: rsolve, linear recurrences with constant rational coefficients and a polynomial
// right-hand side in one sequence function.
//
//   // f(n+1) − 2·f(n) − n = 0 with f(0) = 1
//   auto r = rsolve(pool, eq, n, "f", InitialValues{{0, one}});   // 3·2^n − n − 1
//
// Five stages: the equation is read into a normal form (rsolve_normal_form), a non-zero
// right-hand side of order 1 or 2 gets a polynomial particular solution (rsolve_particular), the
// characteristic polynomial's roots give the homogeneous solution in the constants C0, C1, ...
// (rsolve_order2_roots, rsolve_characteristic_roots), and given initial values fix the constants.
// Irrational roots occur only for order 2 (square roots of the discriminant); complex roots are
// refused. Every failure is an RsolveError.
#pragma once

#include <absl/container/btree_map.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/linear.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"
#include "core/sum/error.hpp"

namespace corvenna::sum {

using kernel::ExprId;
using kernel::ExprPool;

// ---- types ----------------------------------------------------------------------------------

// Σ coeffs[i]·f(n + max_shift − i) = rhs(n), coeffs[0] = 1; the order is coeffs.size() − 1.
// rhs is empty for a homogeneous recurrence.
struct RecurrenceNormalForm {
  std::vector<mpq_class> coeffs;
  std::int64_t max_shift = 0;
  field::QPoly rhs;
};

// A rational root of a characteristic polynomial with its multiplicity.
struct CharacteristicRoot {
  mpq_class value;
  std::uint64_t multiplicity = 0;
  bool operator==(const CharacteristicRoot&) const = default;
};

// Initial values by index, ascending.
using InitialValues = absl::btree_map<std::int64_t, ExprId>;

// The highest order (spread of shifts) a normal form holds; past it the reading is refused.
// Factoring the characteristic polynomial takes about 0.5 s at this order and 10 s at 4096.
inline constexpr std::uint64_t kMaxRecurrenceOrder = 1024;

// ---- the solver -----------------------------------------------------------------------------

// The general solution in C0, C1, ... (Real symbols of the pool), or with `initials` the
// solution taking them. The answer is simplified once; callers may simplify again.
[[nodiscard]] std::expected<ExprId, RsolveError> rsolve(ExprPool& pool, ExprId equation, ExprId n,
                                                        std::string_view seq_name,
                                                        const std::optional<InitialValues>& initials);

// ---- normal form ----------------------------------------------------------------------------

// The simplified equation read as a sum of rational multiples of seq_name(n + j), j an integer,
// and terms free of the sequence (moved to the right-hand side, which must be a polynomial in n
// over Q). Shifts outside the signed 64-bit range and an order past
// kMaxRecurrenceOrder are refused with Other.
[[nodiscard]] std::expected<RecurrenceNormalForm, RsolveError> rsolve_normal_form(
    ExprPool& pool, ExprId equation, ExprId n, std::string_view seq_name);

// (a, c) with index = a·var + c, read from the simplified index; nothing for any other shape.
[[nodiscard]] std::optional<std::pair<mpq_class, mpq_class>> rsolve_affine_index(ExprPool& pool,
                                                                                 ExprId index,
                                                                                 ExprId var);
// Whether e applies a function named `name`, looking through Add, Mul, Pow and Func only.
[[nodiscard]] bool rsolve_mentions(const ExprPool& pool, ExprId e, std::string_view name);

// ---- characteristic roots -------------------------------------------------------------------

// The two roots (−p ± √D)/2 of an order-2 list as simplified expressions (equal ids for a double
// root). Unsupported: "expected order-2 characteristic", "degenerate characteristic", "complex
// roots".
[[nodiscard]] std::expected<std::pair<ExprId, ExprId>, RsolveError> rsolve_order2_roots(
    ExprPool& pool, std::span<const mpq_class> coeffs);

// The rational roots of the characteristic polynomial from its factorisation over Z: 0 first
// when it is a root, then the others ascending, at most 64 of them. What remains must be constant,
// linear, or a quadratic with rational roots (appended, the larger first when the leading
// coefficient is positive); otherwise Unsupported ("complex characteristic roots", "order-3+ with
// irreducible quadratic characteristic tail", "characteristic leftover degree {}").
[[nodiscard]] std::expected<std::vector<CharacteristicRoot>, RsolveError>
rsolve_characteristic_roots(std::span<const mpq_class> coeffs);

// ---- particular solutions -------------------------------------------------------------------

// A polynomial P with Σ c[i]·P(n − i) = rhs(n − s) for order 1 or 2, by undetermined
// coefficients. Unsupported: "particular solution (order 1) failed" / "(order 2) failed".
[[nodiscard]] std::expected<ExprId, RsolveError> rsolve_particular(ExprPool& pool,
                                                                   const RecurrenceNormalForm& nf,
                                                                   ExprId n);
// (x − c)^k by the binomial theorem; k = 0 gives 1.
[[nodiscard]] field::QPoly rsolve_shift_power(std::uint64_t k, const mpz_class& c);

}  // namespace corvenna::sum
