// corvenna/ideal: arithmetic in the quotient ring of a zero-dimensional ideal, shared by the
// radical and the primary decomposition.
//
//   auto m = minimal_polynomial(basis, order, x);  // ascending rational coefficients, monic
#pragma once

#include <gmpxx.h>

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/flint/poly.hpp"
#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::ideal {

using poly::groebner::GbPoly;
using poly::groebner::MonomialOrder;

// The minimal polynomial of a in Q[x]/I, I given by its reduced basis in `order`: the monic
// polynomial of least degree with m(a) in I, ascending coefficients. Absent when I is not
// zero-dimensional or its staircase passes the FGLM degree limit.
[[nodiscard]] std::optional<std::vector<mpq_class>> minimal_polynomial(
    std::span<const GbPoly> basis, MonomialOrder order, const GbPoly& a);
// The number of standard monomials of a zero-dimensional basis; absent as above.
[[nodiscard]] std::optional<std::size_t> quotient_dimension(std::span<const GbPoly> basis,
                                                            MonomialOrder order);

// The primitive integer polynomial proportional to c_0 ... c_m (ascending); absent when all are 0.
[[nodiscard]] std::optional<flint::FlintPoly> integer_model(
    std::span<const mpq_class> coefficients);

// f(a) for f with ascending integer coefficients, in a's ring (Horner).
[[nodiscard]] GbPoly compose(const flint::FlintPoly& f, const GbPoly& a);

// The irreducible factors of an integer polynomial over the integers with their multiplicities, in
// FLINT's order; the content is dropped.
[[nodiscard]] std::vector<std::pair<flint::FlintPoly, std::uint32_t>> factor_over_z(
    const flint::FlintPoly& f);

// The square-free part f / gcd(f, f').
[[nodiscard]] flint::FlintPoly squarefree(const flint::FlintPoly& f);

}  // namespace corvenna::ideal
