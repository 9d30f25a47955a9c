#include "core/integrate/algebraic/curves/place_series.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "core/base/limits.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using field::NfElem;
using field::NumberField;
using field::RatFn;
using risch::AlgElem;

mpq_class q(long n, long d = 1) { return mpq_class(n, d); }
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(QpolyAtPlaceQ, BinomialExpansionAndTruncation) {
  struct Case {
    field::QPoly p;
    mpq_class a;
    std::int64_t e, N;
    QSeries want;
  };
  const std::vector<Case> cases{
      {{0, 0, 1}, 1, 1, 10, {{0, 1}, {1, 2}, {2, 1}}},
      {{0, 0, 1}, 1, 2, 10, {{0, 1}, {2, 2}, {4, 1}}},
      {{0, 0, 1}, 1, 2, 3, {{0, 1}, {2, 2}}},
      {{-1, 0, 1}, 1, 1, 10, {{1, 2}, {2, 1}}},  // the cancelled constant is not stored
      {{}, 3, 1, 10, {}},
      {{1, 1, 1}, 2, 0, 5, {{0, 7}}},  // e = 0 evaluates at a
      {{0, 0, 1}, q(1, 2), 1, 0, {}},  // nothing below order 0
  };
  for (const auto& c : cases) EXPECT_EQ(qpoly_at_place_q(c.p, c.a, c.e, c.N), c.want);
}

TEST(QseriesMul, CancellationTruncationAndExtremeKeys) {
  EXPECT_EQ(qseries_mul({{0, 1}, {1, 1}}, {{0, 1}, {1, -1}}, 5), (QSeries{{0, 1}, {2, -1}}));
  EXPECT_EQ(qseries_mul({{0, 1}, {1, 1}}, {{0, 1}, {1, 1}}, 2), (QSeries{{0, 1}, {1, 2}}));
  EXPECT_EQ(qseries_mul({}, {{0, 1}}, 5), QSeries{});
  // Sums past either end of the key range are never inside an order.
  EXPECT_EQ(qseries_mul({{kMax, 1}}, {{kMax, 1}}, kMax), QSeries{});
  EXPECT_EQ(qseries_mul({{kMin, 1}}, {{-1, 1}}, 0), QSeries{});
  EXPECT_EQ(qseries_mul({{kMin, 1}}, {{0, 3}}, 0), (QSeries{{kMin, 3}}));
}

TEST(QseriesInverse, GeometricPoleAndFailures) {
  EXPECT_EQ(qseries_inverse({{0, 1}, {1, -1}}, 4), (QSeries{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(qseries_inverse({{2, 2}}, 0), (QSeries{{-2, q(1, 2)}}));
  EXPECT_EQ(qseries_inverse({}, 4), std::nullopt);
  EXPECT_EQ(qseries_inverse({{0, 0}, {1, 1}}, 4), std::nullopt);  // zero leading coefficient
  // The dense recurrence would need ~2^62 terms: refused instead of allocated.
  EXPECT_EQ(qseries_inverse({{0, 1}, {1, 1}}, kMax / 2), std::nullopt);
  // (1 + t)·(1 + t)⁻¹ = 1 below the order
  const auto inv = qseries_inverse({{0, 1}, {1, 1}}, 6).value();
  EXPECT_EQ(qseries_mul({{0, 1}, {1, 1}}, inv, 6), (QSeries{{0, 1}}));
}

TEST(RationalExpansionSeries, KeysAreScaledExponents) {
  poly::puiseux::RationalPuiseuxExpansion X;
  X.terms = {{q(1, 2), 3}, {1, 5}};
  X.ramification = 2;
  EXPECT_EQ(rational_expansion_series(X), (QSeries{{1, 3}, {2, 5}}));
  // A key past 64 bits is refused rather than stored at 0.
  X.terms = {{q(1, 2), 3}, {mpq_class(mpz_class("18446744073709551616")), 5}};
  EXPECT_EQ(rational_expansion_series(X), std::nullopt);
  X.terms = {{q(1, 3), 1}};  // 2/3 is no exponent of t
  EXPECT_EQ(rational_expansion_series(X), std::nullopt);
}

TEST(AlgFieldSeriesAtPlaceQ, ElementsAtRamifiedAndUnramifiedPlaces) {
  // y² = x at x = 0: x = t², y = t.
  const QSeries ys{{1, 1}};
  const AlgElem y_over_x{RatFn::from_i64(0), RatFn::make({1}, {0, 1})};
  EXPECT_EQ(alg_field_series_at_place_q(y_over_x, 0, 2, 5, ys), (QSeries{{-1, 1}}));
  // 1 + x·y + y² → 1 + t² + t³, cut at 3
  const AlgElem b{RatFn::from_i64(1), RatFn::from_qpoly({0, 1}), RatFn::from_i64(1)};
  EXPECT_EQ(alg_field_series_at_place_q(b, 0, 2, 3, ys), (QSeries{{0, 1}, {2, 1}}));
  // y − √x cancels: the zero series
  const AlgElem zero{RatFn::from_i64(0), RatFn::from_i64(0)};
  EXPECT_EQ(alg_field_series_at_place_q(zero, 0, 2, 5, ys), QSeries{});
  // y² = x + 3 at x = 1 (unramified, y = 2 + t/4 − …): 1/(x − 1) + y = t⁻¹ + 2 + t/4 + …
  const QSeries ys2{{0, 2}, {1, q(1, 4)}, {2, q(-1, 64)}};
  const AlgElem c{RatFn::make({1}, {-1, 1}), RatFn::from_i64(1)};
  EXPECT_EQ(alg_field_series_at_place_q(c, 1, 1, 2, ys2), (QSeries{{-1, 1}, {0, 2}, {1, q(1, 4)}}));
  EXPECT_EQ(alg_field_series_at_place_q(c, 1, std::uint64_t{1} << 63, 2, ys2), std::nullopt);
  // The pole reaches below the order: 1/(x + x²) = t⁻¹ − 1 + … at x = 0, order 1. A
  // denominator cut at the order would have lost every term here.
  const AlgElem pole{RatFn::make({1}, {0, 1, 1})};
  EXPECT_EQ(alg_field_series_at_place_q(pole, 0, 1, 1, {{0, 1}}), (QSeries{{-1, 1}, {0, -1}}));
  // y² = 1/x (x·y² = 1), y = t⁻¹ at x = t²: x·y² = 1 exactly, though y² passes below 0.
  const AlgElem xy2{RatFn::from_i64(0), RatFn::from_i64(0), RatFn::from_qpoly({0, 1})};
  EXPECT_EQ(alg_field_series_at_place_q(xy2, 0, 2, 1, {{-1, 1}}), (QSeries{{0, 1}}));
}

// K = Q(√2), α = √2.
const NumberField kSqrt2{{-2, 0, 1}};
const NfElem kAlpha{0, 1};

TEST(NfSeries, PolynomialsAtAnAlgebraicPoint) {
  EXPECT_EQ(qpoly_at_place_nf(kSqrt2, {3}, kAlpha, 1, 5), (NfSeries{{0, NfElem{3}}}));
  EXPECT_EQ(qpoly_at_place_nf(kSqrt2, {0, 1}, kAlpha, 2, 5),
            (NfSeries{{0, kAlpha}, {2, NfElem{1}}}));
  EXPECT_EQ(qpoly_at_place_nf(kSqrt2, {0, 1}, kAlpha, 2, 2), (NfSeries{{0, kAlpha}}));
  EXPECT_EQ(qpoly_at_place_nf(kSqrt2, {}, kAlpha, 1, 5), NfSeries{});
  // x² − 2 vanishes at α: 2α·t + t²
  EXPECT_EQ(qpoly_at_place_nf(kSqrt2, {-2, 0, 1}, kAlpha, 1, 5),
            (NfSeries{{1, NfElem{0, 2}}, {2, NfElem{1}}}));
}

TEST(NfSeries, MulTruncatesAndReducesModuloP) {
  const NfSeries a{{0, kAlpha}, {1, NfElem{1}}};
  // (α + t)² = 2 + 2α·t + t², cut at 2
  EXPECT_EQ(nf_series_mul(kSqrt2, a, a, 2), (NfSeries{{0, NfElem{2}}, {1, NfElem{0, 2}}}));
  EXPECT_EQ(nf_series_mul(kSqrt2, a, {}, 2), NfSeries{});
  // (α + t)(α − t) = 2 − t²: the t term cancels and is not stored
  const NfSeries b{{0, kAlpha}, {1, NfElem{-1}}};
  EXPECT_EQ(nf_series_mul(kSqrt2, a, b, 5), (NfSeries{{0, NfElem{2}}, {2, NfElem{-1}}}));
}

TEST(NfSeries, ElementsWithPolesAtAlpha) {
  const NfSeries ys{{0, NfElem{1}}};  // y = 1 on the line y = 1
  // 1/(x² − 2) = 1/(2α·t + t²) = (α/4)·t⁻¹ − 1/8 + …
  const AlgElem pole{RatFn::make({1}, {-2, 0, 1})};
  const auto s = alg_field_series_at_place_nf(kSqrt2, pole, kAlpha, 1, 1, ys).value();
  EXPECT_EQ(s, (NfSeries{{-1, NfElem{0, q(1, 4)}}, {0, NfElem{q(-1, 8)}}}));
  EXPECT_EQ(nf_series_coordinate(s, -1, 1), q(1, 4));
  EXPECT_EQ(nf_series_coordinate(s, -1, 5), 0);  // index beyond the stored coordinates
  EXPECT_EQ(nf_series_coordinate(s, 7, 0), 0);   // exponent not stored
  // 1/(x − 1) is regular at α: its series starts at exponent 0
  const AlgElem regular{RatFn::make({1}, {-1, 1})};
  EXPECT_EQ(alg_field_series_at_place_nf(kSqrt2, regular, kAlpha, 1, 1, ys).value().begin()->first,
            0);
  // (x² − 2)·y² with y = α + t: (2α·t + t²)(2 + 2α·t + t²) = 4α·t + 10·t² + …
  const AlgElem b{RatFn::from_i64(0), RatFn::from_i64(0), RatFn::from_qpoly({-2, 0, 1})};
  const NfSeries ya{{0, kAlpha}, {1, NfElem{1}}};
  EXPECT_EQ(alg_field_series_at_place_nf(kSqrt2, b, kAlpha, 1, 3, ya),
            (NfSeries{{1, NfElem{0, 4}}, {2, NfElem{10}}}));
  const AlgElem zeros{RatFn::from_i64(0), RatFn::from_i64(0)};
  EXPECT_EQ(alg_field_series_at_place_nf(kSqrt2, zeros, kAlpha, 1, 3, ya), NfSeries{});
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
