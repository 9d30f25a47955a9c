// corvenna/poly/groebner: Buchberger's algorithm with sugar, and the critical-pair routines.
//
//   std::vector<GbPoly> g = buchberger({x*y - 1, y*y - 1}, MonomialOrder::Lex);  // [y^2-1, x-y]
//
// Pairs are pruned by the coprime criterion and the Gebauer-Moeller chain and B criteria
// (Gebauer and Moeller, "On an installation of Buchberger's algorithm", 1988) and taken by
// sugar (Giovini et al., "One sugar cube, please", 1991), ties going to the smallest lcm. The
// result is reduced and monic: the inputs first, then the remainders in the order found, each
// interreduced; not sorted.
//
// The completion is first run modulo a prime (modular.hpp) with the same pair handling; over Q
// the pairs that reduced to zero there are passed over, and the result is then checked to be a
// basis that holds the inputs, the plain completion running instead when it is not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/poly/groebner/gbpoly.hpp"

namespace corvenna::poly::groebner {

struct PairCandidate {
  Exponents lcm;
  std::size_t index = 0;
  std::uint32_t sugar_offset = 0;
};

struct CriticalPair {
  Exponents lcm;
  std::size_t i = 0, j = 0;
  std::uint32_t sugar = 0;
};

// The candidate of the older element i against the new element with leading monomial lm_j;
// absent for a zero element i, empty vectors, or coprime leading monomials.
[[nodiscard]] std::optional<PairCandidate> critical_pair_candidate(
    std::span<const GbPoly> basis, MonomialOrder order, const Exponents& lm_j,
    std::span<const std::uint32_t> sugars, std::size_t i);
// False when another candidate's lcm properly divides c's.
[[nodiscard]] bool pair_lcm_is_minimal(std::span<const PairCandidate> candidates,
                                       const PairCandidate& c);
// The leading monomial under GrevLex whatever the caller's order; absent for zero.
[[nodiscard]] std::optional<Exponents> grevlex_leading_monomial(const GbPoly& p);

struct BuchbergerStats {
  std::uint64_t pairs = 0;            // S-polynomials formed
  std::uint64_t zero_reductions = 0;  // of them, those that reduced to zero
};

[[nodiscard]] std::vector<GbPoly> buchberger(std::vector<GbPoly> polys, MonomialOrder order,
                                             BuchbergerStats* stats = nullptr);

// The work a bounded completion may do: S-polynomials formed, terms held by the basis, and bits
// of the largest coefficient (numerator plus denominator).
struct BuchbergerBudget {
  std::uint64_t max_pairs = 200'000;
  std::uint64_t max_terms = 50'000;
  std::uint64_t max_coeff_bits = 1u << 14;
};

// buchberger, absent once the work passes the budget (checked after every S-polynomial).
[[nodiscard]] std::optional<std::vector<GbPoly>> buchberger_within(
    std::vector<GbPoly> polys, MonomialOrder order, const BuchbergerBudget& budget,
    BuchbergerStats* stats = nullptr);
// One pass of interreduction; survivors monic, in their order.
[[nodiscard]] std::vector<GbPoly> reduce_basis(std::vector<GbPoly> list, MonomialOrder order);

}  // namespace corvenna::poly::groebner
