// corvenna/ideal: ideal arithmetic on reduced bases shared by the primary decomposition and the
// radical: sums, intersections, saturations, comparison, maximal independent sets of variables,
// and the factorisation of a polynomial over Q.
//
//   auto k = intersect(a, b, order);       // reduced basis of <a> ∩ <b>
//   auto s = saturate(a, h, order);        // reduced basis of <a> : h^inf
//
// Intersections and saturations eliminate a tag variable under Lex (an elimination order for
// it) and hand the result back reduced in the caller's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::ideal {

using poly::groebner::GbPoly;
using poly::groebner::MonomialOrder;
using Polys = std::vector<GbPoly>;

// The polynomials without their exact repeats, each kept where it first occurs. A repeated
// generator leaves the ideal as it is, but the completion would pair it with every other copy.
[[nodiscard]] Polys without_repeats(Polys polys);

// The reduced basis of the ideal the polynomials generate.
[[nodiscard]] Polys basis(Polys polys, MonomialOrder order);
// True when the basis holds a non-zero constant.
[[nodiscard]] bool is_unit_ideal(const Polys& basis);
// Every polynomial of a lies in the ideal of the reduced basis b.
[[nodiscard]] bool contained(const Polys& a, const Polys& b, MonomialOrder order);
// Equal ideals, both given by reduced bases in `order`.
[[nodiscard]] bool same_ideal(const Polys& a, const Polys& b, MonomialOrder order);

// <a> + <f>.
[[nodiscard]] Polys sum_with(const Polys& a, const GbPoly& f, MonomialOrder order);
// <a> ∩ <b>; a and b over the same n > 0 variables.
[[nodiscard]] Polys intersect(const Polys& a, const Polys& b, MonomialOrder order);
// <a> : h^inf.
[[nodiscard]] Polys saturate(const Polys& a, const GbPoly& h, MonomialOrder order);

// A largest set of variables (ascending positions) no leading monomial of the basis lives on:
// its size is the dimension of the ideal. Absent for more than 20 variables.
[[nodiscard]] std::optional<std::vector<std::size_t>> maximal_independent_set(
    const Polys& basis, MonomialOrder order, std::size_t n);

// The irreducible factors over Q of a non-zero polynomial, each primitive with integer
// coefficients, with multiplicities; constants dropped. Absent when FLINT gives up.
[[nodiscard]] std::optional<std::vector<std::pair<GbPoly, std::uint32_t>>> factor_over_q(
    const GbPoly& f);

// p with its variables moved: variable i of p becomes variable perm[i].
[[nodiscard]] GbPoly permute_variables(const GbPoly& p, const std::vector<std::size_t>& perm);

}  // namespace corvenna::ideal
