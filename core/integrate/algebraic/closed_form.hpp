// corvenna/integrate/algebraic: exact expressions for the doubles that the elliptic outputs compute
// (prefactors, parameters, fitted coefficients). The simplest recognised form wins: an integer, a
// small rational, a rational multiple of √s or of n^(±1/4), a rational plus a multiple of √s, a sum
// of two multiples of square roots. A double that is none of these has no exact form here: its
// binary value is only an approximation, and an answer built on it would not be exact.
#pragma once

#include <cstdint>
#include <optional>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// The recognised form of b; absent when nothing is recognised, and for infinities and NaN.
[[nodiscard]] std::optional<ExprId> f64_to_closed_form(double b, ExprPool& pool);

// p/q reduced: an Integer when the denominator reduces to 1. q = 0 stops with "division by zero".
[[nodiscard]] ExprId rational_from_i64_pair(std::int64_t p, std::int64_t q, ExprPool& pool);

// e for p/q = 1, −e as Mul[−1, e] for p/q = −1/1, else Mul[p/q, e].
[[nodiscard]] ExprId scaled_term(std::int64_t p, std::int64_t q, ExprId e, ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
