// corvenna/poly/puiseux: branches above x = 0 that start with rational terms and then need an
// algebraic coefficient. The Newton polygon is descended over Q along the rational roots of the
// edge polynomials; every irreducible edge factor of degree ≥ 2 opens K = Q[β]/(h), and the
// number-field Newton step finishes the branch there. Branches that stay rational are not
// emitted: the rational expansions already hold them.
//
//   // y² − 2x² at order 5: one exact record y = β·x, β² = 2, field [−2, 0, 1]
//   auto r = puiseux_algebraic_continuation({{{2, 0}, -2}, {{0, 2}, 1}}, 5, {}, step);
//
// The number-field step is passed in (`NfNewtonStep`) so that this descent does not fix how
// that step builds its fields.
#pragma once
#include <gmpxx.h>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>
#include "core/poly/puiseux/nf_bivariate.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

// y = Σ c·x^e above x = 0: terms ascending, no zero coefficient, a rational c written [c];
// `field_poly` absent for Q; `truncation` absent when the expansion terminates.
struct OriginExpansion {
  std::vector<std::pair<mpq_class, field::NfElem>> terms;
  std::optional<std::vector<mpq_class>> field_poly;
  std::uint64_t field_degree = 1;
  std::uint64_t ramification = 1;
  std::optional<mpq_class> truncation;
};

// One branch of the number-field step: its field L, the image θ of K's generator in L, terms
// measured from the x⁰ of the polynomial handed to the step, and whether it terminated.
struct NfStepBranch {
  std::vector<mpq_class> field_poly;
  field::NfElem alpha_image;
  std::vector<std::pair<mpq_class, field::NfElem>> terms;
  std::uint64_t field_degree = 1;
  bool exact = true;
};

// (K, N, order, degree of K) → the branches of N through y = 0 over K and its extensions.
using NfNewtonStep = std::function<std::vector<NfStepBranch>(
    const field::NumberField&, const NfBivariatePoly&, const mpq_class&, std::uint64_t)>;

// The record of one branch of the step below `prefix`: the prefix constants, β written in the
// branch's field at exponent `at`, the branch's terms shifted by `at`; closed at `bound`.
[[nodiscard]] OriginExpansion origin_expansion_from_step(
    NfStepBranch&& b, const std::vector<std::pair<mpq_class, mpq_class>>& prefix,
    const mpq_class& at, const field::NfElem& beta, const mpq_class& bound);

// The records that enter an algebraic coefficient below f's x⁰ after `prefix` (exponents from
// the expansion point, ascending), `order` what is left of the truncation bound; the top call
// passes depth 0 and a deeper call than kPuiseuxMaxDepth emits nothing. Absent when a
// substitution passes kMaxDenseDegree or the bit cap.
[[nodiscard]] std::optional<std::vector<OriginExpansion>> puiseux_algebraic_continuation(
    const QBivariatePoly& f, const mpq_class& order,
    const std::vector<std::pair<mpq_class, mpq_class>>& prefix, const NfNewtonStep& step,
    std::uint32_t depth = 0);

}  // namespace corvenna::poly::puiseux
