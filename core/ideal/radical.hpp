// corvenna/ideal: the radical of an ideal over Q.
//
//   auto r = radical({x*x, y*y}, MonomialOrder::Lex);  // <x, y>
//
// Zero-dimensional: square-free parts of univariate basis members are added in passes, and the
// square-free part of every variable's minimal polynomial in the quotient as well (Seidenberg: I
// plus those is radical), since a basis need hold a univariate member only for the last
// variable. Positive dimension: the intersection of the associated primes of the primary
// decomposition, and its Undecided error where that refuses.
#pragma once

#include <expected>
#include <vector>

#include "core/ideal/error.hpp"
#include "core/poly/groebner/basis.hpp"

namespace corvenna::ideal {

using poly::groebner::GroebnerBasis;

// EmptyGenerators, InconsistentVars; in positive dimension also the errors of
// primary_decomposition.
[[nodiscard]] std::expected<GroebnerBasis, IdealError> radical(
    std::vector<poly::groebner::GbPoly> generators, poly::groebner::MonomialOrder order);
// The radical of the ideal of a zero-dimensional reduced basis; never fails. In positive
// dimension it only reduces univariate members, which need not give the radical.
[[nodiscard]] GroebnerBasis radical_of_basis(const std::vector<poly::groebner::GbPoly>& polys,
                                             poly::groebner::MonomialOrder order);

}  // namespace corvenna::ideal
