// corvenna/integrate/algebraic: Trager's criterion for the logarithmic part on y² = P(x).
//
// The residues of the integrand are written as rational coordinates on a Q-basis of a number
// field holding them all; the logarithmic part can be elementary only if, for every independent
// coordinate, the divisor with that coordinate as multiplicity is torsion. The two criterion
// routines build the places and coordinates (poles over a quadratic factor, or over rational x
// with irrational y); trager_log_part runs the torsion test per coordinate (B. M. Trager,
// Integration of Algebraic Functions, PhD thesis, MIT, 1984).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/algebraic/jacobian_torsion.hpp"
#include "core/integrate/algebraic/residue_records.hpp"

namespace corvenna::integrate::algebraic {

using CoordinateRow = std::vector<mpq_class>;

// (Torsion, lcm of the orders) when every pivot coordinate's divisor is torsion, else the first
// other verdict; Undecided when the lcm passes 32 bits or the rows do not match the places.
[[nodiscard]] TorsionAnswer trager_log_part(std::uint64_t n, const field::QPoly& p,
                                            std::span<const ResidueDivisorEntry> entries,
                                            std::span<const CoordinateRow> entry_rows,
                                            std::span<const AlgebraicPlace> places,
                                            std::span<const CoordinateRow> place_rows,
                                            std::uint64_t d);

// lcm(a, b) of two torsion orders, 0 absorbing; absent past 32 bits.
[[nodiscard]] std::optional<std::uint32_t> order_lcm(std::uint32_t a, std::uint32_t b);

// The records of coordinate a, multiplicities scaled by lambda: rows[i][a]·lambda as the
// residue (rational places) or as the integer coefficient (algebraic places).
[[nodiscard]] std::vector<ResidueDivisorEntry> component_places(
    std::span<const ResidueDivisorEntry> places, std::span<const CoordinateRow> rows, std::size_t a,
    const mpq_class& lambda);
[[nodiscard]] std::vector<AlgebraicPlace> component_algebraic_places(
    std::span<const AlgebraicPlace> places, std::span<const CoordinateRow> rows, std::size_t a,
    const mpq_class& lambda);

// Poles with irrational residues over the two roots of one quadratic factor; OutOfScope unless
// there is exactly one component, of degree 2.
[[nodiscard]] TorsionVerdict trager_criterion_quadratic_poles(
    const field::QPoly& p, const AlgIntegrand& integrand,
    std::span<const ResidueComponent> components);
// Poles over rational x0 with P(x0) not a rational square; OutOfScope unless every component is
// linear with P(x0)/kernel a rational square.
[[nodiscard]] TorsionVerdict trager_criterion_rational_poles(
    const field::QPoly& p, const AlgIntegrand& integrand,
    std::span<const ResidueComponent> components);

// Arithmetic in Q[t]/(m).
[[nodiscard]] field::QPoly residue_field_mul(const field::QPoly& m, const field::QPoly& a,
                                             const field::QPoly& b);
[[nodiscard]] field::QPoly residue_field_sub(const field::QPoly& a, const field::QPoly& b);
// (c₀ + c₁·g) mod m; further coefficients of c are ignored.
[[nodiscard]] field::QPoly residue_field_eval_linear(const field::QPoly& m, const field::QPoly& c,
                                                     const field::QPoly& g);
// (c₀ + c₁·h, c₁): c₀ + c₁·x0 rewritten in s where x0 = h + s.
[[nodiscard]] field::QPoly shift_linear_coefficients(const mpq_class& h, const field::QPoly& c);
[[nodiscard]] field::QPoly qpoly_add_rational(const mpq_class& r, const field::QPoly& p);
// d squarefree with q = d·r², sign of q; absent for 0 or when |num·den| passes kMaxFactorBits.
[[nodiscard]] std::optional<mpz_class> rational_squarefree_kernel(const mpq_class& q);

}  // namespace corvenna::integrate::algebraic
