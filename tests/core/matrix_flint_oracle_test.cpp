// Determinant, rank, minimal polynomial and Smith form of random integer matrices against FLINT's
// own routines (fmpz_mat_det, fmpz_mat_rank, fmpz_mat_minpoly, fmpz_mat_snf), determinant,
// inverse and rank of rational grids against fmpq_mat_det, fmpq_mat_inv and fmpq_mat_rref, and the
// rational canonical form against fmpq_mat_charpoly and fmpq_mat_minpoly.
#include <gtest/gtest.h>

#include <random>
#include <variant>
#include <vector>

#include "core/flint/coeff.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly.h>
#include <flint/fmpz_poly_factor.h>
#include <gmpxx.h>

#include "core/field/qpoly.hpp"
#include "core/matrix/exact.hpp"
#include "core/matrix/linear_algebra.hpp"
#include "core/matrix/smith.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::matrix {
namespace {

// An fmpz_mat for one test.
struct ZMat {
  fmpz_mat_t m;
  ZMat(std::size_t r, std::size_t c) {
    fmpz_mat_init(m, static_cast<slong>(r), static_cast<slong>(c));
  }
  ~ZMat() { fmpz_mat_clear(m); }
  ZMat(const ZMat&) = delete;
  ZMat& operator=(const ZMat&) = delete;
  [[nodiscard]] std::size_t rows() const { return static_cast<std::size_t>(fmpz_mat_nrows(m)); }
  [[nodiscard]] std::size_t cols() const { return static_cast<std::size_t>(fmpz_mat_ncols(m)); }
  [[nodiscard]] mpz_class at(std::size_t i, std::size_t j) const {
    mpz_class v;
    fmpz_get_mpz(v.get_mpz_t(), fmpz_mat_entry(m, i, j));
    return v;
  }
  [[nodiscard]] IntRows rows_list() const {
    IntRows out(rows(), std::vector<mpz_class>(cols()));
    for (std::size_t i = 0; i < rows(); ++i)
      for (std::size_t j = 0; j < cols(); ++j) out[i][j] = at(i, j);
    return out;
  }
  Matrix to_matrix(ExprPool& pool) const {
    std::vector<ExprId> d;
    for (std::size_t i = 0; i < rows(); ++i)
      for (std::size_t j = 0; j < cols(); ++j) d.push_back(pool.integer(at(i, j)));
    return Matrix(std::move(d), rows(), cols());
  }
};

class FlintOracle : public ::testing::Test {
 protected:
  ExprPool pool;
  std::mt19937_64 rng{20261216};

  // Entries of up to `bits` bits, of either sign.
  void fill(ZMat& a, unsigned bits) {
    flint_rand_t st;
    flint_randinit(st);
    flint_randseed(st, rng(), rng());
    for (std::size_t i = 0; i < a.rows(); ++i)
      for (std::size_t j = 0; j < a.cols(); ++j)
        fmpz_randtest(fmpz_mat_entry(a.m, i, j), st, static_cast<flint_bitcnt_t>(bits));
    flint_randclear(st);
  }
  // A random m×n matrix of rank at most r: the product of m×r and r×n factors.
  void low_rank(ZMat& a, std::size_t r, unsigned bits) {
    ZMat b(a.rows(), r), c(r, a.cols());
    fill(b, bits);
    fill(c, bits);
    fmpz_mat_mul(a.m, b.m, c.m);
  }
};

TEST_F(FlintOracle, Determinant) {
  for (std::size_t n = 1; n <= 24; ++n) {
    for (unsigned bits : {3u, 20u, 70u}) {
      ZMat a(n, n);
      fill(a, bits);
      if (n % 4 == 0) low_rank(a, n - 1, bits);  // singular ones too
      fmpz_t want, got;
      fmpz_init(want);
      fmpz_init(got);
      fmpz_mat_det(want, a.m);
      detail::integer_det(got, a.m);
      EXPECT_TRUE(fmpz_equal(want, got)) << "n = " << n << ", bits = " << bits;
      ZMat scratch(n, n);
      fmpz_mat_set(scratch.m, a.m);
      detail::integer_det_in_place(got, scratch.m);
      EXPECT_TRUE(fmpz_equal(want, got)) << "in place, n = " << n << ", bits = " << bits;
      mpz_class w;
      fmpz_get_mpz(w.get_mpz_t(), want);
      const Matrix m = a.to_matrix(pool);
      EXPECT_EQ(expr_to_rational(pool, *m.det(pool)), mpq_class(w)) << "n = " << n;
      if (n <= 6) {
        EXPECT_EQ(expr_to_rational(pool, *det_cofactor(m, pool)), mpq_class(w)) << "n = " << n;
      }
      fmpz_clear(want);
      fmpz_clear(got);
    }
  }
}

// Anti-diagonal matrices with a zero first pivot: the elimination swaps rows, in permutations of
// both parities.
TEST_F(FlintOracle, DeterminantWithRowSwaps) {
  for (std::size_t n = 1; n <= 21; ++n) {
    ZMat a(n, n), scratch(n, n);
    for (std::size_t i = 0; i < n; ++i) fmpz_set_si(fmpz_mat_entry(a.m, i, n - 1 - i), 2 + i);
    if (n > 2) fmpz_set_si(fmpz_mat_entry(a.m, 1, 0), -3);
    fmpz_t want, got;
    fmpz_init(want);
    fmpz_init(got);
    fmpz_mat_det(want, a.m);
    fmpz_mat_set(scratch.m, a.m);
    detail::integer_det_in_place(got, scratch.m);
    EXPECT_TRUE(fmpz_equal(want, got)) << "n = " << n;
    mpz_class w;
    fmpz_get_mpz(w.get_mpz_t(), want);
    EXPECT_EQ(expr_to_rational(pool, *a.to_matrix(pool).det(pool)), mpq_class(w)) << "n = " << n;
    fmpz_clear(want);
    fmpz_clear(got);
  }
}

TEST_F(FlintOracle, Rank) {
  std::uniform_int_distribution<std::size_t> dim(1, 14);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t m = dim(rng), n = dim(rng);
    const std::size_t r = std::uniform_int_distribution<std::size_t>(0, std::min(m, n))(rng);
    ZMat a(m, n);
    if (r == 0)
      fmpz_mat_zero(a.m);
    else
      low_rank(a, r, trial % 2 == 0 ? 4 : 40);
    // Zero columns move the pivots off the leading ones.
    if (trial % 3 == 2)
      for (std::size_t j = 0; j < n; j += 2)
        for (std::size_t i = 0; i < m; ++i) fmpz_zero(fmpz_mat_entry(a.m, i, j));
    const auto want = static_cast<std::size_t>(fmpz_mat_rank(a.m));
    const Matrix mm = a.to_matrix(pool);
    EXPECT_EQ(*mm.rank(pool), want) << m << "x" << n;
    // The pivot columns are those of FLINT's reduced row echelon form, and the pivot rows are
    // independent rows of the input.
    const RankProfile p = *linalg_rank(mm, pool);
    ZMat red(m, n), picked(want, n);
    fmpz_t den;
    fmpz_init(den);
    fmpz_mat_rref(red.m, den, a.m);
    fmpz_clear(den);
    std::vector<std::size_t> columns;
    for (std::size_t i = 0, c = 0; i < want; ++i, ++c) {
      while (fmpz_is_zero(fmpz_mat_entry(red.m, i, c))) ++c;
      columns.push_back(c);
    }
    EXPECT_EQ(p.pivot_columns, columns) << m << "x" << n;
    std::size_t k = 0;
    for (std::size_t i = 0; i < m; ++i) {
      if (!p.pivot_rows[i]) continue;
      ASSERT_LT(k, want) << m << "x" << n;
      for (std::size_t j = 0; j < n; ++j)
        fmpz_set(fmpz_mat_entry(picked.m, k, j), fmpz_mat_entry(a.m, i, j));
      ++k;
    }
    EXPECT_EQ(k, want) << m << "x" << n;
    EXPECT_EQ(static_cast<std::size_t>(fmpz_mat_rank(picked.m)), want) << m << "x" << n;
  }
}

// det(λI − M) of integer and rational matrices, as the expression of the cofactor expansion,
// has FLINT's characteristic polynomial as its value; so has the determinant of a grid that
// mixes integers and fractions.
TEST_F(FlintOracle, CharacteristicPolynomial) {
  std::uniform_int_distribution<int> dim(1, 6), entry(-9, 9), den(1, 4);
  for (int trial = 0; trial < 24; ++trial) {
    const auto n = static_cast<std::size_t>(dim(rng));
    const auto sn = static_cast<slong>(n);
    fmpq_mat_t a;
    fmpq_mat_init(a, sn, sn);
    std::vector<ExprId> d;
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        const mpq_class q(entry(rng), trial % 2 == 0 ? 1 : den(rng));
        mpq_class c = q;
        c.canonicalize();
        fmpq_set_mpq(fmpq_mat_entry(a, i, j), c.get_mpq_t());
        d.push_back(c.get_den() == 1 ? pool.integer(c.get_num())
                                     : pool.rational(c.get_num(), c.get_den()));
      }
    const Matrix m(std::move(d), n, n);
    auto cp = m.characteristic_polynomial(pool);
    ASSERT_TRUE(cp.has_value());
    auto got = poly::UniPoly::from_expr_over_q(cp->poly, cp->lambda, pool);
    ASSERT_TRUE(got.has_value()) << "trial " << trial;
    fmpq_poly_t want;
    fmpq_poly_init(want);
    fmpq_mat_charpoly(want, a);
    fmpz_poly_t num;
    fmpz_poly_init(num);
    fmpq_poly_get_numerator(num, want);
    // Both are primitive integer multiples of one monic polynomial with positive leading terms.
    fmpz_poly_struct* g = got->poly.raw();
    fmpz_poly_primitive_part(g, g);
    EXPECT_TRUE(fmpz_poly_equal(g, num)) << "trial " << trial << ", n = " << n;
    fmpq_t det;
    fmpq_init(det);
    fmpq_mat_det(det, a);
    mpq_class want_det;
    fmpq_get_mpq(want_det.get_mpq_t(), det);
    EXPECT_EQ(expr_to_rational(pool, *m.det(pool)), want_det) << "trial " << trial;
    fmpq_clear(det);
    fmpz_poly_clear(num);
    fmpq_poly_clear(want);
    fmpq_mat_clear(a);
  }
}

// Determinant, inverse and rank of rational grids against fmpq_mat_det, fmpq_mat_inv and the
// rank of fmpq_mat_rref: Integer and Rational leaves with small denominators, with word-sized
// ones whose row lcm outgrows a word, and with denominators past a word; singular, zero, 1×1 and
// 0×0 grids, and a grid with one compound constant entry. The nodes are the ones of the values
// in lowest terms.
TEST_F(FlintOracle, RationalGridsAgainstFlint) {
  enum class Kind { Small, Medium, Wide, Singular, Zero, Compound };
  struct Case {
    std::size_t rows, cols;
    Kind kind;
  };
  const std::vector<Case> cases{
      {0, 0, Kind::Small},    {1, 1, Kind::Small},     {1, 1, Kind::Zero},
      {2, 2, Kind::Small},    {3, 3, Kind::Small},     {5, 5, Kind::Small},
      {5, 5, Kind::Wide},     {5, 5, Kind::Singular},  {5, 5, Kind::Zero},
      {6, 6, Kind::Compound}, {15, 15, Kind::Small},   {15, 15, Kind::Wide},
      {16, 16, Kind::Small},  {20, 20, Kind::Singular}, {3, 7, Kind::Small},
      {7, 3, Kind::Wide},     {4, 9, Kind::Singular},  {5, 5, Kind::Medium},
      {3, 8, Kind::Medium},
  };
  std::uniform_int_distribution<int> entry(-9, 9), den(1, 4);
  std::uniform_int_distribution<unsigned long> wide(1, 1UL << 40);
  const auto node = [&](const mpq_class& q) {
    return q.get_den() == 1 ? pool.integer(q.get_num()) : pool.rational(q.get_num(), q.get_den());
  };
  for (const auto& [r, c, kind] : cases) {
    fmpq_mat_t a;
    fmpq_mat_init(a, static_cast<slong>(r), static_cast<slong>(c));
    std::vector<ExprId> d;
    for (std::size_t i = 0; i < r; ++i)
      for (std::size_t j = 0; j < c; ++j) {
        mpq_class q = 0;
        if (kind == Kind::Singular && i == r - 1 && i > 0) {
          // The last row is the sum of the first two (or the first one again).
          fmpq_add(fmpq_mat_entry(a, i, j), fmpq_mat_entry(a, 0, j),
                   fmpq_mat_entry(a, r > 2 ? 1 : 0, j));
          fmpq_get_mpq(q.get_mpq_t(), fmpq_mat_entry(a, i, j));
        } else if (kind != Kind::Zero) {
          const mpz_class dq = kind == Kind::Wide     ? mpz_class(wide(rng)) * mpz_class(wide(rng))
                               : kind == Kind::Medium ? mpz_class(wide(rng))
                                                      : mpz_class(den(rng));
          q = mpq_class(entry(rng), dq);
          q.canonicalize();
        }
        fmpq_set_mpq(fmpq_mat_entry(a, i, j), q.get_mpq_t());
        // One entry a sum of two fractions: valued, not a leaf.
        if (kind == Kind::Compound && i == 1 && j == 2)
          d.push_back(pool.add({node(q - mpq_class(1, 3)), pool.rational_i32(1, 3)}));
        else
          d.push_back(node(q));
      }
    const Matrix m(std::move(d), r, c);
    const std::string at = std::to_string(r) + "x" + std::to_string(c) + " kind " +
                           std::to_string(static_cast<int>(kind));
    fmpq_mat_t red;
    fmpq_mat_init(red, static_cast<slong>(r), static_cast<slong>(c));
    EXPECT_EQ(*m.rank(pool), static_cast<std::size_t>(fmpq_mat_rref(red, a))) << at;
    fmpq_mat_clear(red);
    if (r == c) {
      fmpq_t det;
      fmpq_init(det);
      fmpq_mat_det(det, a);
      mpq_class want;
      fmpq_get_mpq(want.get_mpq_t(), det);
      fmpq_clear(det);
      const ExprId got = *m.det(pool);
      EXPECT_EQ(expr_to_rational(pool, got), want) << at;
      if (r >= 3) {
        EXPECT_EQ(got, node(want)) << at;
      }
      fmpq_mat_t inv;
      fmpq_mat_init(inv, static_cast<slong>(r), static_cast<slong>(r));
      const bool invertible = r == 0 || fmpq_mat_inv(inv, a) != 0;
      auto mi = m.inverse(pool);
      ASSERT_EQ(mi.has_value(), invertible) << at;
      if (invertible) {
        for (std::size_t i = 0; i < r; ++i)
          for (std::size_t j = 0; j < r; ++j) {
            mpq_class w;
            fmpq_get_mpq(w.get_mpq_t(), fmpq_mat_entry(inv, i, j));
            EXPECT_EQ(mi->at(i, j), pool.rational(w.get_num(), w.get_den())) << at;
          }
      } else {
        EXPECT_EQ(std::get<MatrixError>(mi.error()).kind, MatrixError::Kind::SingularMatrix) << at;
      }
      fmpq_mat_clear(inv);
    }
    fmpq_mat_clear(a);
  }
}

// From 10 rows and columns on the rank comes from the multimodular echelon form: shapes at and
// past that size, of every rank from 0 to full, small and large entries.
TEST_F(FlintOracle, RankOfLargerShapes) {
  const std::vector<std::pair<std::size_t, std::size_t>> shapes{{10, 10}, {10, 40}, {40, 10},
                                                                {30, 30}, {12, 25}};
  for (const auto& [m, n] : shapes)
    for (const std::size_t r : {std::size_t{0}, std::size_t{1}, std::min(m, n) / 2, std::min(m, n)})
      for (const unsigned bits : {5u, 200u}) {
        ZMat a(m, n);
        if (r == 0)
          fmpz_mat_zero(a.m);
        else
          low_rank(a, r, bits);
        const auto want = static_cast<std::size_t>(fmpz_mat_rank(a.m));
        EXPECT_EQ(*a.to_matrix(pool).rank(pool), want) << m << "x" << n << ", rank " << r;
      }
}

// p(A) for an integer polynomial p and a rational matrix A, by Horner.
void eval_at(fmpq_mat_t out, const fmpz_poly_t p, const fmpq_mat_t a) {
  fmpq_mat_zero(out);
  for (slong i = fmpz_poly_degree(p); i >= 0; --i) {
    fmpq_mat_mul(out, out, a);
    for (slong d = 0; d < fmpq_mat_nrows(a); ++d)
      fmpq_add_fmpz(fmpq_mat_entry(out, d, d), fmpq_mat_entry(out, d, d),
                    fmpz_poly_get_coeff_ptr(p, i));
  }
}

// p annihilates A and no proper divisor of p by one of its irreducible factors does: p is a
// multiple of the minimal polynomial of A by a constant.
void expect_minimal(const fmpz_poly_t p, const fmpq_mat_t a, int trial) {
  fmpq_mat_t v;
  fmpq_mat_init(v, fmpq_mat_nrows(a), fmpq_mat_ncols(a));
  eval_at(v, p, a);
  EXPECT_TRUE(fmpq_mat_is_zero(v)) << "trial " << trial << ": p(A) ≠ 0";
  fmpz_poly_factor_t f;
  fmpz_poly_factor_init(f);
  fmpz_poly_factor(f, p);
  fmpz_poly_t quo;
  fmpz_poly_init(quo);
  for (slong k = 0; k < f->num; ++k) {
    fmpz_poly_div(quo, p, f->p + k);
    eval_at(v, quo, a);
    EXPECT_FALSE(fmpq_mat_is_zero(v)) << "trial " << trial << ": a proper divisor annihilates";
  }
  fmpz_poly_clear(quo);
  fmpz_poly_factor_clear(f);
  fmpq_mat_clear(v);
}

// Block-diagonal companion matrices of products of linear and quadratic factors (some repeated,
// some blocks sharing factors so that the minimal polynomial is a proper divisor of the
// characteristic one), conjugated by a random unimodular matrix.
TEST_F(FlintOracle, MinimalPolynomial) {
  std::uniform_int_distribution<int> coef(-4, 4), count(1, 3), kind(0, 2);
  for (int trial = 0; trial < 30; ++trial) {
    std::vector<std::vector<mpz_class>> blocks;  // monic polynomials, ascending coefficients
    const int nblocks = count(rng);
    std::vector<mpz_class> shared{coef(rng), 1};  // a linear factor common to several blocks
    for (int b = 0; b < nblocks; ++b) {
      fmpz_poly_t f, g;
      fmpz_poly_init(f);
      fmpz_poly_init(g);
      fmpz_poly_set_coeff_si(f, 0, shared[0].get_si());
      fmpz_poly_set_coeff_si(f, 1, 1);
      const int extra = count(rng) - 1;
      for (int k = 0; k < extra; ++k) {
        fmpz_poly_zero(g);
        fmpz_poly_set_coeff_si(g, 0, coef(rng));
        if (kind(rng) == 0) {
          fmpz_poly_set_coeff_si(g, 1, coef(rng));
          fmpz_poly_set_coeff_si(g, 2, 1);
        } else {
          fmpz_poly_set_coeff_si(g, 1, 1);
        }
        fmpz_poly_mul(f, f, g);
      }
      std::vector<mpz_class> c(static_cast<std::size_t>(fmpz_poly_length(f)));
      for (std::size_t k = 0; k < c.size(); ++k)
        corvenna::flint::get_coeff(c[k].get_mpz_t(), f, static_cast<slong>(k));
      blocks.push_back(std::move(c));
      fmpz_poly_clear(f);
      fmpz_poly_clear(g);
    }
    std::size_t n = 0;
    for (const auto& c : blocks) n += c.size() - 1;
    ZMat b(n, n), u(n, n), uinv(n, n), t(n, n), a(n, n);
    std::size_t at = 0;
    for (const auto& c : blocks) {  // companion: ones below the diagonal, −c in the last column
      const std::size_t d = c.size() - 1;
      for (std::size_t k = 0; k < d; ++k) {
        if (k > 0) fmpz_one(fmpz_mat_entry(b.m, at + k, at + k - 1));
        fmpz_set_mpz(fmpz_mat_entry(b.m, at + k, at + d - 1), mpz_class(-c[k]).get_mpz_t());
      }
      at += d;
    }
    fmpz_mat_one(u.m);
    std::uniform_int_distribution<std::size_t> idx(0, n - 1);
    for (int s = 0; s < 3 * static_cast<int>(n); ++s) {  // row additions keep det U = 1
      const std::size_t i = idx(rng), j = idx(rng);
      if (i == j) continue;
      const slong f = coef(rng);
      for (std::size_t k = 0; k < n; ++k)
        fmpz_addmul_si(fmpz_mat_entry(u.m, i, k), fmpz_mat_entry(u.m, j, k), f);
    }
    fmpz_t den;
    fmpz_init(den);
    ASSERT_TRUE(fmpz_mat_inv(uinv.m, den, u.m));
    ASSERT_TRUE(fmpz_is_pm1(den));
    fmpz_mat_scalar_mul_fmpz(uinv.m, uinv.m, den);  // den = ±1: the integral inverse
    fmpz_clear(den);
    fmpz_mat_mul(t.m, u.m, b.m);
    fmpz_mat_mul(a.m, t.m, uinv.m);

    fmpz_poly_t want;
    fmpz_poly_init(want);
    if (fmpz_mat_is_zero(a.m)) {
      fmpz_poly_set_coeff_si(want, 1, 1);  // FLINT answers 1 for the zero matrix; it is λ
    } else {
      fmpz_mat_minpoly(want, a.m);
    }
    auto got = linalg_minimal_polynomial(a.to_matrix(pool), pool);
    ASSERT_TRUE(got.has_value()) << "trial " << trial;
    auto p = poly::UniPoly::from_expr_over_q(got->poly, got->lambda, pool);
    ASSERT_TRUE(p.has_value());
    fmpz_poly_struct* gp = p->poly.raw();
    fmpz_poly_primitive_part(gp, gp);
    if (fmpz_sgn(fmpz_poly_lead(gp)) < 0) fmpz_poly_neg(gp, gp);
    EXPECT_TRUE(fmpz_poly_equal(gp, want))
        << "trial " << trial << ", n = " << n << ": " << fmpz_poly_get_str_pretty(gp, "x") << " vs "
        << fmpz_poly_get_str_pretty(want, "x") << " for " << a.to_matrix(pool).display(pool);
    // The integer route calls fmpz_mat_minpoly itself, so minimality is checked on its own too.
    fmpq_mat_t aq;
    fmpq_mat_init(aq, static_cast<slong>(n), static_cast<slong>(n));
    fmpq_mat_set_fmpz_mat(aq, a.m);
    expect_minimal(gp, aq, trial);
    fmpq_mat_clear(aq);
    fmpz_poly_clear(want);
  }
}

bool is_diagonal(const IntRows& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    for (std::size_t j = 0; j < s[i].size(); ++j)
      if (i != j && s[i][j] != 0) return false;
  return true;
}

TEST_F(FlintOracle, SmithForm) {
  std::uniform_int_distribution<std::size_t> dim(1, 12);
  for (int trial = 0; trial < 80; ++trial) {
    const std::size_t m = dim(rng), n = dim(rng);
    ZMat a(m, n), want(m, n);
    if (trial % 3 == 0)
      low_rank(a, std::max<std::size_t>(1, std::min(m, n) / 2), 5);
    else
      fill(a, trial % 3 == 1 ? 4 : 30);
    fmpz_mat_snf(want.m, a.m);
    auto [s, u, v] = smith_normal_form_int(a.rows_list());
    EXPECT_TRUE(is_diagonal(s)) << m << "x" << n;
    EXPECT_EQ(s, want.rows_list()) << m << "x" << n;
  }
}

// Rational matrices P·J·P⁻¹ with J in Jordan form (eigenvalues among 0, ±1/2, 2/3, −3, blocks
// of several sizes, the zero matrix among them): the minimal polynomial annihilates A, and no
// proper divisor by one of its irreducible factors does, so it is the minimal one; it is the
// primitive integer multiple with a positive leading coefficient, and divides the
// characteristic polynomial.
TEST_F(FlintOracle, RationalMinimalPolynomialIsMinimal) {
  const std::vector<mpq_class> evs{0, mpq_class(1, 2), mpq_class(-1, 2), mpq_class(2, 3), -3};
  std::uniform_int_distribution<int> dim(1, 7), pick(0, 4), entry(-3, 3), den(1, 3), coin(0, 1);
  Matrix zero = Matrix::zeros(4, 4, pool);
  for (int trial = 0; trial < 60; ++trial) {
    const auto n = static_cast<std::size_t>(dim(rng));
    fmpq_mat_t j, pm, pinv, t, a;
    const auto sn = static_cast<slong>(n);
    for (auto* x : {j, pm, pinv, t, a}) fmpq_mat_init(x, sn, sn);
    for (std::size_t i = 0; i < n; ++i) {
      fmpq_set_mpq(fmpq_mat_entry(j, i, i), evs[trial % 7 == 0 ? 0 : pick(rng)].get_mpq_t());
      const bool same =
          i > 0 && fmpq_equal(fmpq_mat_entry(j, i, i), fmpq_mat_entry(j, i - 1, i - 1));
      if (same && coin(rng) == 1) fmpq_one(fmpq_mat_entry(j, i - 1, i));
    }
    do {
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
          fmpq_set_si(fmpq_mat_entry(pm, r, c), entry(rng), static_cast<ulong>(den(rng)));
    } while (fmpq_mat_inv(pinv, pm) == 0);
    fmpq_mat_mul(t, pm, j);
    fmpq_mat_mul(a, t, pinv);

    std::vector<ExprId> d;
    mpq_class q;
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) {
        fmpq_get_mpq(q.get_mpq_t(), fmpq_mat_entry(a, r, c));
        d.push_back(q.get_den() == 1 ? pool.integer(q.get_num())
                                     : pool.rational(q.get_num(), q.get_den()));
      }
    const Matrix m(std::move(d), n, n);
    auto got = linalg_minimal_polynomial(m, pool);
    ASSERT_TRUE(got.has_value()) << "trial " << trial;
    auto up = poly::UniPoly::from_expr_over_q(got->poly, got->lambda, pool);
    ASSERT_TRUE(up.has_value());
    const fmpz_poly_struct* p = up->poly.raw();
    fmpz_t content;
    fmpz_init(content);
    fmpz_poly_content(content, p);
    EXPECT_TRUE(fmpz_is_one(content)) << "trial " << trial;
    EXPECT_GT(fmpz_sgn(fmpz_poly_lead(p)), 0) << "trial " << trial;
    fmpz_clear(content);

    expect_minimal(p, a, trial);
    fmpq_poly_t cp, pq, rem;
    fmpq_poly_init(cp);
    fmpq_poly_init(pq);
    fmpq_poly_init(rem);
    fmpq_mat_charpoly(cp, a);
    fmpq_poly_set_fmpz_poly(pq, p);
    fmpq_poly_rem(rem, cp, pq);
    EXPECT_TRUE(fmpq_poly_is_zero(rem)) << "trial " << trial;
    for (auto* x : {cp, pq, rem}) fmpq_poly_clear(x);
    for (auto* x : {j, pm, pinv, t, a}) fmpq_mat_clear(x);
  }
  auto z = linalg_minimal_polynomial(zero, pool);  // λ, where FLINT alone answers 1
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(poly::UniPoly::from_expr_over_q(z->poly, z->lambda, pool)->poly.coefficients(),
            (std::vector<mpz_class>{0, 1}));
}

// The rational canonical form of P·J·P⁻¹ (J in Jordan form with repeated eigenvalues, or a
// block-diagonal of repeated companion blocks): F is block-diagonal of companion matrices whose
// polynomials divide successively, the transform satisfies P⁻¹·A·P = F (fmpq_mat_inv and
// fmpq_mat_mul), the last polynomial is fmpq_mat_minpoly and their product fmpq_mat_charpoly.
TEST_F(FlintOracle, RationalCanonicalFormAgainstFlint) {
  const std::vector<mpq_class> evs{0, mpq_class(1, 2), 1, 2, -3};
  std::uniform_int_distribution<int> dim(1, 6), pick(0, 4), entry(-3, 3), den(1, 2), coin(0, 2);
  auto to_fmpq = [](fmpq_mat_t out, const QRows& g) {
    for (std::size_t r = 0; r < g.size(); ++r)
      for (std::size_t c = 0; c < g[r].size(); ++c)
        fmpq_set_mpq(fmpq_mat_entry(out, r, c), g[r][c].get_mpq_t());
  };
  for (int trial = 0; trial < 80; ++trial) {
    const auto n = static_cast<std::size_t>(dim(rng));
    const auto sn = static_cast<slong>(n);
    fmpq_mat_t j, pm, pinv, t, a;
    for (auto* x : {j, pm, pinv, t, a}) fmpq_mat_init(x, sn, sn);
    if (trial % 2 == 0) {
      // Few eigenvalues, so that blocks repeat: diag(1, 1, 2, 2), Jordan blocks of one value.
      for (std::size_t i = 0; i < n; ++i) {
        const auto e = static_cast<std::size_t>(pick(rng) % 3);
        fmpq_set_mpq(fmpq_mat_entry(j, i, i), evs[e].get_mpq_t());
        const bool same =
            i > 0 && fmpq_equal(fmpq_mat_entry(j, i, i), fmpq_mat_entry(j, i - 1, i - 1));
        if (same && coin(rng) == 0) fmpq_one(fmpq_mat_entry(j, i - 1, i));
      }
    } else {
      // Companion blocks of x² + 1 and x − 2, repeated.
      for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && coin(rng) != 0) {
          fmpq_one(fmpq_mat_entry(j, i + 1, i));
          fmpq_set_si(fmpq_mat_entry(j, i, i + 1), -1, 1);
          i += 2;
        } else {
          fmpq_set_si(fmpq_mat_entry(j, i, i), 2, 1);
          i += 1;
        }
      }
    }
    do {
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = 0; c < n; ++c)
          fmpq_set_si(fmpq_mat_entry(pm, r, c), entry(rng), static_cast<ulong>(den(rng)));
    } while (trial % 5 != 0 && fmpq_mat_inv(pinv, pm) == 0);
    if (trial % 5 == 0) {
      fmpq_mat_set(a, j);  // the block matrix itself
    } else {
      fmpq_mat_mul(t, pm, j);
      fmpq_mat_mul(a, t, pinv);
    }
    std::vector<ExprId> d;
    mpq_class q;
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) {
        fmpq_get_mpq(q.get_mpq_t(), fmpq_mat_entry(a, r, c));
        d.push_back(pool.rational(q.get_num(), q.get_den()));
      }
    const Matrix m(std::move(d), n, n);
    auto got = linalg_rational_canonical_form(m, pool);
    ASSERT_TRUE(got.has_value()) << "trial " << trial << " " << m.display(pool) << ": "
                                 << got.error().message();
    auto gp = detail::grid_of(got->p, pool, true), gf = detail::grid_of(got->form, pool, true);
    ASSERT_TRUE(gp && gf) << "trial " << trial;
    fmpq_mat_t p, f, pi, lhs;
    for (auto* x : {p, f, pi, lhs}) fmpq_mat_init(x, sn, sn);
    to_fmpq(p, *gp);
    to_fmpq(f, *gf);
    ASSERT_TRUE(fmpq_mat_inv(pi, p)) << "trial " << trial << ": singular P";
    fmpq_mat_mul(t, pi, a);
    fmpq_mat_mul(lhs, t, p);
    EXPECT_TRUE(fmpq_mat_equal(lhs, f)) << "trial " << trial << " " << m.display(pool);

    // The companion blocks of F, read and checked entry by entry.
    std::vector<field::QPoly> polys;
    for (std::size_t i = 0; i < n;) {
      std::size_t w = 1;
      while (i + w < n && fmpq_is_one(fmpq_mat_entry(f, i + w, i + w - 1))) ++w;
      for (std::size_t r = 0; r < n; ++r)
        for (std::size_t c = i; c < i + w; ++c) {
          if (r >= i && r < i + w && c == i + w - 1) continue;
          const bool one = r == c + 1 && c + 1 < i + w;
          EXPECT_TRUE(one ? fmpq_is_one(fmpq_mat_entry(f, r, c))
                          : fmpq_is_zero(fmpq_mat_entry(f, r, c)))
              << "trial " << trial << " at " << r << "," << c;
        }
      for (std::size_t r = 0; r < n; ++r)
        if (r < i || r >= i + w) {
          EXPECT_TRUE(fmpq_is_zero(fmpq_mat_entry(f, r, i + w - 1)));
        }
      field::QPoly& g = polys.emplace_back();
      fmpq_poly_set_coeff_si(g.get(), static_cast<slong>(w), 1);
      fmpq_t c;
      fmpq_init(c);
      for (std::size_t k = 0; k < w; ++k) {
        fmpq_neg(c, fmpq_mat_entry(f, i + k, i + w - 1));
        fmpq_poly_set_coeff_fmpq(g.get(), static_cast<slong>(k), c);
      }
      fmpq_clear(c);
      i += w;
    }
    fmpq_poly_t prod, rem, cp, mp;
    for (auto* x : {prod, rem, cp, mp}) fmpq_poly_init(x);
    fmpq_poly_one(prod);
    for (std::size_t k = 0; k < polys.size(); ++k) {
      fmpq_poly_mul(prod, prod, polys[k].get());
      if (k + 1 < polys.size()) {
        fmpq_poly_rem(rem, polys[k + 1].get(), polys[k].get());
        EXPECT_TRUE(fmpq_poly_is_zero(rem)) << "trial " << trial << ": factor " << k;
      }
    }
    fmpq_mat_charpoly(cp, a);
    EXPECT_TRUE(fmpq_poly_equal(prod, cp)) << "trial " << trial;
    if (!fmpq_mat_is_zero(a)) {  // FLINT answers 1 for the zero matrix
      fmpq_mat_minpoly(mp, a);
      EXPECT_TRUE(fmpq_poly_equal(polys.back().get(), mp)) << "trial " << trial;
    }
    for (auto* x : {prod, rem, cp, mp}) fmpq_poly_clear(x);
    for (auto* x : {p, f, pi, lhs}) fmpq_mat_clear(x);
    for (auto* x : {j, pm, pinv, t, a}) fmpq_mat_clear(x);
  }
}

}  // namespace
}  // namespace corvenna::matrix
