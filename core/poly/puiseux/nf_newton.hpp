// corvenna/poly/puiseux: the Newton–Puiseux descent over a number field K = Q(α). Given a curve
// already moved so that the branches of interest pass through (0, 0), it finds every branch
// y = c₁·x^μ₁ + c₂·x^(μ₁+μ₂) + … up to an order, adjoining a root to K whenever a leading
// coefficient needs one (one record stands for all its conjugate branches).
//
//   // y² − 2x² over Q: one branch (1, θ) over Q(θ), θ² = 2
//   auto r = puiseux_newton_step({{-2, 1}}, {{{0, 2}, {1}}, {{2, 0}, {-2}}}, 3, 0, 1);
//
// Nothing here fails: a root whose field cannot be built is counted in `lost`, a branch cut by
// the order, by the depth limit or by a size cap (core/base/limits.hpp) ends inexact.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/poly/puiseux/nf_bivariate.hpp"

namespace corvenna::poly::puiseux {

using NfTerms =
    std::vector<std::pair<mpq_class, field::NfElem>>;  // (exponent, coefficient), ascending

// One branch y = Σ coefficient·x^exponent over the field K_b, an extension of the caller's K.
struct NewtonBranch {
  std::vector<mpq_class> field;  // defining polynomial of K_b over Q
  field::NfElem generator_image;  // the caller's α in K_b
  NfTerms terms;
  std::uint64_t degree = 1;  // [K_b : Q]
  bool exact = true;         // the terms are the whole branch
};

struct NewtonBranches {
  std::vector<NewtonBranch> branches;
  std::uint64_t lost = 0;  // roots found but not followed: no field could be built for them
};

// A branch with every coefficient in K.
struct FixedFieldBranch {
  NfTerms terms;
  bool exact = true;
};

struct FixedFieldBranches {
  std::vector<FixedFieldBranch> branches;
  std::uint64_t lost = 0;  // roots of edge polynomials outside K
};

// Levels past this one answer a single empty inexact branch.
inline constexpr std::uint32_t kNewtonMaxDepth = 48;

// The branches of P through y = 0, the remaining order R falling by each slope; `degree` is
// [K : Q]. The top call passes depth 0.
[[nodiscard]] NewtonBranches puiseux_newton_step(const field::NumberField& K,
                                                 const NfBivariatePoly& P, const mpq_class& R,
                                                 std::uint32_t depth, std::uint64_t degree);

// The same without enlarging K: roots outside K are only counted.
[[nodiscard]] FixedFieldBranches puiseux_newton_step_in_field(const field::NumberField& K,
                                                              const NfBivariatePoly& P,
                                                              const mpq_class& R,
                                                              std::uint32_t depth);

// c₀ + c₁·θ + … + c_n·θⁿ reduced in L (Horner): carries an element written in α into L.
[[nodiscard]] field::NfElem qpoly_eval_in_nf(const field::NumberField& L, const field::QPoly& c,
                                             const field::NfElem& theta);

// P with each coefficient a(α) replaced by a(β) in L; coefficients that vanish are dropped.
[[nodiscard]] NfBivariatePoly nf_bivariate_embed(const field::NumberField& L,
                                                 const NfBivariatePoly& P,
                                                 const field::NfElem& beta);

}  // namespace corvenna::poly::puiseux
