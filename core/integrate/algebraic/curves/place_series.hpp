// corvenna/integrate/algebraic/curves: truncated series of function-field elements at a place.
//
// Above a point x = a (rational) or x = α (a root in a number field K) a place with ramification
// e has the local parameter t with x − a = t^e; y is a series in t. These are the expansions
// the residues and the integral bases read. Series are sparse ordered maps exponent → coefficient
// with no zero coefficient stored; every operation takes an order N and keeps the exponents < N.
//
//   // x² at x = 1 with e = 2: (1 + t²)² = 1 + 2t² + t⁴
//   auto s = qpoly_at_place_q({0, 0, 1}, 1, 2, 10);   // {0: 1, 2: 2, 4: 1}
//
// Operations whose work or numbers would pass the caps of core/base/limits.hpp (a dense inverse
// longer than kMaxDenseDegree, binomials or powers past kMaxNumberBits) answer absent rather than
// a truncated or wrong series.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include <gmpxx.h>

#include "core/integrate/risch/alg_field.hpp"
#include "core/field/number_field.hpp"
#include "core/poly/puiseux/rational.hpp"

namespace corvenna::integrate::algebraic {

using QSeries = std::map<std::int64_t, mpq_class>;
using NfSeries = std::map<std::int64_t, field::NfElem>;

// ---- Over Q -------------------------------------------------------------------------------------

// y as a series in t = (x − a)^(1/e): the term c·(x − a)^r goes to key r·e. Absent when some r·e
// is not an integer that fits 64 bits (storing it elsewhere would silently drop a term).
[[nodiscard]] std::optional<QSeries> rational_expansion_series(
    const poly::puiseux::RationalPuiseuxExpansion& X);

// p(a + t^e) below N (p ascending). e = 0 gives p(a) at key 0. Absent past the number caps.
[[nodiscard]] std::optional<QSeries> qpoly_at_place_q(const field::QPoly& p, const mpq_class& a,
                                                      std::int64_t e, std::int64_t N);

[[nodiscard]] QSeries qseries_mul(const QSeries& A, const QSeries& B, std::int64_t N);

// 1/A below N. Absent for an empty A, a zero lowest coefficient, or a dense recurrence longer than
// kMaxDenseDegree.
[[nodiscard]] std::optional<QSeries> qseries_inverse(const QSeries& A, std::int64_t N);

// Σ b_i(x)·y^i at x = a + t^e, y = ys(t), below N. A coefficient whose denominator has no term
// below N contributes nothing. Absent past the caps.
[[nodiscard]] std::optional<QSeries> alg_field_series_at_place_q(const risch::AlgElem& b,
                                                                 const mpq_class& a,
                                                                 std::uint64_t e, std::int64_t N,
                                                                 const QSeries& ys);

// ---- Over a number field K = Q(α) ---------------------------------------------------------------

[[nodiscard]] NfSeries nf_series_mul(const field::NumberField& K, const NfSeries& A,
                                     const NfSeries& B, std::int64_t order);

// f(α + t^e) below the order (f ascending, rational). Absent past the number caps.
[[nodiscard]] std::optional<NfSeries> qpoly_at_place_nf(const field::NumberField& K,
                                                        const field::QPoly& f,
                                                        const field::NfElem& alpha, std::int64_t e,
                                                        std::int64_t order);

// Σ r_j(x)·y^j at x = α + t^e, y = ys(t), below the order. A coefficient whose denominator has no
// term below the order, or whose lowest one has no inverse in K, contributes nothing. Absent past
// the caps.
[[nodiscard]] std::optional<NfSeries> alg_field_series_at_place_nf(
    const field::NumberField& K, const risch::AlgElem& b, const field::NfElem& alpha,
    std::int64_t e, std::int64_t order, const NfSeries& ys);

// Rational coordinate j (power α^j) of the coefficient of t^k; 0 when none is stored.
[[nodiscard]] mpq_class nf_series_coordinate(const NfSeries& S, std::int64_t k, std::uint64_t j);

}  // namespace corvenna::integrate::algebraic
