// LLL reduction and the integer-relation search.
#include <gtest/gtest.h>

#include <random>

#include "core/flint/mat.hpp"
#include "core/lattice/lll.hpp"
#include "core/lattice/pslq.hpp"

namespace corvenna::lattice {
namespace {

// Each inner list becomes its own row whatever its length, so ragged, empty and zero inputs can be
// written as literals; no shape is enforced here.
IntRows rows(std::vector<std::vector<long>> r) {
  IntRows out;
  for (const auto& row : r) {
    out.emplace_back();
    for (long v : row) out.back().push_back(v);
  }
  return out;
}

TEST(Lll, ValidationOrder) {
  EXPECT_EQ(lll_reduce_rows({}).error().message(), "LLL expects at least one basis row");
  // The basis is empty and δ = 1/4 is out of range as well; getting Empty shows that the missing
  // rows are reported before δ is looked at.
  EXPECT_EQ(lll_reduce_rows_rational({}, mpq_class(1, 4)).error().kind, LatticeError::Kind::Empty);
  auto ragged = lll_reduce_rows(rows({{1, 2}, {3}})).error();
  // The arguments are row index, expected length and found length. Row 0 sets the ambient
  // dimension, 2 here, and row 1 is the first to differ.
  EXPECT_EQ(ragged, LatticeError::ragged_row(1, 2, 1));
  EXPECT_EQ(ragged.message(), "row 1 has length 1; expected ambient dimension 2");
  // Both ends of the open interval (1/4, 1) are refused, while 99/100 just inside is accepted
  // below.
  for (mpq_class d : {mpq_class(1, 4), mpq_class(1)})
    EXPECT_EQ(lll_reduce_rows_rational(rows({{1}}), d).error().kind, LatticeError::Kind::BadDelta);
  EXPECT_TRUE(lll_reduce_rows_rational(rows({{1, 0}, {0, 1}}), mpq_class(99, 100)).has_value());
  EXPECT_EQ(*lll_reduce_rows(rows({{0, 0}})), rows({{0, 0}}));
}

TEST(Lll, WorkedExamples) {
  // Here μ = 2/4 = 1/2, so no size reduction happens, but B_1 = 1 is below (3/4 − 1/4)·4 = 2 and
  // the rows swap. Then μ = 2/2 = 1, and (2, 0) − (1, 1) gives (1, −1).
  EXPECT_EQ(*lll_reduce_rows(rows({{2, 0}, {1, 1}})), rows({{1, 1}, {1, -1}}));
  EXPECT_EQ(*lll_reduce_rows(rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})),
            rows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
  // The size test accepts |μ| = 1/2 exactly, so this basis fails on Lovász alone; in the next one
  // μ = 3 fails on size.
  EXPECT_EQ(lll_check_basis(rows({{2, 0}, {1, 1}}), mpq_class(3, 4)), "lovasz");
  EXPECT_EQ(lll_check_basis(rows({{1, 0}, {3, 1}}), mpq_class(3, 4)), "size");
  EXPECT_EQ(lll_check_basis(rows({{1}, {1, 2}}), mpq_class(3, 4)), "shape");
  EXPECT_EQ(lll_check_basis(rows({{1}}), mpq_class(2)), "delta");
}

// Dependent rows can never pass the Lovász test everywhere; they used to run out the whole
// budget of two million rounds before saying so.
TEST(Lll, DependentRowsAbortAtOnce) {
  // The rows are dependent in a plain multiple, through a zero row, and by having three rows in
  // dimension 2. Each case must give the same error value, with the round count one past the
  // budget.
  for (const IntRows& r : {rows({{1, 0}, {2, 0}}), rows({{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}),
                           rows({{1, 1}, {2, 2}, {3, 4}})}) {
    auto e = lll_reduce_rows(r);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error(), LatticeError::aborted(2000001));
  }
}

// The reduction from scratch: Gram–Schmidt recomputed before every decision.
IntRows reference_lll(IntRows b, const mpq_class& delta) {
  std::size_t k = 1;
  while (k < b.size()) {
    for (bool again = true; again;) {
      again = false;
      GramSchmidt gs = lll_gram_schmidt(b);
      // Going from k − 1 down to 0 matters: subtracting a multiple of row j changes μ[k][i] for i
      // ≤ j but leaves those with i > j alone. After one subtraction gs is stale, so the loop
      // breaks and starts again from fresh data.
      for (std::size_t j = k; j-- > 0;) {
        if (gs.sq_norms[j] == 0 || abs(gs.mu[k][j]) <= mpq_class(1, 2)) continue;
        // A coefficient of 7/3 becomes 17/6 and truncates to 2; −7/3 gives −2, and 5/2 gives 3.
        // Since |μ| > 1/2 here, r is never 0 and each pass makes progress.
        mpq_class t = gs.mu[k][j] + (gs.mu[k][j] > 0 ? mpq_class(1, 2) : mpq_class(-1, 2));
        mpz_class r =
            t.get_num() / t.get_den();  // rounds half away from zero (truncation toward 0)
        for (std::size_t c = 0; c < b[k].size(); ++c) b[k][c] -= r * b[j][c];
        again = true;
        break;
      }
    }
    if (lll_lovasz_condition(lll_gram_schmidt(b), delta, k)) {
      ++k;
    } else {
      std::swap(b[k], b[k - 1]);
      // The swap changed row k − 1, so its conditions must be tested again; k stops at 1 because
      // row 0 has no predecessor.
      k = k > 1 ? k - 1 : 1;
    }
  }
  return b;
}

// The Hermite normal form is unique for a row lattice, so equal results mean that two bases span
// the same lattice. The transform u is computed but not returned. At least one row is needed,
// since r[0] sets the width.
IntRows hnf(const IntRows& r) {
  flint::FlintMat a(r.size(), r[0].size()), h(r.size(), r[0].size()), u(r.size(), r.size());
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t j = 0; j < r[0].size(); ++j)
      a.set_entry(i, j, flint::FlintInteger::from_integer(r[i][j]));
  a.hnf_transform(h, u);
  IntRows out(r.size());
  for (std::size_t i = 0; i < r.size(); ++i)
    for (std::size_t j = 0; j < r[0].size(); ++j) out[i].push_back(h.entry(i, j).to_integer());
  return out;
}

TEST(Lll, RandomBasesMatchTheReferenceAndSpanTheSameLattice) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<long> v(-40, 40);
  for (int trial = 0; trial < 25; ++trial) {
    // The shapes cycle through 2×2, 3×4, 4×4 and 5×6, so both square and wide bases occur.
    const std::size_t d = 2 + trial % 4, n = d + trial % 2;
    IntRows b(d, std::vector<mpz_class>(n));
    for (auto& row : b)
      for (auto& e : row) e = v(rng);
    auto r = lll_reduce_rows(b);
    if (!r) continue;  // a dependent draw
    // Rows are compared entry by entry, so the library must make the same rounding and swap
    // choices as the reference, not merely reach some reduced basis.
    EXPECT_EQ(*r, reference_lll(b, mpq_class(3, 4)));
    EXPECT_EQ(lll_check_basis(*r, mpq_class(3, 4)), std::nullopt);
    EXPECT_EQ(hnf(*r), hnf(b));
  }
}

std::vector<Mpfr> floats(std::vector<double> xs, mpfr_prec_t p = 664) {
  std::vector<Mpfr> out;
  for (double x : xs) out.push_back(Mpfr::from_double(x, p));
  return out;
}

TEST(IntegerRelation, FindsSmallRelations) {
  // The outer * unwraps the error layer; what is left is an optional that is empty when no
  // relation was found. Several relations fit (1, 2, 3), such as (1, 1, −1), so the test checks
  // the sum and not the coefficients.
  auto r = *guess_integer_relation(floats({1, 2, 3}), 664, std::nullopt);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0] + 2 * (*r)[1] + 3 * (*r)[2], 0);
  auto ones = *guess_integer_relation(floats({1, 1}), 64, std::nullopt);
  ASSERT_TRUE(ones.has_value());
  EXPECT_EQ(abs((*ones)[0]), 1);
  EXPECT_EQ((*ones)[0], -(*ones)[1]);
  // The arrow reaches through the error layer to the inner optional, so this expects a successful
  // call that found nothing, not an error.
  EXPECT_FALSE(guess_integer_relation(floats({1, 2, 3}), 664, mpz_class(0))->has_value());
  // Above the cap the precision is the cap's: the same answer.
  EXPECT_EQ(*guess_integer_relation(floats({1, 2}), 20000, std::nullopt),
            *guess_integer_relation(floats({1, 2}), kMaxRelationBits, std::nullopt));
}

TEST(IntegerRelation, Errors) {
  EXPECT_EQ(guess_integer_relation(floats({1}), 664, std::nullopt).error().kind,
            PslqError::Kind::TooFew);
  auto p = guess_integer_relation(floats({1, 2}), 63, std::nullopt).error();
  EXPECT_EQ(p.message(), "precision_bits (63); require \u226564 MPFR bits");
  EXPECT_EQ(guess_integer_relation(floats({0, 0}), 664, std::nullopt).error().kind,
            PslqError::Kind::Vanished);
  // Infinity, and NaN below, share the error kind of the all-zero input.
  EXPECT_EQ(guess_integer_relation(floats({1, std::numeric_limits<double>::infinity()}), 664,
                                   std::nullopt)
                .error()
                .kind,
            PslqError::Kind::Vanished);
  EXPECT_EQ(guess_integer_relation(floats({1, std::nan("")}), 664, std::nullopt).error().kind,
            PslqError::Kind::Vanished);
}

}  // namespace
}  // namespace corvenna::lattice
