// corvenna/ideal: primary decomposition over Q.
//
//   auto comps = primary_decomposition({x*y}, MonomialOrder::Lex);  // <y>, then <x>
//
// A recursion on reduced bases. Every split is I = (I : h^inf) ∩ (I + <h^s>), s the least power
// with I : h^s = I : h^inf (which makes the equality hold), or I = ∩ (I + <f_i^m_i>) for the
// coprime factors of a univariate member or minimal polynomial, tried in this order: h a
// variable; the factors of a basis member in the first variable alone (Lex); for a
// zero-dimensional ideal the factors of each variable's minimal polynomial in the quotient and
// then of a linear form that separates the points of V(I); in positive dimension h an
// irreducible factor of a basis member, those common to more members first. A leaf is primary when
// proved so: zero-dimensional by a separating form whose minimal polynomial is a power of one
// factor; positive-dimensional by reduction to dimension zero over Q(U), U a maximal
// independent set (the ideal saturated by its leading coefficients, the basis over Q(U) of
// shape form, its last member a power of one irreducible). What that leaves is decided over
// Q(U) itself: an ideal not saturated by the product h of those leading coefficients splits as
// (I : h^inf) ∩ (I + <h^s>); a saturated one splits along the coprime factors of a minimal
// polynomial over Q(U) (of a variable or of a linear form), each piece contracted back, and is
// primary when its radical over Q(U) is a field; the shape test after linear changes of the
// variables comes last, for what that leaves. A leaf that is not proved gives Undecided.
// Components with equal primes are intersected, and a component that contains the intersection
// of the others is dropped. Generators that are all zero give the one component <0>.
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

// EmptyGenerators, InconsistentVars, RecursionDepth, FactorizationFailed, Undecided.
[[nodiscard]] std::expected<std::vector<PrimaryComponent>, IdealError> primary_decomposition(
    std::vector<poly::groebner::GbPoly> generators, poly::groebner::MonomialOrder order);

// One level of the recursion, exposed for the depth limit's test.
[[nodiscard]] std::expected<std::vector<poly::groebner::GroebnerBasis>, IdealError> decompose(
    poly::groebner::GroebnerBasis basis, poly::groebner::MonomialOrder order, std::size_t depth);

}  // namespace corvenna::ideal
