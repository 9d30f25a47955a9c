// The exact paths behind Matrix::det and Matrix::rank: the integer determinant gives the value of
// FLINT's own across the sizes and entry magnitudes where its modular route starts and stops, and
// the rank of row-scaled rational grids is the rank of the values.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <flint/fmpq_mat.h>
#include <flint/fmpz_mat.h>

#include "core/matrix/exact.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix {
namespace {

// An owned fmpz_mat whose entries are set from a callback.
struct ZMat {
  fmpz_mat_t m;
  template <class F>
  ZMat(slong n, F&& entry) {
    fmpz_mat_init(m, n, n);
    for (slong i = 0; i < n; ++i)
      for (slong j = 0; j < n; ++j) entry(fmpz_mat_entry(m, i, j), i, j);
  }
  ~ZMat() { fmpz_mat_clear(m); }
  ZMat(const ZMat&) = delete;
  ZMat& operator=(const ZMat&) = delete;
};

void expect_flint_value(const ZMat& a, const char* what) {
  fmpz_t want, got;
  fmpz_init(want);
  fmpz_init(got);
  fmpz_mat_det(want, a.m);
  detail::integer_det(got, a.m);
  EXPECT_TRUE(fmpz_equal(want, got)) << what << " n=" << fmpz_mat_nrows(a.m);
  fmpz_clear(want);
  fmpz_clear(got);
}

TEST(IntegerDet, RandomMatricesAtTheEdgesOfTheModularRoute) {
  struct Case {
    const char* what;
    std::int64_t mag;  // entries uniform in [−mag, mag]
  };
  // 2^31 − 1 is the largest entry the modular route takes; 2^31 sends the matrix to FLINT.
  const Case cases[] = {{"signs", 1},
                        {"small", 20},
                        {"word", (std::int64_t{1} << 31) - 1},
                        {"past word", std::int64_t{1} << 31}};
  std::mt19937_64 rng(11);
  for (const Case& c : cases)
    for (slong n : {19, 20, 30, 59, 60}) {
      std::uniform_int_distribution<std::int64_t> v(-c.mag, c.mag);
      ZMat a(n, [&](fmpz* e, slong, slong) { fmpz_set_si(e, v(rng)); });
      expect_flint_value(a, c.what);
    }
}

// Sylvester's Hadamard matrix reaches the Hadamard bound: |det| = 32^16 = 2^80, here scaled by
// the largest word entry, so the bound holds with equality and the primes must cover it.
TEST(IntegerDet, HadamardMatrixMeetsTheBound) {
  for (std::int64_t scale : {std::int64_t{1}, (std::int64_t{1} << 31) - 1}) {
    ZMat h(32, [&](fmpz* e, slong i, slong j) {
      fmpz_set_si(e,
                  __builtin_popcountl(static_cast<unsigned long>(i & j)) % 2 == 0 ? scale : -scale);
    });
    fmpz_t got, want;
    fmpz_init(got);
    fmpz_init(want);
    detail::integer_det(got, h.m);
    fmpz_set_si(want, scale);
    fmpz_pow_ui(want, want, 32);
    fmpz_mul_2exp(want, want, 80);
    fmpz_abs(got, got);
    EXPECT_TRUE(fmpz_equal(got, want)) << scale;
    fmpz_clear(got);
    fmpz_clear(want);
    expect_flint_value(h, "hadamard");
  }
}

TEST(IntegerDet, SingularMatrices) {
  ZMat zero_row(30, [](fmpz* e, slong i, slong j) { fmpz_set_si(e, i == 7 ? 0 : i * 31 + j); });
  ZMat equal_rows(30, [](fmpz* e, slong i, slong j) { fmpz_set_si(e, (i % 29) * (j + 3) - j); });
  for (const ZMat* a : {&zero_row, &equal_rows}) {
    fmpz_t d;
    fmpz_init_set_ui(d, 5);
    detail::integer_det(d, a->m);
    EXPECT_TRUE(fmpz_is_zero(d));
    fmpz_clear(d);
  }
}

// Through Matrix::det: Integer leaves and Rational leaves mixed with compound constants give the
// node of FLINT's rational determinant of the same values.
TEST(IntegerDet, MatrixDetGivesTheRationalValue) {
  ExprPool pool;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> v(-9, 9), d(1, 4);
  for (const bool rational : {false, true}) {
    const std::size_t n = rational ? 24 : 30;
    std::vector<ExprId> e;
    fmpq_mat_t a;
    fmpq_mat_init(a, static_cast<slong>(n), static_cast<slong>(n));
    for (std::size_t k = 0; k < n * n; ++k) {
      const int num = v(rng), den = rational ? d(rng) : 1;
      // Every fifth rational entry as the sum num/den + 0, valued by a walk.
      const ExprId leaf = rational ? pool.rational_i32(num, den) : pool.integer_i32(num);
      e.push_back(rational && k % 5 == 0 ? pool.add({leaf, pool.integer_i32(0)}) : leaf);
      fmpq_set_si(fmpq_mat_entry(a, k / n, k % n), num, static_cast<ulong>(den));
    }
    fmpq_t want;
    fmpq_init(want);
    fmpq_mat_det(want, a);
    mpq_class w;
    fmpq_get_mpq(w.get_mpq_t(), want);
    fmpq_clear(want);
    fmpq_mat_clear(a);
    const ExprId expected =
        w.get_den() == 1 ? pool.integer(w.get_num()) : pool.rational(w.get_num(), w.get_den());
    EXPECT_EQ(*Matrix(std::move(e), n, n).det(pool), expected) << rational;
  }
}

// A·B with A n×r and B r×n of random rationals has rank r; compound entries join the leaves.
TEST(ExactRank, ProductsOfThinFactors) {
  ExprPool pool;
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> v(-5, 5), d(1, 3);
  struct Case {
    std::size_t n, r;
  };
  for (const Case c : {Case{4, 0}, Case{5, 1}, Case{12, 7}, Case{20, 20}, Case{30, 29}}) {
    std::vector<mpq_class> a(c.n * c.r), b(c.r * c.n);
    for (auto& x : a) x = mpq_class(v(rng), d(rng));
    for (auto& x : b) x = mpq_class(v(rng), d(rng));
    std::vector<ExprId> e;
    for (std::size_t i = 0; i < c.n; ++i)
      for (std::size_t j = 0; j < c.n; ++j) {
        mpq_class s = 0;
        for (std::size_t k = 0; k < c.r; ++k) s += a[i * c.r + k] * b[k * c.n + j];
        s.canonicalize();
        const ExprId leaf = pool.rational(s.get_num(), s.get_den());
        e.push_back((i + j) % 4 == 0 ? pool.mul({leaf, pool.integer_i32(1)}) : leaf);
      }
    // Random factors are of full rank r (checked: a random r×r minor is almost never singular,
    // and the seed is fixed).
    EXPECT_EQ(*Matrix(std::move(e), c.n, c.n).rank(pool), c.r) << c.n << " " << c.r;
  }
  EXPECT_EQ(*Matrix(std::vector<ExprId>{}, 3, 0).rank(pool), 0u);
}

}  // namespace
}  // namespace corvenna::matrix
