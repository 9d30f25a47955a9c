// corvenna/integrate/risch: the Risch differential equation y′ + f·y = g over Q(x) and K(x).
//
// The base-field workhorse of the exponential case, the simple-radical integrator and the
// differential fields: one rational y with y′ + f·y = g, or absent when there is none within the
// degree bound. Method (Bronstein, Symbolic Integration I, §6.1–6.3, in a simplified form): the
// candidate denominator h = gcd(gd, gd′) comes from g's denominator alone, y = q/h turns the
// equation into a linear one for a polynomial q, whose coefficients up to a fixed degree bound are
// found by exact Gauss–Jordan elimination. Every candidate is checked against the whole equation
// before it is returned, so a present answer is always a solution; absent never raises.
//
//   auto y = solve_rational_rde({}, {Q(1)}, {Q(1)}, {Q(0), Q(0), Q(1)});   // y′ = 1/x²
//   // (num, den) = ([−1], [0, 1]): y = −1/x
//
// Answers are (num, den) pairs: den monic, coprime to num, zero as (empty, [1]). Inputs need not
// be trimmed or reduced and are never changed.
//
// The same file holds the Q[x] services of the radical branches: collectors of the radicals of a
// coefficient, and the coordinates of √p in Q(x)(√p + √q).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/risch/number_field.hpp"
#include "core/poly/qpoly.hpp"

namespace corvenna::integrate::risch {

using poly::QPoly;

// ---- Types --------------------------------------------------------------------------------------

// num/den with den monic and gcd(num, den) = 1.
using QRdeSolution = std::pair<QPoly, QPoly>;
using KRdeSolution = std::pair<KPoly, KPoly>;

// Largest linear system (rows × unknowns) an equation may pose: past it the degree bound asks for
// more exact elimination than any integrand here warrants (about 2048² cells, cubic time), and
// the answer is absent, as for any solution beyond the bound.
inline constexpr std::uint64_t kMaxRdeSystemCells = std::uint64_t{1} << 22;

// ---- Over Q(x) ----------------------------------------------------------------------------------

// y′ + (f_num/f_den)·y = g_num/g_den. Absent for a zero f_den (whatever g is), for a zero g_den
// with g_num ≠ 0, and when no solution lies within the bound. A constant f_den goes to
// solve_rational_rde_poly; g = 0 answers 0 at once.
[[nodiscard]] std::optional<QRdeSolution> solve_rational_rde(const QPoly& f_num,
                                                             const QPoly& f_den,
                                                             const QPoly& g_num,
                                                             const QPoly& g_den);

// y′ + f·y = g_num/g_den with f a polynomial (its own, larger bound in the degree of f).
[[nodiscard]] std::optional<QRdeSolution> solve_rational_rde_poly(const QPoly& f,
                                                                  const QPoly& g_num,
                                                                  const QPoly& g_den);

// Gauss–Jordan elimination over Q of matrix·x = rhs (rows of exactly ncols entries, one rhs entry
// per row): the solution with every unknown without a pivot set to 0, or absent when the system
// is inconsistent. Inconsistent shapes are a caller's bug and stop the operation.
[[nodiscard]] std::optional<std::vector<mpq_class>> solve_linear_system_q(
    std::vector<std::vector<mpq_class>> matrix, std::vector<mpq_class> rhs, std::size_t ncols);

}  // namespace corvenna::integrate::risch
