// The derivatives of the built-in primitives (builtins.cpp puts them into the records).
//
// Each builder appends the factors of one partial derivative ∂f/∂argᵢ to `out`, built with the
// pool's constructors, unsimplified; `args` holds exactly the arguments the rule reads.
// atan2_differential builds atan2's derivative whole from the derivatives of both arguments.
#pragma once

#include <span>

#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::primitive::detail {

using kernel::ExprId;
using kernel::ExprPool;
using kernel::IdVec;

using Args = std::span<const ExprId>;

#define CORVENNA_PARTIAL(fn) void fn(Args args, IdVec& out, ExprPool& pool);

CORVENNA_PARTIAL(sin_partial)
CORVENNA_PARTIAL(cos_partial)
CORVENNA_PARTIAL(exp_partial)
CORVENNA_PARTIAL(log_partial)
CORVENNA_PARTIAL(sqrt_partial)
CORVENNA_PARTIAL(tan_partial)
CORVENNA_PARTIAL(sinh_partial)
CORVENNA_PARTIAL(cosh_partial)
CORVENNA_PARTIAL(tanh_partial)
CORVENNA_PARTIAL(asin_partial)
CORVENNA_PARTIAL(acos_partial)
CORVENNA_PARTIAL(atan_partial)
CORVENNA_PARTIAL(erf_partial)
CORVENNA_PARTIAL(erfc_partial)
CORVENNA_PARTIAL(heaviside_partial)
CORVENNA_PARTIAL(elliptic_k_partial)
CORVENNA_PARTIAL(elliptic_e_partial)  // E(m) by m
CORVENNA_PARTIAL(elliptic_e2_by_phi)  // E(φ|m)
CORVENNA_PARTIAL(elliptic_e2_by_m)
CORVENNA_PARTIAL(elliptic_f_by_phi)  // F(φ|m)
CORVENNA_PARTIAL(elliptic_f_by_m)
CORVENNA_PARTIAL(elliptic_pi_by_phi)  // Π(n; φ|m)

#undef CORVENNA_PARTIAL

// d atan2(y, x) = (x dy − y dx) / (x² + y²), from d = {dy, dx}.
ExprId atan2_differential(Args args, std::span<const ExprId> d, ExprPool& pool);

}  // namespace corvenna::primitive::detail
