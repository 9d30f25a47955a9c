// corvenna/integrate/algebraic: whether the residue divisor of ∫ B·√P is a torsion class.
//
// Genus 0 is always torsion; on genus 1 the divisor is carried to the short Weierstrass model
// and summed in the group of rational points; from genus 2 on the Jacobian test decides.
//
//   find_order({1, 0, 0, 1}, {{3, 2, 1}, {0, 0, -1, 0, 1, true}});   // Torsion: (2, 3) has order 6
//
// Every search here is bounded; what cannot be decided within the bounds is Undecided or absent.
// The genus-one test is FIND-ORDER (J. H. Davenport, On the Integration of Algebraic Functions,
// LNCS 102, 1981) with Mazur's bound: a rational torsion point has order at most 12.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/algebraic/elliptic_curve.hpp"
#include "core/integrate/algebraic/residue_records.hpp"

namespace corvenna::integrate::algebraic {

// Bits of an integer abs_divisors factors; past it the divisor list is absent rather than the
// cost of factoring an arbitrary hundred-digit number.
inline constexpr std::uint64_t kMaxFactorBits = 128;
// Horner steps (candidates × degree) the rational-root search may spend: a pair of highly
// composite coefficients has millions of candidates, each costing one evaluation.
inline constexpr std::uint64_t kMaxRootSearchWork = std::uint64_t{1} << 22;

// Maps one place of the divisor to its point on the chosen model; O (absent) when it contributes
// nothing to the sum.
using PlacePointMap = std::function<CurvePoint(const ResidueDivisorEntry&)>;

// Torsion, NonTorsion or Undecided for the divisor Σ residueᵢ·(placeᵢ) on y² = P(x).
[[nodiscard]] TorsionVerdict find_order(const field::QPoly& p,
                                        std::span<const ResidueDivisorEntry> divisor);

// The genus of yⁿ = P(x); absent for n < 2, a constant or non-squarefree P, or when the formula
// does not give a whole genus.
[[nodiscard]] std::optional<std::uint64_t> superelliptic_genus(std::uint64_t n,
                                                               const field::QPoly& p);
// The first rational root ±d₀/dₙ over the divisors of the constant and leading coefficients;
// absent for a zero or constant P, when there is none, or past kMaxFactorBits or
// kMaxRootSearchWork.
[[nodiscard]] std::optional<mpq_class> qpoly_rational_root(const field::QPoly& p);
// A point (x, y), y > 0, on y² = P(x) with x = t/o, o in 1…4, t in −8…8; P of degree 4 only.
[[nodiscard]] std::optional<std::pair<mpq_class, mpq_class>> quartic_small_point(
    const field::QPoly& p);
// 1, |n|, 2, |n|/2, …; [1] for 0; absent when |n| has more than kMaxFactorBits bits.
[[nodiscard]] std::optional<std::vector<mpz_class>> abs_divisors(const mpz_class& n);

// The three ways of reaching the model: a cubic radicand, a quartic with the rational root α
// sent to infinity, a quartic through its rational point.
[[nodiscard]] PlacePointMap place_point_cubic(const EllipticModel& model);
[[nodiscard]] PlacePointMap place_point_via_root(const mpq_class& alpha,
                                                 const EllipticModel& model);
[[nodiscard]] PlacePointMap place_point_via_point(QuarticPointModel model);

}  // namespace corvenna::integrate::algebraic
