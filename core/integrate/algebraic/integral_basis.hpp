// corvenna/integrate/algebraic: integral bases of plane curves and the tools they share.
//
// The integrators on a curve F(x, y) = 0 work in L = Q(x)[y]/(F). An element is integral over
// Q[x] when its characteristic polynomial has polynomial coefficients; an integral basis
// w_0 … w_{n−1} is a Q[x]-basis of the integral elements, so that Hermite reduction can remove
// poles one factor at a time. For a pure radical y^n = P(x) the basis is closed-form:
// w_j = y^j/d_j with d_j = Π z_i^⌊i·j/n⌋ over the squarefree decomposition P = Π z_i^i.
//
//   auto W = integral_basis_compute(3, {0, 0, -1, 1});   // y³ = x²(x − 1): 1, y, y²/x
//
// Everything is exact and a pure function of its arguments. Absence is an answer (no basis), never
// an error. A defining polynomial that is not separable stops the operation in AlgField::make.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <gmpxx.h>

#include "core/integrate/risch/alg_field.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::algebraic {

// ---- types --------------------------------------------------------------------------------------

// w_0 … w_{n−1}, each an element Σ c_i·y^i of L. From `integral_basis_compute` the basis is
// triangular (w_j = y^j/d_j with exactly j + 1 coefficients, d_j monic); other producers may give
// shorter elements, which consumers pad with zeros.
using IntegralBasis = std::vector<risch::AlgElem>;

// z_1, z_2, …, z_k (entry i − 1 holds z_i) with P = z_1·z_2²·…·z_k^k: squarefree, pairwise
// coprime, z_1 carrying the leading coefficient and every other entry monic. An entry may be
// constant (no factor of that multiplicity); the last has degree ≥ 1. Empty for zero and constants.
using SquarefreeDecomposition = std::vector<field::QPoly>;

// ---- operations ---------------------------------------------------------------------------------

// The basis of y^n = P(x), P non-zero. Absent when n < 2, when n passes 1024 (the basis alone
// would hold n(n + 1)/2 coefficients) and when an element fails the integrality test, which for a
// non-zero P does not happen.
[[nodiscard]] std::optional<IntegralBasis> integral_basis_compute(std::uint64_t n,
                                                                  const field::QPoly& p);

// Whether α is integral over Q[x] in the field of F (coefficients q_0, q_1, … in powers of y):
// the elementary symmetric functions of its conjugates, from power-sum traces by Newton's
// identities, are all polynomials. True for a field of degree 0.
[[nodiscard]] bool alg_element_is_integral(const std::vector<field::QPoly>& F,
                                           const risch::AlgElem& alpha);
// The same in a field already built (the hot loop of the van Hoeij basis builds it once).
[[nodiscard]] bool alg_element_is_integral(const risch::AlgField& L, const risch::AlgElem& alpha);

// The numerator of det(Tr(y^(i+j))), 0 ≤ i, j < n, trimmed; 0 when the determinant vanishes.
[[nodiscard]] field::QPoly power_basis_discriminant(const std::vector<field::QPoly>& F);

// Yun's squarefree decomposition (see the type above).
[[nodiscard]] SquarefreeDecomposition qpoly_squarefree_decomposition(const field::QPoly& p);

// The distinct rational roots of gcd(D, D′): 0 first when present, then in rational-root trial
// order. Empty when D has degree below 2 or is squarefree.
[[nodiscard]] std::vector<mpq_class> repeated_rational_roots(const field::QPoly& d);

}  // namespace corvenna::integrate::algebraic
