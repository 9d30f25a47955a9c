// corvenna/sum: hypergeometric term ratios, Gosper summation and WZ-pair checks.
//
// A summand t(k) built from polynomials in k, constants, products, integer powers and gamma of a
// linear argument has a rational term ratio t(k + 1)/t(k), read structurally (nothing is
// simplified first). Gosper's algorithm (Petkovšek, Wilf, Zeilberger, "A = B", ch. 5) writes the
// ratio in normal form (a/b)·c(k + 1)/c(k), solves a(k)·x(k + 1) − b(k − 1)·x(k) = c(k) for a
// polynomial x, and returns the certificate R = b(k − 1)·x(k)/c(k), so that S = R·t satisfies
// S(k + 1) − S(k) = t(k).
//
//   auto s = sum_indefinite(k, k, pool);          // value k(k − 1)/2, step "gosper_indefinite"
//   auto d = sum_definite(k, k, one, n, pool);    // S(n + 1) − S(1) = n(n + 1)/2
//
// Work limits: exponents, gamma slopes and ratio degrees above kMaxTermDegree, and a degree bound
// above kMaxGosperDegree, are refused with a NotHypergeometric text naming the limit; below them a
// term is reported not Gosper-summable only after every degree up to its bound was tried.
#pragma once

#include <cstdint>
#include <expected>
#include <tuple>

#include "core/kernel/derivation.hpp"
#include "core/kernel/pool.hpp"
#include "core/sum/error.hpp"
#include "core/sum/shift.hpp"

namespace corvenna::sum {

using kernel::DerivedResult;
using kernel::ExprId;
using kernel::ExprPool;

// Largest |exponent|, gamma slope and degree of a term ratio's numerator or denominator.
inline constexpr std::uint64_t kMaxTermDegree = 2048;
// Largest degree of the polynomial x that Gosper's algorithm searches for.
inline constexpr std::uint64_t kMaxGosperDegree = 2048;

// ---- term analysis --------------------------------------------------------------------------

// t(k + 1)/t(k) in normal form. NotHypergeometric (with the reason) for a summand outside the
// accepted shapes, a text naming the limit past kMaxTermDegree. The first failure of a left-to-right,
// depth-first walk is reported.
[[nodiscard]] std::expected<field::RatFn, SumError> hypergeometric_term_analysis(
    const ExprPool& pool, ExprId term, ExprId k);

// ---- Gosper's algorithm ---------------------------------------------------------------------

// (z·a, b, c) with a/b = z·(a/b)·(c(k + 1)/c(k)) and gcd(a(k), b(k + j)) = 1 for 1 ≤ j ≤ H,
// H = max(deg a + deg b, 1) + 32; b and c monic. (0, 1, 1) for a = 0.
[[nodiscard]] std::tuple<field::QPoly, field::QPoly, field::QPoly> gosper_normal_form(
    field::QPoly a, field::QPoly b);
// The certificate R of the ratio r; NotGosperSummable when no polynomial solution exists up to
// the degree bound, the limit text when that bound passes kMaxGosperDegree. 0 for r = 0.
[[nodiscard]] std::expected<field::RatFn, SumError> gosper(const field::RatFn& r);

// ---- entries --------------------------------------------------------------------------------

// S with S(k + 1) − S(k) = t(k), simplified; one step "gosper_indefinite".
[[nodiscard]] std::expected<DerivedResult, SumError> sum_indefinite(ExprId term, ExprId k,
                                                                    ExprPool& pool);
// Σ_{k=lo}^{hi} t(k) = S(hi + 1) − S(lo); one step "gosper_definite_telescope".
[[nodiscard]] std::expected<DerivedResult, SumError> sum_definite(ExprId term, ExprId k,
                                                                  ExprId lo, ExprId hi,
                                                                  ExprPool& pool);
// Whether F(n + 1, k) − F(n, k) and G(n, k + 1) − G(n, k) simplify to the same node. True proves
// the WZ identity; false means only that the simplifier did not show it.
[[nodiscard]] bool verify_wz_pair(ExprId f, ExprId g, ExprId n, ExprId k, ExprPool& pool);

}  // namespace corvenna::sum
