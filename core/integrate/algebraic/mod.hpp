// corvenna/integrate/algebraic: the door of the algebraic integrator. The driver hands it
// integrands that hold a square root or a rational power of something in the variable.
//
// integrate_algebraic tries, in order: the rational parametrisation of a Möbius radicand, the
// simple-radical Risch integrator, algebraic_risch, and the Euler substitution (the last only when
// algebraic_risch answers NotImplemented). algebraic_risch handles A(x) + B(x)·√P(x) with exactly
// one square-root generator: the genus-one logarithmic part and the two elliptic outputs first,
// otherwise the rule table for A and integrate_weighted_sqrt for B·√P.
//
//   auto r = integrate_algebraic(x * sqrt(2x + 1), x, pool);
//   // r->value: the simplified (−P/6 + P²/10)·√P, last step "algebraic_risch"
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "core/integrate/strategy/error.hpp"
#include "core/integrate/strategy/strategy.hpp"
#include "core/kernel/derivation.hpp"
#include "core/kernel/expr.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Shape tests of the driver ------------------------------------------------------------------

// The driver's radical tests, read off risch::classify_integrand (any_radical, cbrt_radical).
[[nodiscard]] bool expr_has_radical(ExprId expr, const ExprPool& pool);
[[nodiscard]] bool expr_has_cbrt_radical(ExprId expr, ExprId var, const ExprPool& pool);

// ---- Entry points -------------------------------------------------------------------------------

// An antiderivative of expr in var (a Symbol) with its steps, or the error that ends the search.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> integrate_algebraic(
    ExprId expr, ExprId var, ExprPool& pool, const Driver& driver = default_driver());

// ∫ A + B·√P for the one square-root generator of expr. NotImplemented when there is not exactly
// one generator or the integrand does not split over it; the errors of the rule table and of
// integrate_weighted_sqrt unchanged.
[[nodiscard]] std::expected<kernel::DerivedResult, IntegrationError> algebraic_risch(
    ExprId expr, ExprId var, ExprPool& pool, const Driver& driver = default_driver());

// ---- Generator and decomposition ----------------------------------------------------------------

// Appends the radical nodes of expr, each distinct node once: Pows with a Rational exponent (bases
// not searched) and one-argument "sqrt"s (argument not searched), met through Add and Mul children,
// the bases of other Pows and the arguments of other Funcs.
void collect_radical_nodes(ExprId expr, const ExprPool& pool, std::vector<ExprId>& out);

// a + b·√P, both unsimplified pool nodes.
struct SqrtPair {
  ExprId a;
  ExprId b;
  friend bool operator==(const SqrtPair&, const SqrtPair&) = default;
};

// expr as a + b·G where G is the generator with radicand P; nothing when G sits inside a
// function application or a power that is not an integer power.
// This reader keeps its own walk rather than being a domain of the conversion walk
// (core/poly/conversion_walk.hpp): it enters function arguments and exponents, and reads the
// powers of G it meets there (interning P^k) before the function or exponent refuses. A domain
// would refuse at the function, intern fewer nodes on those paths, and so change the ids of every
// node interned after it.
[[nodiscard]] std::optional<SqrtPair> decompose_over_sqrt(ExprId expr, ExprId generator,
                                                          ExprId radicand, ExprPool& pool);

[[nodiscard]] SqrtPair sqrt_pair_one(ExprPool& pool);
// (a + b√P)ⁿ by squaring; a negative n inverts first. Nothing for |n| past kMaxDenseDegree.
[[nodiscard]] std::optional<SqrtPair> sqrt_pair_pow(const SqrtPair& u, std::int64_t n, ExprId P,
                                                    ExprPool& pool);

}  // namespace corvenna::integrate::algebraic
