// corvenna/integrate/algebraic: the integral basis of a general plane curve by van Hoeij's method
// (M. van Hoeij, "An algorithm for computing an integral basis in an algebraic function field",
// J. Symbolic Comput. 18 (1994)).
//
// b_0 = 1; each b_d starts as y·b_{d−1} and, at every singular point (a rational repeated root a
// of the discriminant, or an irreducible repeated factor p of degree ≥ 2), is replaced by
// (b_d + Σ c_i·b_i)/(x − a) resp. /p as long as truncated Puiseux series show a combination that
// keeps the quotient integral at every branch above the point. The unknowns come from one rational
// linear system per attempt. A pure power y^n + q_0 goes to the closed form of integral_basis.
//
//   auto B = van_hoeij_integral_basis({{0, 0, 0, -1}, {}, {1}});   // y² = x³: 1, y/x
//
// Bounded work: at most max(#places, 1)·(deg D + 2) + 4 accepted improvements per element.
#pragma once

#include <optional>
#include <vector>

#include "core/integrate/algebraic/integral_basis.hpp"

namespace corvenna::integrate::algebraic {

// q as q_0, q_1, … in powers of y (zero polynomials above the leading one allowed), separable in
// y. Absent for degree 0 in y and when an element of the result fails the final integrality test
// (for n ≥ 2, whenever y itself is not integral). A non-separable q stops in AlgField::make.
[[nodiscard]] std::optional<IntegralBasis> van_hoeij_integral_basis(
    const std::vector<field::QPoly>& q);

}  // namespace corvenna::integrate::algebraic
