// corvenna/poly/puiseux: roots and irreducible factors of polynomials over a number field
// K = Q(α), and the field K(β) written as Q(γ) when a factor's root β must be adjoined.
//
//   auto ext = number_field_adjoin_root({{-2, 0, 1}}, {{-3}, {}, {1}});   // Q(√2)(√3)
//   // ext->field_poly = [1, 0, -10, 0, 1], γ = √2 + √3
//
// Nothing here reports an error: what cannot be resolved comes back absent, as an unfactored
// factor or as a count of skipped roots, and the Puiseux callers count those roots as lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/field/kpoly.hpp"

namespace corvenna::poly::puiseux {

// ---- Roots and factors
// ---------------------------------------------------------------------------

struct KRootsAndFactors {
  std::vector<field::NfElem> roots;                             // distinct roots in K
  std::vector<std::pair<field::KPoly, std::uint64_t>> factors;  // monic, degree ≥ 2 each
};

// The distinct roots of p in K and its other irreducible factors over K, by shifting until the
// norm is squarefree. A repeated factor counts once: p is replaced by its squarefree part first,
// so (y − 1)² gives the root 1, just as y³ gives the root 0 once. A polynomial no shift resolves
// comes back as one factor.
[[nodiscard]] KRootsAndFactors kpoly_roots_and_factors(const field::NumberField& K,
                                                       const field::KPoly& p);

// The remainder of a by b ≠ 0 over Q, trimmed.
[[nodiscard]] std::vector<mpq_class> puiseux_qpoly_rem(const std::vector<mpq_class>& a,
                                                       const std::vector<mpq_class>& b);

struct FieldRoots {
  std::vector<field::NfElem> roots;
  std::uint64_t skipped_roots = 0;  // roots outside K, counted by their factor's degree
};

// The roots of q that lie in K (0 first when y divides q); the others are only counted.
[[nodiscard]] FieldRoots kpoly_roots_in_field(const field::NumberField& K, const field::KPoly& q);

// ---- Adjoining a root ---------------------------------------------------------------------------

struct FieldExtension {
  std::vector<mpq_class> field_poly;  // minimal polynomial of γ over Q, monic, ascending
  field::NfElem alpha_image;          // α as a polynomial in γ
  field::NfElem root;                 // the adjoined root β as a polynomial in γ
};

// Degree of the largest field built: [L:Q] = n·d ≤ 16 keeps the linear algebra small.
inline constexpr std::size_t kMaxExtensionDegree = 16;

// L = K(β), g(β) = 0, as Q(γ) with γ = α + k·β for the first k in 1 … 8 that generates it.
// g is taken as irreducible over K (not tested). Absent when g has no invertible leading
// coefficient or degree below 2, K has degree 0, [L:Q] > 16, or no k works.
[[nodiscard]] std::optional<FieldExtension> number_field_adjoin_root(const field::NumberField& K,
                                                                     const field::KPoly& g);

// The unique x with Σ x_i·columns[i] = rhs (N columns of N rationals); absent when singular.
[[nodiscard]] std::optional<std::vector<mpq_class>> solve_column_system_q(
    std::span<const std::vector<mpq_class>> columns, std::span<const mpq_class> rhs, std::size_t N);

// The basis α^i·y^j (i < n, j < d) of K[y]/(g), coordinate index n·j + i.
struct KQuotientContext {
  std::size_t N;  // n·d
  std::size_t d;
  const field::NumberField* K;
  std::size_t n;
};

// Coordinates of p in K[y]/(g); coefficients past y^(d−1) are ignored.
[[nodiscard]] std::vector<mpq_class> kquotient_coordinates(const KQuotientContext& ctx,
                                                           const field::KPoly& p);

// p mod g, trimmed; p itself (trimmed) when g has no invertible leading coefficient.
[[nodiscard]] field::KPoly kpoly_reduce_mod(const field::NumberField& K, const field::KPoly& g,
                                            const field::KPoly& p);

}  // namespace corvenna::poly::puiseux
