// corvenna/integrate/risch: elements of a radical extension K[y]/(yⁿ − b) of K = Q(x)(t), read
// from expressions, and integer powers of elements and of TExpr.
//
// The context is RadicalExtField (the RadicalRing of radical_ext.hpp under the name the radical
// strategies use): the tower datum and the modulus yⁿ − b. An element is a RadElem, the TExpr
// coefficients of 1, y, y², … reduced modulo yⁿ − b and trimmed. Each routine whose arithmetic
// depends on the kind of t exists once per kind, with _exp / _log names.
//
//   auto F = radical_ext_field(RatFn::from_i64(1), b, 2);        // y² = b over t = exp(x)
//   auto g = radext_from_expr_exp(e, 2, b_id, *F, x, t, pool);   // b^(3/2) -> b·y
//
// Everything that the conversion does not cover, and every power that would pass the dense limits
// of core/base/limits.hpp (a huge exponent or degree), is an absent answer.
#pragma once

#include <cstdint>
#include <optional>

#include "core/integrate/risch/radical_ext.hpp"
#include "core/integrate/risch/ratfn.hpp"
#include "core/integrate/risch/tower_field.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::risch {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Types --------------------------------------------------------------------------------------

// {datum, modulus yⁿ − b as n + 1 coefficients}.
using RadicalExtField = RadicalRing;

// ---- Construction -------------------------------------------------------------------------------

// The field of yⁿ = b over the datum d; absent for n < 1 or n past kMaxDenseDegree.
[[nodiscard]] std::optional<RadicalExtField> radical_ext_field(const field::RatFn& d,
                                                               const TExpr& b, std::uint64_t n);
// The element y, [0, 1].
[[nodiscard]] RadElem radext_y();

// ---- Powers -------------------------------------------------------------------------------------

// v^k in the field; k < 0 through the inverse modulo yⁿ − b. Absent when v is not invertible
// (zero included) for k < 0, or past the dense limits.
[[nodiscard]] std::optional<RadElem> radext_pow_exp(const RadicalExtField& field, const RadElem& v,
                                                    std::int64_t k);
[[nodiscard]] std::optional<RadElem> radext_pow_log(const RadicalExtField& field, const RadElem& v,
                                                    std::int64_t k);
// base^k; base^0 is 1 (also for zero). Absent for a zero base with k < 0, or past the dense
// limits.
[[nodiscard]] std::optional<TExpr> texpr_pow(const TExpr& base, std::int64_t k);

// ---- Expressions to elements --------------------------------------------------------------------

// expr as an element of the field of (n, b): what texpr_from_expr reads, plus sums, products and
// Integer powers of elements, b^(p/q) with q | n as y^(p·n/q), sqrt(b) for even n and cbrt(b) for
// 3 | n. b is the radicand's id and t the generator node. Absent for any other shape.
template <TowerKind K>
[[nodiscard]] std::optional<RadElem> radext_from_expr(ExprId expr, std::uint64_t n, ExprId b,
                                                      const RadicalExtField& field, ExprId x,
                                                      ExprId t, const ExprPool& pool);
[[nodiscard]] std::optional<RadElem> radext_from_expr_exp(ExprId expr, std::uint64_t n, ExprId b,
                                                          const RadicalExtField& field, ExprId x,
                                                          ExprId t, const ExprPool& pool);

}  // namespace corvenna::integrate::risch
