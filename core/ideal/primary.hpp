// corvenna/ideal: primary decomposition over Q.
//
//   auto comps = primary_decomposition({x*y}, MonomialOrder::Lex);  // <y>, then <x>
//
// A recursion on reduced bases with, in this order: the split I = (I : x^inf) ∩ (I + <x>) along
// each variable; the split along the factors of a basis member in the first variable alone
// (Lex); and, for a zero-dimensional ideal, the split along the factors of each variable's
// minimal polynomial in the quotient and then of a linear form that separates the points of
// V(I). A zero-dimensional ideal none of these splits is primary. In positive dimension an ideal
// the first two rules leave whole is taken as primary, which it need not be: <x^2 - y^2> stays
// one component although it is <x - y> ∩ <x + y>. Equal components are kept once, and each gets
// its associated prime by radical_of_basis. Generators that are all zero give the one component
// <0>.
#pragma once

#include <cstddef>
#include <expected>
#include <vector>

#include "core/ideal/error.hpp"
#include "core/poly/groebner/basis.hpp"

namespace corvenna::ideal {

struct PrimaryComponent {
  poly::groebner::GroebnerBasis primary;
  poly::groebner::GroebnerBasis associated_prime;
};

// Recursion deeper than this gives RecursionDepth.
inline constexpr std::size_t kMaxDecompositionDepth = 48;

// EmptyGenerators, InconsistentVars, RecursionDepth, FactorizationFailed.
[[nodiscard]] std::expected<std::vector<PrimaryComponent>, IdealError> primary_decomposition(
    std::vector<poly::groebner::GbPoly> generators, poly::groebner::MonomialOrder order);

// One level of the recursion, exposed for the depth limit's test.
[[nodiscard]] std::expected<std::vector<poly::groebner::GroebnerBasis>, IdealError> decompose(
    poly::groebner::GroebnerBasis basis, poly::groebner::MonomialOrder order, std::size_t depth);

}  // namespace corvenna::ideal
