// corvenna/poly/puiseux: the Puiseux expansions of a rational plane curve f(x, y) = 0 above a
// centre x0 that is rational or a root α of an irreducible rational polynomial, with exact
// coefficients in number fields.
//
//   // y² − x above x0 = √2: y = β + …, β² = √2, over a field of degree 4
//   auto r = puiseux_expansions_at({{1, 0, -1}, {0, 2, 1}}, {-2, 0, 1}, 3);
//
// Only α among the roots of the centre polynomial, and one root of each irreducible factor, are
// followed: the other branches are their conjugates. Nothing fails: roots whose field cannot be
// built are left out and counted in `skipped_roots`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <gmpxx.h>

#include "core/poly/puiseux/nf_newton.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

// y = Σ c_e·(x − x0)^e.
struct PuiseuxExpansion {
  std::vector<mpq_class> centre_poly;   // as the caller passed it; [1] for a rational centre
  NfTerms terms;                        // non-zero, ascending by exponent
  std::uint64_t field_degree = 1;       // [field of the coefficients : Q]
  std::uint64_t ramification = 1;       // lcm of the exponents' denominators; 0 past 64 bits
  std::optional<mpq_class> truncation;  // absent when exact, else the order h: exponents < h
};

struct PuiseuxBranch {
  PuiseuxExpansion expansion;
  std::vector<mpq_class> field_poly;  // the field of the coefficients over Q; [1] for Q
};

struct PuiseuxExpansions {
  std::vector<PuiseuxBranch> branches;  // the roots in K (0 first), then the adjoined factors
  std::uint64_t skipped_roots = 0;      // roots whose branches are missing, at every level
};

struct CentreFieldExpansions {
  std::vector<PuiseuxExpansion> expansions;
  std::uint64_t skipped_roots = 0;  // roots outside the centre's field
};

// Drops zero coefficients and, unless exact, exponents ≥ order; sorts stably by exponent.
[[nodiscard]] PuiseuxExpansion puiseux_expansion_new(std::span<const mpq_class> centre_poly,
                                                     std::uint64_t field_degree, NfTerms terms,
                                                     bool exact, const mpq_class& order);

// The branches above the root of centre_poly (x0 = 0 for a constant or empty one), cut at order.
[[nodiscard]] PuiseuxExpansions puiseux_expansions_at(std::span<const BivariateTerm> curve,
                                                      std::span<const mpq_class> centre_poly,
                                                      std::uint32_t order);

// The same with every coefficient kept in Q or in K = Q(x0): no field is built.
[[nodiscard]] CentreFieldExpansions puiseux_expansions_in_centre_field(
    std::span<const BivariateTerm> curve, std::span<const mpq_class> centre_poly,
    std::uint32_t order);

}  // namespace corvenna::poly::puiseux
