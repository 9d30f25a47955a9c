// corvenna/poly/puiseux: the Newton–Puiseux substitutions over a number field K: the branch step
// y → x^μ·(c + y), the move of the centre x → x + θ, and the division by the lowest power of x.
//
//   // y − x over K with μ = 1, c = 1: the constant terms cancel, leaving y
//   auto p = nf_bivariate_substitute_branch(K, {{{0, 1}, {1}}, {{1, 0}, {-1}}}, 1, {1});
//
// A term of degree j spreads over j + 1 binomial terms, so degrees past kMaxDenseDegree, and
// powers of c or θ past the bit cap, are refused: the answer is absent.
#pragma once

#include <optional>
#include <span>

#include "core/poly/puiseux/nf_bivariate.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::poly::puiseux {

// P(x, x^μ·(c + y)) divided by the lowest power of x.
[[nodiscard]] std::optional<NfBivariatePoly> nf_bivariate_substitute_branch(
    const field::NumberField& K, const NfBivariatePoly& p, const mpq_class& mu,
    const field::NfElem& c);

// f(x + θ, y) over K, not normalised.
[[nodiscard]] std::optional<NfBivariatePoly> nf_bivariate_shift_x(
    const field::NumberField& K, std::span<const BivariateTerm> terms, const field::NfElem& theta);

// P divided by x^s, s its least x-exponent.
void nf_bivariate_normalize_x(NfBivariatePoly& p);

}  // namespace corvenna::poly::puiseux
