// corvenna/integrate/algebraic: whether a residue divisor on y² = P(x), genus ≥ 2, is torsion in
// the Jacobian.
//
// The divisor is reduced modulo up to four good primes below 200; the orders found there allow
// at most one torsion order N, and N·D is then tested over Q. NonTorsion is claimed only from
// contradicting orders, N ≥ 2⁶⁴, or N·D not principal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "core/integrate/algebraic/jacobian_modp.hpp"
#include "core/integrate/algebraic/residue_records.hpp"

namespace corvenna::integrate::algebraic {

// Verdict and order; the order means something only with Torsion (then 1 ≤ order < 2³²).
using TorsionAnswer = std::pair<TorsionVerdict, std::uint32_t>;

// Bits of a coefficient of a multiple of the divisor during the exact check over Q. The heights
// of the multiples of a torsion class stay bounded, those of any other class grow as k², so past
// this the check gives up (Undecided) instead of building gigabyte rationals.
inline constexpr std::uint64_t kMaxVerifyBits = std::uint64_t{1} << 16;

// Genus past which the test answers Undecided at once: its order searches share a fixed budget of
// Cantor steps whose cost grows as g², so beyond this no prime's search could finish.
inline constexpr std::uint64_t kMaxJacobianGenus = 64;

// n must be 2; places are rational places with rational coefficients, algebraic places carry
// integer coefficients. Inputs are only read.
[[nodiscard]] TorsionAnswer jacobian_torsion_entry(std::uint64_t n, const field::QPoly& p,
                                                   std::span<const ResidueDivisorEntry> places,
                                                   std::span<const AlgebraicPlace> algebraic);
// The core test on y² = f(x), f of odd degree ≥ 5.
[[nodiscard]] TorsionAnswer jacobian_torsion_test(const field::QPoly& f,
                                                  std::span<const WeightedPoint> points,
                                                  std::span<const AlgebraicPlace> algebraic);
// The only order a torsion class can have, given its orders modulo the recorded primes (pairs
// (p, order)); NonTorsion when they contradict each other or it reaches 2⁶⁴, Undecided from 2³².
[[nodiscard]] std::variant<std::uint64_t, TorsionAnswer> torsion_order_candidate(
    std::span<const std::pair<std::uint64_t, std::uint64_t>> recorded);
// R(X) = X^d·P(r + 1/X) of degree d − 1 (r a simple root) and the points (1/(x − r),
// y/(x − r)^(d/2)); absent when r is not a simple root or a point lies over r.
[[nodiscard]] std::optional<std::pair<field::QPoly, std::vector<WeightedPoint>>>
move_root_to_infinity(const field::QPoly& p, const mpq_class& r,
                      std::span<const WeightedPoint> points);

}  // namespace corvenna::integrate::algebraic
