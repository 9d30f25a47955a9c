// corvenna/lattice: exact LLL reduction of integer row bases.
//
//   auto r = lll_reduce_rows({{2, 0}, {1, 1}});        // [[1, 1], [1, -1]]
//   auto why = lll_check_basis(*r, mpq_class(3, 4));    // nothing: reduced
//
// The reduction is exact and integer-only (FLINT and GMP integers, lll.cpp): it keeps the Gram
// determinants and the integral Gram–Schmidt numerators up to date after each step, and takes
// the decisions of the rational reduction: the same size-reduction steps, with μ rounded as its
// 4096-bit MPFR float rounds, and the same exchanges, so it returns the same rows. A basis that
// is already reduced is recognised first in double precision under a bound on every rounding
// error, the conditions that bound leaves open settled exactly (and returned as it is);
// dependent rows show as a zero Gram determinant. The checker and lll_gram_schmidt work over
// GMP rationals.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <gmpxx.h>

#include "core/base/int_rows.hpp"
#include "core/lattice/error.hpp"

namespace corvenna::lattice {

// The integer row lists of core/base, the lattice calls' own name for them.
using corvenna::IntRows;

struct GramSchmidt {
  std::vector<std::vector<mpq_class>> mu;     // d×d, μ_ij for j < i, 0 elsewhere
  std::vector<std::vector<mpq_class>> ortho;  // b*_i
  std::vector<mpq_class> sq_norms;            // B_i = |b*_i|²
};

// The iteration budget; past it the reduction stops with Aborted(kLllBudget + 1).
inline constexpr std::size_t kLllBudget = 2'000'000;

// The rows are taken by value: a caller that moves them in gets the reduced rows back in the same
// integers, without a copy.
// δ = 3/4.
[[nodiscard]] std::expected<IntRows, LatticeError> lll_reduce_rows(IntRows rows);
[[nodiscard]] std::expected<IntRows, LatticeError> lll_reduce_rows_rational(IntRows rows,
                                                                            mpq_class delta);
// Empty, RaggedRow, BadDelta (1/4 < δ < 1), Aborted. Linearly dependent rows can never satisfy
// the Lovász condition everywhere, so they are answered with Aborted as soon as that shows.
[[nodiscard]] std::expected<IntRows, LatticeError> lll_reduce(IntRows rows, const mpq_class& delta);
// Nothing when reduced, else the first failed condition: "shape", "delta", "size" or "lovasz".
[[nodiscard]] std::optional<std::string> lll_check_basis(const IntRows& rows,
                                                         const mpq_class& delta);
[[nodiscard]] GramSchmidt lll_gram_schmidt(const IntRows& rows);
// B_k ≥ (δ − μ²_{k,k−1})·B_{k−1}; true for k = 0, false when B_{k−1} = 0.
[[nodiscard]] bool lll_lovasz_condition(const GramSchmidt& gs, const mpq_class& delta,
                                        std::size_t k);

}  // namespace corvenna::lattice
