// corvenna/integrate/algebraic: Hermite reduction on curves, f = g′ + h with h's finite poles
// simple.
//
// On y^n = P(x) the closed-form basis w_i = y^i/d_i is triangular and the derivative diagonal in
// it (w_i′ = e_i·w_i, e_i = (i/n)·P′/P − d_i′/d_i), so each coordinate is reduced by the classical
// rational Hermite step, one congruence modulo a squarefree factor V of its denominator at a time
// (Trager, "Integration of algebraic functions", thesis 1984, ch. 5). On a general separable
// curve F the van Hoeij basis is not diagonal for d/dx: coordinates come from linear algebra over
// Q(x), and where V meets the discriminant the congruence becomes a linear system over Q.
//
//   // y/x² on y² = x + 1: g = −y/x, h = y/(2x(x + 1))
//   auto r = hermite_reduce_on_curve(2, {1, 1}, {RatFn{}, RatFn::make({1}, {0, 0, 1})});
//
// Every answer is verified (g′ + h recomputed and compared with f) before it is returned; a
// failed step, a failed check or a remainder that keeps a repeated factor is an absent answer.
// Poles at infinity are not reduced: they stay in h.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/integrate/algebraic/integral_basis.hpp"
#include "core/integrate/algebraic/residue_records.hpp"
#include "core/integrate/risch/alg_field.hpp"

namespace corvenna::integrate::algebraic {

// ---- types --------------------------------------------------------------------------------------

// f = g′ + h; on y^n = P both hold exactly n coefficients.
struct CurveHermiteReduction {
  risch::AlgElem g;
  risch::AlgElem h;
};

// ---- radical curves -----------------------------------------------------------------------------

// f (coefficients of y⁰, y¹, …; shorter than n means zeros) on y^n = P. Absent when n < 2, when
// P has no integral basis, when an inverse modulo a factor is missing, when a coordinate of h
// keeps a repeated denominator factor, or when g′ + h ≠ f (a coefficient at index n or beyond is
// never reduced, so such an f fails the check).
[[nodiscard]] std::optional<CurveHermiteReduction> hermite_reduce_on_curve(std::uint64_t n,
                                                                           const field::QPoly& p,
                                                                           const AlgIntegrand& f);

// A modulo B by long division; A itself when B is zero.
[[nodiscard]] field::QPoly hermite_qpoly_rem(const field::QPoly& a, const field::QPoly& b);

// a_i/d_{c+i} for each i, normalised. An index c + i past d is a caller's bug and stops the
// operation; the basis denominators are never zero.
[[nodiscard]] std::vector<field::RatFn> divide_by_basis_denominators(
    std::span<const field::RatFn> a, std::span<const field::QPoly> d, std::size_t c);

// ---- general curves -----------------------------------------------------------------------------

// f on the curve F (coefficients in powers of y), with the van Hoeij basis. Absent when deg_y F
// < 2, when there is no basis, when coordinates cannot be computed at a step's start or at the
// end, when step A's inverse is missing, when the final h has a repeated denominator factor
// outside the discriminant, and when g′ + h ≠ f.
[[nodiscard]] std::optional<CurveHermiteReduction> hermite_reduce_on_curve_vh(
    const std::vector<field::QPoly>& F, const risch::AlgElem& f);

// The coordinates c_0 … c_{n−1} of t in B (Σ c_i·w_i = t) by Gauss–Jordan over Q(x). Absent when
// the basis matrix is singular. B must hold at least n elements.
[[nodiscard]] std::optional<std::vector<field::RatFn>> basis_coords(const IntegralBasis& b,
                                                                    std::uint64_t n,
                                                                    const risch::AlgElem& t);

// Σ_{i<n} c_i·w_i in L; c holds at least n coordinates.
[[nodiscard]] risch::AlgElem basis_element_from_coords(const IntegralBasis& b,
                                                       std::span<const field::RatFn> c,
                                                       const risch::AlgField& l, std::uint64_t n);

// The sum of the degrees of the denominators of t's coordinates in B; 0 without coordinates.
[[nodiscard]] std::uint64_t basis_denominator_degree(const IntegralBasis& b, std::uint64_t n,
                                                     const risch::AlgElem& t);

}  // namespace corvenna::integrate::algebraic
