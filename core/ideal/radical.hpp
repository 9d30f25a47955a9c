// corvenna/ideal: the radical of an ideal over Q.
//
//   auto r = radical({x*x, y*y}, MonomialOrder::Lex);  // <x, y>
//
// Square-free parts of univariate basis members are added in passes. For a zero-dimensional
// ideal the square-free part of every variable's minimal polynomial in the quotient is added as
// well (Seidenberg: I plus those is radical), since a basis need hold a univariate member only
// for the last variable. In positive dimension only the univariate members reduce: an ideal
// without one in some variable gets no reduction in it.
#pragma once

#include <expected>
#include <vector>

#include "core/ideal/error.hpp"
#include "core/poly/groebner/basis.hpp"

namespace corvenna::ideal {

using poly::groebner::GroebnerBasis;

// EmptyGenerators, InconsistentVars.
[[nodiscard]] std::expected<GroebnerBasis, IdealError> radical(
    std::vector<poly::groebner::GbPoly> generators, poly::groebner::MonomialOrder order);
// The radical of the ideal of a reduced basis; never fails.
[[nodiscard]] GroebnerBasis radical_of_basis(const std::vector<poly::groebner::GbPoly>& polys,
                                             poly::groebner::MonomialOrder order);

}  // namespace corvenna::ideal
