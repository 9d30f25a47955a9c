// corvenna/integrate/algebraic: expression queries and quadratic towers for the algebraic
// integrator.
//
// Two groups of tools the genus-zero worker asks for before it commits to a method:
//   - read-only queries of pool expressions (small integers, zero constants, freedom of the
//     variable, degrees, integer coefficients of a radicand); every failure is an absent answer;
//   - exact arithmetic in Q ⊂ K = Q[t]/(m) ⊂ L = K[y]/(y² − D): a primitive element of L, and for
//     K = Q(θ), θ² = c, the four automorphisms of a normal quartic L or the degree-8 normal
//     closure.
//
//   auto q = alg_tower_reduce({mpq_class(-2), 0, 1}, {mpq_class(2), 1});   // L = Q(√(2 + √2))
//   q->images.size();                                                     // 4
//
// An element of K is a QPoly of degree below deg m.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/linear.hpp"
#include "core/kernel/pool.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

using kernel::ExprId;
using kernel::ExprPool;

// ---- Expression queries -------------------------------------------------------------------------

// The value of an Integer node fitting a signed 64-bit integer; nothing for any other node.
[[nodiscard]] std::optional<std::int64_t> expr_as_small_int(ExprId e, const ExprPool& pool);
// The Integer 0 or a Rational equal to 0 (a Float zero and unsimplified 1 − 1 are not).
[[nodiscard]] bool is_zero_constant(ExprId e, const ExprPool& pool);
// False when `var` is reached through Add, Mul, Pow and Func arguments (or is e itself); other
// node kinds are leaves, so a Piecewise mentioning x counts as free of x.
[[nodiscard]] bool is_free_of_var(ExprId e, ExprId var, const ExprPool& pool);
// The degree in `var` read off the tree, without looking for cancellation (an upper bound for
// sums). Only powers of `var` itself with exponents 0 … 2³² − 1 are read: (x + 1)² has none.
// Both are one query walk, not a conversion: they build no polynomial and enter function
// arguments and exponents, which the conversion walk never visits.
[[nodiscard]] std::optional<std::uint32_t> expr_degree_in_var(ExprId e, ExprId var,
                                                              const ExprPool& pool);
// Integer coefficients c₀, c₁, … of a polynomial in `var`; nothing when it is not one (empty for
// the zero polynomial).
[[nodiscard]] std::optional<std::vector<mpz_class>> expr_to_integer_coeffs(ExprId e, ExprId var,
                                                                           const ExprPool& pool);
// The Integer nodes (a, b, c) of a·x² + b·x + c with a ≠ 0; terms above x² are not looked at
// (the caller has already established degree 2).
[[nodiscard]] std::optional<std::array<ExprId, 3>> quadratic_radicand_coeffs(ExprId e, ExprId var,
                                                                             ExprPool& pool);
// The Integer nodes (a, b) of a·x + b with a ≠ 0; terms above x are not looked at.
[[nodiscard]] std::optional<std::pair<ExprId, ExprId>> linear_radicand_coeffs(ExprId e, ExprId var,
                                                                              ExprPool& pool);

// ---- Tower types --------------------------------------------------------------------------------

// γ = y + o·t, its minimal polynomial μ over Q (monic, degree 2n) and t, y as polynomials in γ.
struct TowerPrimitiveElement {
  field::QPoly minpoly;
  field::QPoly t_in_gamma;
  field::QPoly y_in_gamma;
};

// A normal quartic L: μ of degree 4 and the images of γ under identity, τ (y ↦ −y), σ (θ ↦ −θ)
// and σ∘τ, in that order.
struct TowerGaloisQuartic {
  field::QPoly minpoly;
  field::QPoly theta_in_gamma;
  field::QPoly y_in_gamma;
  std::array<field::QPoly, 4> images;
};

// The normal closure L(√N), N the norm of D, of degree 8, with θ, √D and √D̄ in its generator.
struct TowerSplittingOctic {
  field::QPoly minpoly;
  field::QPoly theta_in_gamma;
  field::QPoly y_in_gamma;
  field::QPoly ybar_in_gamma;
};

// ---- Arithmetic in K ----------------------------------------------------------------------------

[[nodiscard]] field::QPoly alg_tower_square(const field::QPoly& m, const field::QPoly& a);
// P(e) modulo m by Horner's rule.
[[nodiscard]] field::QPoly alg_tower_eval_poly(const field::QPoly& p, const field::QPoly& e,
                                               const field::QPoly& m);
// d₀ + s·d₁·θ(γ), not reduced.
[[nodiscard]] field::QPoly quadratic_element_in_gamma(const mpq_class& d0,
                                                      const field::QPoly& theta_in_gamma,
                                                      const mpq_class& d1, int sign);
// (s, u) with (s + u·θ)² = b + a·θ where θ² = c; nothing when b + a·θ is no square in Q(θ).
// c = 0 answers nothing: Q[θ]/(θ²) is not a field and its square roots are not unique.
[[nodiscard]] std::optional<std::pair<mpq_class, mpq_class>> quadratic_field_sqrt(
    const mpq_class& b, const mpq_class& a, const mpq_class& c);

// ---- Linear algebra -----------------------------------------------------------------------------

// The unique x with Σ xᵢ·columns[i] = rhs (k columns of k entries); nothing when singular.
[[nodiscard]] std::optional<std::vector<mpq_class>> solve_rational_system(
    const field::QRows& columns, const std::vector<mpq_class>& rhs);

// ---- Constructions ------------------------------------------------------------------------------

// γ = y + o·t for the first o in 0 … 8 whose powers span L; nothing when deg m < 2 or none does.
[[nodiscard]] std::optional<TowerPrimitiveElement> tower_primitive_element(const field::QPoly& m,
                                                                           const field::QPoly& d);
// For m = t² − c: nothing unless L is a normal quartic whose automorphisms are found.
[[nodiscard]] std::optional<TowerGaloisQuartic> alg_tower_reduce(const field::QPoly& m,
                                                                 const field::QPoly& d);
// For m = t² − c: the degree-8 closure L(√N); nothing when it is not of degree 8.
[[nodiscard]] std::optional<TowerSplittingOctic> alg_tower_reduce_fallback(const field::QPoly& m,
                                                                           const field::QPoly& d);

}  // namespace corvenna::integrate::algebraic
