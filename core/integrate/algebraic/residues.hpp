// corvenna/integrate/algebraic: residues of an integrand Σ bᵢ(x)·yⁱ on the curve yⁿ = P(x).
//
// The logarithmic part of an algebraic integral is governed by the residues of the integrand's
// differential. The places over rational x whose branches have rational coefficients, and those at
// infinity, are read from rational Puiseux expansions and listed as ResidueDivisorEntry; on
// y² = P the poles over the roots of an irreducible factor q of the denominator, with irrational
// y, are grouped into one ResidueComponent per q.
//
//   // (0, 1/(x² − 2)) on y² = x³ + 1: one component {x² − 2, 0, x/4, 2}
//   auto cs = residue_components(2, {1, 0, 0, 1}, {RatFn{}, RatFn::make({1}, {-2, 0, 1})});
//
// A proof that no logarithmic part exists must see every place where the differential can have a
// residue, so `total_residue_sum` answers absent when some such place is in no list: the torsion
// tests may read the lists only after it answered 0.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/algebraic/residue_records.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::integrate::algebraic {

// ---- Places over rational x ---------------------------------------------------------------------

// The distinct rational roots of p: 0 first when x divides p, then the others ascending. Empty for
// the zero polynomial and for non-zero constants.
[[nodiscard]] std::vector<mpq_class> qpoly_rational_roots_all(const field::QPoly& p);

// The places with non-zero residue over the rational roots of P and of the integrand's
// denominators, whose branches have rational coefficients; ascending x, then branch index.
// Empty for n ≤ 1.
[[nodiscard]] std::vector<ResidueDivisorEntry> finite_rational_residue_entries(
    std::uint64_t n, const field::QPoly& P, const AlgIntegrand& integrand);

// ---- Places at infinity -------------------------------------------------------------------------

// The rational branches at u = 0 of G(u, v) = Σ pᵢ·u^(d−i)·vⁿ − u^d (u = 1/x, v = 1/y, d = deg P)
// to x-exponent `order`. Empty for a zero P or when the expansion refuses the curve.
[[nodiscard]] std::vector<poly::puiseux::RationalPuiseuxExpansion> branches_at_infinity(
    std::uint64_t n, const field::QPoly& P, std::uint32_t order);

// The places at infinity with non-zero residue (x = y = 0, at_infinity set).
[[nodiscard]] std::vector<ResidueDivisorEntry> infinite_residue_entries(
    std::uint64_t n, const field::QPoly& P, const AlgIntegrand& integrand);

// ---- Joined lists -------------------------------------------------------------------------------

// The finite entries followed by those at infinity.
[[nodiscard]] std::vector<ResidueDivisorEntry> residue_divisor_entries(
    std::uint64_t n, const field::QPoly& P, const AlgIntegrand& integrand);

[[nodiscard]] std::vector<PlaceResidue> finite_place_residues(std::uint64_t n,
                                                              const field::QPoly& P,
                                                              const AlgIntegrand& integrand);
[[nodiscard]] std::vector<PlaceResidue> infinite_place_residues(std::uint64_t n,
                                                                const field::QPoly& P,
                                                                const AlgIntegrand& integrand);
[[nodiscard]] std::vector<PlaceResidue> place_residues(std::uint64_t n, const field::QPoly& P,
                                                       const AlgIntegrand& integrand);

// Σ residues; 0 for an empty list.
[[nodiscard]] mpq_class place_residue_sum(const std::vector<PlaceResidue>& places);

// ---- Irrational poles on y² = P -----------------------------------------------------------------

// One component per monic irreducible factor q of the common denominator (x included) that is
// prime to P and whose places are not both rational. Empty unless n = 2 and every pole is simple.
[[nodiscard]] std::vector<ResidueComponent> residue_components(std::uint64_t n,
                                                               const field::QPoly& P,
                                                               const AlgIntegrand& integrand);

// The sum of the residues at every place the entries and components list. Absent when the
// differential may have a residue at a place that no entry or component covers (an irrational
// place over a pole, a pole of higher order off the rational places, an irrational place at
// infinity, a series the expansions could not give): a divisor missing places proves nothing.
// Absent or non-zero means the residue divisor is incomplete.
[[nodiscard]] std::optional<mpq_class> total_residue_sum(std::uint64_t n, const field::QPoly& P,
                                                         const AlgIntegrand& integrand);

}  // namespace corvenna::integrate::algebraic
