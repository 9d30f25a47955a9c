// The exact linear solver against FLINT's integer ranks and determinants, and by substitution.
#include "core/field/linear.hpp"

#include <gtest/gtest.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz_mat.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>

#include "core/base/fatal.hpp"

namespace corvenna::field {
namespace {

using Rows = QRows;
using Vec = QRow;

// rank of the first `cols` columns of a (integer entries), by FLINT's integer rank.
std::size_t flint_rank(const Rows& a, std::size_t cols) {
  // No rows or no columns means rank 0, decided before a FLINT matrix is set up.
  if (a.empty() || cols == 0) return 0;
  fmpz_mat_t m;
  fmpz_mat_init(m, static_cast<slong>(a.size()), static_cast<slong>(cols));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < cols; ++j) {
      // Just the numerator is copied below, so a fraction would give the rank of a different
      // matrix. The failure is non-fatal, so the loop goes on and the matrix is still cleared.
      if (a[i][j].get_den() != 1) ADD_FAILURE() << "integer entries expected";
      fmpz_set_mpz(fmpz_mat_entry(m, i, j), a[i][j].get_num_mpz_t());
    }
  const auto r = static_cast<std::size_t>(fmpz_mat_rank(m));
  fmpz_mat_clear(m);
  return r;
}

// Expects a square matrix with integer entries: the row count serves as the column count, and
// denominators are not looked at. The result is copied into a GMP integer before the FLINT values
// are cleared.
mpz_class flint_det(const Rows& a) {
  fmpz_mat_t m;
  fmpz_mat_init(m, static_cast<slong>(a.size()), static_cast<slong>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j)
      fmpz_set_mpz(fmpz_mat_entry(m, i, j), a[i][j].get_num_mpz_t());
  fmpz_t d;
  fmpz_init(d);
  fmpz_mat_det(d, m);
  mpz_class out;
  fmpz_get_mpz(out.get_mpz_t(), d);
  fmpz_clear(d);
  fmpz_mat_clear(m);
  return out;
}

// Takes the matrix by value, so the caller's copy keeps its width. b needs an entry for each row.
Rows with_column(Rows a, const Vec& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i].push_back(b[i]);
  return a;
}

// The length of x sets how many columns take part, so further entries in a row are ignored. The
// arithmetic is exact, which lets the tests compare products with ==.
Vec times(const Rows& a, const Vec& x) {
  Vec out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) out[i] += a[i][j] * x[j];
  return out;
}

// The pivots of the column-order elimination: the columns that raise the rank of those before.
std::vector<std::size_t> prefix_pivots(const Rows& a, std::size_t n) {
  std::vector<std::size_t> out;
  // Columns (1,0), (2,0), (0,1) have prefix ranks 1, 1, 2, so the pivots are 0 and 2. The result
  // is ascending, which the binary searches in the tests need.
  for (std::size_t c = 0, before = 0; c < n; ++c) {
    const std::size_t r = flint_rank(a, c + 1);
    if (r > before) out.push_back(c);
    before = r;
  }
  return out;
}

// m × n integer matrices of rank at most `rank` (a product of m × rank and rank × n factors),
// small entries so that many rows and columns are dependent.
struct Gen {
  // Fixed seed: each test makes its own generator, so its draws do not depend on which other tests
  // ran before.
  std::mt19937_64 rng{20261216};
  long small(long lo, long hi) { return std::uniform_int_distribution<long>(lo, hi)(rng); }
  Rows matrix(std::size_t m, std::size_t n, std::size_t rank) {
    // With rank 0 the inner loop below never runs and the product stays the zero matrix.
    Rows l(m, Vec(rank)), r(rank, Vec(n)), a(m, Vec(n));
    for (auto& row : l)
      for (auto& v : row) v = small(-3, 3);
    for (auto& row : r)
      for (auto& v : row) v = small(0, 4) < 3 ? small(-9, 9) : 0;  // some zeros, like the ansätze
    for (std::size_t i = 0; i < m; ++i)
      for (std::size_t k = 0; k < rank; ++k)
        for (std::size_t j = 0; j < n; ++j) a[i][j] += l[i][k] * r[k][j];
    return a;
  }
  Vec vec(std::size_t n) {
    Vec v(n);
    for (auto& e : v) e = small(-20, 20);
    return v;
  }
};

TEST(ExactLinearQ, RandomSystemsAgreeWithFlintRanks) {
  Gen g;
  int unique = 0, consistent = 0, inconsistent = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Small systems are eliminated over mpq; the dense larger ones pass the sparse elimination's
    // budget and are finished by FLINT.
    const long top = trial % 5 == 0 ? 40 : 9;
    const std::size_t m = static_cast<std::size_t>(g.small(1, top));
    const std::size_t n = static_cast<std::size_t>(g.small(1, top));
    // The rank cannot exceed the smaller dimension, and 0 is allowed, so zero matrices come up
    // too.
    const auto rank = static_cast<std::size_t>(g.small(0, static_cast<long>(std::min(m, n))));
    const Rows a = g.matrix(m, n, rank);
    // b in the column space half of the time, random (usually outside) otherwise.
    const Vec b = trial % 2 == 0 ? times(a, g.vec(n)) : g.vec(m);
    const std::string label = "trial " + std::to_string(trial);
    const std::optional<Vec> x = solve_linear_system_q(a, b, n);
    const std::size_t ra = flint_rank(a, n), rab = flint_rank(with_column(a, b), n + 1);
    // A system is solvable exactly when appending b leaves the rank unchanged. This has to be an
    // ASSERT, because what follows branches on x and dereferences it.
    ASSERT_EQ(x.has_value(), ra == rab) << label;
    if (!x) {
      ++inconsistent;
      continue;
    }
    // Substitution checks the solution without assuming that it is the sole one.
    EXPECT_EQ(times(a, *x), b) << label;
    // The particular solution the callers rely on: unknowns off the pivot columns are 0.
    const std::vector<std::size_t> piv = prefix_pivots(a, n);
    EXPECT_EQ(pivot_columns_q(a, n), piv) << label;
    // When columns are dependent many solutions exist; requiring zeros off the pivots singles out
    // one of them.
    for (std::size_t j = 0; j < n; ++j) {
      if (std::binary_search(piv.begin(), piv.end(), j)) continue;
      EXPECT_EQ(sgn((*x)[j]), 0) << label;
    }
    // Full column rank leaves no free unknown, so the solution is unique; the other solvable
    // systems are counted apart.
    ++(ra == n ? unique : consistent);
  }
  // The draw covers every kind of system.
  EXPECT_GT(unique, 10);
  EXPECT_GT(consistent, 10);
  EXPECT_GT(inconsistent, 10);
}

TEST(ExactLinearQ, SquareAndColumnSolvesRefuseExactlyTheSingular) {
  Gen g;
  for (int trial = 0; trial < 200; ++trial) {
    const std::size_t n = static_cast<std::size_t>(g.small(1, 8));
    const std::size_t rank =
        trial % 3 == 0 ? static_cast<std::size_t>(g.small(0, static_cast<long>(n))) : n;
    Rows a = g.matrix(n, n, rank);
    if (trial % 3 != 0)  // keep most of them invertible: a dominant diagonal
      for (std::size_t i = 0; i < n; ++i) a[i][i] += 50;
    const Vec b = g.vec(n), b2 = g.vec(n);
    // The determinant of the final matrix decides, not the drawn rank: a product of full-size
    // factors can still be singular, and the diagonal shift makes that unlikely rather than
    // impossible.
    const bool singular = flint_det(a) == 0;
    const std::string label = "trial " + std::to_string(trial);

    const std::optional<Vec> x = solve_square_q(a, b);
    ASSERT_EQ(x.has_value(), !singular) << label;

    // solve_columns_q takes the matrix as a list of columns, so this is the transpose of a.
    Rows columns(n, Vec(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) columns[j][i] = a[i][j];
    // Two right sides in one call; the solutions must come back in the same order, as the last two
    // checks show.
    const Rows rhs{b, b2};
    const std::optional<Rows> y = solve_columns_q(columns, rhs, n);
    ASSERT_EQ(y.has_value(), !singular) << label;
    if (singular) continue;
    EXPECT_EQ(times(a, *x), b) << label;
    EXPECT_EQ(times(a, (*y)[0]), b) << label;
    EXPECT_EQ(times(a, (*y)[1]), b2) << label;
  }
}

TEST(ExactLinearQ, RationalEntriesAndEdgeShapes) {
  const mpq_class h(1, 2), t(1, 3);
  struct Case {
    const char* name;
    Rows rows;
    Vec rhs;
    std::size_t n;
    // Absent when the system must be refused.
    std::optional<Vec> want;
  };
  // In the first case x/3 + y/2 = 1 and x = y, so 5x/6 = 1 and both are 6/5. In the last case n =
  // 2 hides the 7, leaving 2x = 1 with y free and therefore 0.
  const std::vector<Case> cases{
      {"rational", {{t, h}, {1, -1}}, {1, 0}, 2, Vec{mpq_class(6, 5), mpq_class(6, 5)}},
      {"no rows", {}, {}, 2, Vec{0, 0}},
      {"no unknowns, zero rhs", {{}}, {0}, 0, Vec{}},
      {"no unknowns, non-zero rhs", {{}}, {1}, 0, std::nullopt},
      {"zero row, non-zero rhs", {{0, 0}}, {h}, 2, std::nullopt},
      {"entries past n ignored", {{2, 0, 7}}, {1}, 2, Vec{h, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(solve_linear_system_q(c.rows, c.rhs, c.n), c.want) << c.name;
  }
  // Malformed shapes are fatal errors, not absent results: a row shorter than n, a right side
  // shorter than the row list, and a matrix that is not square.
  EXPECT_THROW((void)solve_linear_system_q({{1}}, {1}, 2), FatalError);
  EXPECT_THROW((void)solve_linear_system_q({{1, 1}}, {}, 2), FatalError);
  EXPECT_THROW((void)solve_square_q({{1, 1}}, Vec{1, 1}), FatalError);
}

TEST(ExactLinearQ, IncrementalColumnsAgreeWithFlintRanksAtEveryStep) {
  Gen g;
  for (int trial = 0; trial < 40; ++trial) {
    const std::size_t m = static_cast<std::size_t>(g.small(1, 10));
    const std::size_t n = static_cast<std::size_t>(g.small(1, 10));
    const auto rank = static_cast<std::size_t>(g.small(0, static_cast<long>(std::min(m, n))));
    const Rows a = g.matrix(m, n, rank);
    // Two thirds of the right sides lie in the span of all n columns, so a system may be refused
    // for the first few columns and become solvable later.
    const Vec b = trial % 3 == 0 ? g.vec(m) : times(a, g.vec(n));
    // The right side is fixed at construction; columns then arrive one at a time, and solve is
    // called after each to answer for the columns so far.
    IncrementalSolverQ solver(b);
    for (std::size_t k = 1; k <= n; ++k) {
      Vec column(m);
      for (std::size_t i = 0; i < m; ++i) column[i] = a[i][k - 1];
      solver.add_column(column);
      const std::optional<Vec> x = solver.solve();
      const std::string label = "trial " + std::to_string(trial) + ", columns " + std::to_string(k);
      // The same first k columns as a plain matrix, so that FLINT judges exactly what the solver
      // has seen.
      Rows prefix(m, Vec(k));
      for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < k; ++j) prefix[i][j] = a[i][j];
      ASSERT_EQ(x.has_value(), flint_rank(prefix, k) == flint_rank(with_column(prefix, b), k + 1))
          << label;
      // Not a failure: a later column may still bring b into the span, so the loop carries on with
      // the same solver.
      if (!x) continue;
      // One unknown per column added, including dependent columns, whose unknowns are then checked
      // to be 0.
      ASSERT_EQ(x->size(), k) << label;
      EXPECT_EQ(times(prefix, *x), b) << label;
      const std::vector<std::size_t> piv = prefix_pivots(prefix, k);
      for (std::size_t j = 0; j < k; ++j) {
        if (std::binary_search(piv.begin(), piv.end(), j)) continue;
        EXPECT_EQ(sgn((*x)[j]), 0) << label;
      }
    }
  }
}

// The solution FLINT's rational reduced row echelon form of [a | b] spells (pivots from its rows,
// the other unknowns 0), or absent when a pivot falls on b.
std::optional<Vec> flint_rref_solution(const fmpq_mat_t a, std::size_t n) {
  const slong m = fmpq_mat_nrows(a);
  fmpq_mat_t r;
  fmpq_mat_init(r, m, static_cast<slong>(n + 1));
  const slong rank = fmpq_mat_rref(r, a);
  // Starts as all zeros, so the unknowns that get no pivot below are already right.
  std::optional<Vec> x = Vec(n);
  // Pivots move strictly to the right from row to row, so c goes on from the column after the last
  // pivot. The inner search ends because the first rank rows of the echelon form are non-zero.
  for (slong i = 0, c = 0; i < rank; ++i, ++c) {
    while (fmpq_is_zero(fmpq_mat_entry(r, i, c))) ++c;
    // Column n holds b, so a pivot there is the row 0 = 1 and no solution exists. Leaving by break
    // instead of return lets r be cleared below.
    if (c == static_cast<slong>(n)) {
      x.reset();
      break;
    }
    // With the free unknowns at 0, a reduced row with pivot column c reads x[c] = its last entry.
    fmpq_get_mpq((*x)[static_cast<std::size_t>(c)].get_mpq_t(),
                 fmpq_mat_entry(r, i, static_cast<slong>(n)));
  }
  fmpq_mat_clear(r);
  return x;
}

// Banded systems like an ansatz's (each column a few entries near its own row), with rational and
// multi-limb entries, given column by column as FLINT rationals: the solution over every prefix
// that already spans b is the one of the whole system, and that one is FLINT's.
TEST(ExactLinearQ, IncrementalPrefixSolutionsAreFlintsReducedEchelonSolution) {
  Gen g;
  // 2^90 does not fit in a 64-bit limb, so entries scaled by it exercise multi-limb arithmetic.
  const mpz_class big = mpz_class(1) << 90;
  int consistent = 0, inconsistent = 0, early = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const std::size_t m = static_cast<std::size_t>(g.small(1, 30));
    const std::size_t n = static_cast<std::size_t>(g.small(1, 24));
    fmpq_mat_t a;  // [columns | b]
    // Entries start at zero, so the positions skipped while filling the band need no assignment.
    fmpq_mat_init(a, static_cast<slong>(m), static_cast<slong>(n + 1));
    for (std::size_t j = 0; j < n; ++j) {
      // Some columns repeat an earlier one times a constant, so that pivots are skipped.
      if (j > 0 && g.small(0, 5) == 0) {
        const std::size_t k = static_cast<std::size_t>(g.small(0, static_cast<long>(j) - 1));
        for (std::size_t i = 0; i < m; ++i)
          fmpq_mul_si(fmpq_mat_entry(a, i, j), fmpq_mat_entry(a, i, k), g.small(-3, 3));
        continue;
      }
      // The band starts at a row proportional to the column index: with m = 30, n = 24 and j = 10,
      // lo is 12 and rows 12 to 15 may be filled. Since j < n, lo stays below m.
      const std::size_t lo = j * m / n;
      for (std::size_t i = lo; i < std::min(m, lo + 4); ++i) {
        if (g.small(0, 2) == 0) continue;
        mpq_class v(g.small(-9, 9), static_cast<unsigned long>(g.small(1, 4)));
        if (g.small(0, 9) == 0) v *= big;
        // Reduces fractions such as 6/4 to 3/2 before they are handed to FLINT, which expects its
        // rationals in lowest terms.
        v.canonicalize();
        fmpq_set_mpq(fmpq_mat_entry(a, i, j), v.get_mpq_t());
      }
    }
    // b: a combination of the first few columns, all of them, or random.
    const long kind = trial % 3;
    // upto can be 0; b then stays zero and is spanned before a single column has been added.
    const std::size_t upto = kind == 0 ? static_cast<std::size_t>(g.small(0, static_cast<long>(n)))
                                       : n;
    for (std::size_t i = 0; i < m; ++i) {
      fmpq* bi = fmpq_mat_entry(a, i, n);
      if (kind == 2) {
        fmpq_set_si(bi, g.small(-20, 20), 1);
        continue;
      }
      for (std::size_t j = 0; j < upto; ++j) {
        fmpq_t c;
        fmpq_init(c);
        fmpq_set_si(c, g.small(-5, 5), static_cast<ulong>(g.small(1, 3)));
        fmpq_addmul(bi, c, fmpq_mat_entry(a, i, j));
        fmpq_clear(c);
      }
    }
    const std::optional<Vec> want = flint_rref_solution(a, n);
    (want ? consistent : inconsistent) += 1;

    // fmpq is a plain C struct without constructor or destructor, so the elements are initialized
    // here and cleared by hand at the end of the trial.
    std::vector<fmpq> column(m);
    for (fmpq& e : column) fmpq_init(&e);
    // This buffer carries b first and is overwritten with the matrix columns later, so the test
    // depends on the solver not reading b through the span after construction.
    for (std::size_t i = 0; i < m; ++i) fmpq_set(&column[i], fmpq_mat_entry(a, i, n));
    IncrementalSolverQ solver{std::span<const fmpq>(column)};
    const std::string label = "trial " + std::to_string(trial);
    std::optional<Vec> x = solver.solve();
    for (std::size_t j = 0; j < n; ++j) {
      // x is the answer for the first j columns, checked before column j is added; on the first
      // pass that is the system without columns.
      if (x) {
        ++early;
        ASSERT_TRUE(want.has_value()) << label;
        // The prefix solution has j unknowns. Once b is spanned, the later columns contribute
        // nothing, so padding with zeros must give the solution of the whole system.
        x->resize(n);
        EXPECT_EQ(*x, *want) << label << ", spanned after " << j << " columns";
      }
      for (std::size_t i = 0; i < m; ++i) fmpq_set(&column[i], fmpq_mat_entry(a, i, j));
      solver.add_column(std::span<const fmpq>(column));
      x = solver.solve();
    }
    // The loop checks prefixes before adding a column, so the full set of n columns is checked
    // here.
    ASSERT_EQ(x.has_value(), want.has_value()) << label;
    if (x) {
      EXPECT_EQ(*x, *want) << label;
    }
    for (fmpq& e : column) fmpq_clear(&e);
    fmpq_mat_clear(a);
  }
  EXPECT_GT(consistent, 20);
  EXPECT_GT(inconsistent, 20);
  // Counts solvable prefixes, not trials; one trial can add several.
  EXPECT_GT(early, 20);
}

// ---- over Q(√2), a field written here for the test ------------------------------------------

struct Sqrt2 {
  mpq_class a, b;  // a + b·√2
  // Comparing the parts is enough: √2 is irrational, so a number has one pair of rational a and b.
  bool operator==(const Sqrt2&) const = default;
};

// Holds no state; it supplies the operations through which the generic solver and determinant
// handle Sqrt2 values.
struct Sqrt2Field {
  using Elem = Sqrt2;
  bool eq(const Elem& x, const Elem& y) const { return x == y; }
  Elem add(const Elem& x, const Elem& y) const { return {x.a + y.a, x.b + y.b}; }
  Elem sub(const Elem& x, const Elem& y) const { return {x.a - y.a, x.b - y.b}; }
  Elem mul(const Elem& x, const Elem& y) const {
    // Since √2·√2 = 2, the product of the b parts lands in the rational part: (1 + √2)·(1 + √2) =
    // 3 + 2√2.
    return {x.a * y.a + 2 * x.b * y.b, x.a * y.b + x.b * y.a};
  }
  Elem neg(const Elem& x) const { return {-x.a, -x.b}; }
  // Multiplies by the conjugate a - b·√2 and divides by the norm. For 1 + √2 the norm is -1 and
  // the inverse is -1 + √2. Zero has no inverse and gives an absent result.
  std::optional<Elem> inv(const Elem& x) const {
    const mpq_class norm = x.a * x.a - 2 * x.b * x.b;  // never 0 for x ≠ 0: √2 is irrational
    if (norm == 0) return std::nullopt;
    return Elem{x.a / norm, -x.b / norm};
  }
  Elem one() const { return {1, 0}; }
  Elem zero() const { return {0, 0}; }
  bool is_zero(const Elem& x) const { return sgn(x.a) == 0 && sgn(x.b) == 0; }
  Elem from_i64(std::int64_t n) const { return {mpq_class(static_cast<long>(n)), 0}; }
};
// Turns a missing or mistyped operation into a compile error here, not deep inside the solver
// templates.
static_assert(CoeffField<Sqrt2Field>);

using KRows = std::vector<std::vector<Sqrt2>>;
using KVec = std::vector<Sqrt2>;

KVec ktimes(const Sqrt2Field& f, const KRows& a, const KVec& x) {
  KVec out(a.size(), f.zero());
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < x.size(); ++j) out[i] = f.add(out[i], f.mul(a[i][j], x[j]));
  return out;
}

// det by the permutation expansion: no elimination involved.
Sqrt2 leibniz_det(const Sqrt2Field& f, const KRows& a) {
  std::vector<std::size_t> p(a.size());
  // std::next_permutation visits all orders only when it starts from the sorted one.
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = i;
  Sqrt2 det = f.zero();
  // The body runs once even for an empty matrix, giving the empty product, so a 0 × 0 determinant
  // is 1.
  do {
    std::size_t inversions = 0;
    for (std::size_t i = 0; i < p.size(); ++i)
      for (std::size_t j = i + 1; j < p.size(); ++j) inversions += p[i] > p[j];
    // One factor from each row and column; an odd number of inversions subtracts the term. For
    // size 2, the order (1, 0) has one inversion and gives -a01·a10. The work grows with n!, so
    // this suits small matrices.
    Sqrt2 term = f.one();
    for (std::size_t i = 0; i < p.size(); ++i) term = f.mul(term, a[i][p[i]]);
    det = inversions % 2 == 0 ? f.add(det, term) : f.sub(det, term);
  } while (std::next_permutation(p.begin(), p.end()));
  return det;
}

TEST(ExactLinearK, RandomSystemsOverQSqrt2Substitute) {
  const Sqrt2Field f;
  Gen g;
  // About a third of the elements get no √2 part, so plain rationals are mixed in.
  auto elem = [&] { return Sqrt2{g.small(-4, 4), g.small(0, 2) == 0 ? 0 : g.small(-3, 3)}; };
  int solved = 0, refused = 0;
  for (int trial = 0; trial < 150; ++trial) {
    const std::size_t m = static_cast<std::size_t>(g.small(1, 6));
    const std::size_t n = static_cast<std::size_t>(g.small(1, 6));
    KRows a(m, KVec(n));
    for (auto& row : a)
      for (auto& v : row) v = g.small(0, 2) == 0 ? f.zero() : elem();
    KVec x0(n);
    for (auto& v : x0) v = elem();
    // Built from a known x0, so a solution exists. The solver may return a different one when
    // columns are dependent, which is why the result is substituted and not compared with x0.
    KVec b = ktimes(f, a, x0);
    const bool break_it = trial % 3 == 0 && m >= 2;
    if (break_it) {
      // The last row becomes the sum of the others with a right side off by one: inconsistent.
      a.back() = KVec(n, f.zero());
      b.back() = f.one();
      for (std::size_t i = 0; i + 1 < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) a.back()[j] = f.add(a.back()[j], a[i][j]);
        b.back() = f.add(b.back(), b[i]);
      }
    }
    const std::string label = "trial " + std::to_string(trial);
    const auto x = solve_linear_system(f, a, b, n);
    if (break_it) {
      EXPECT_FALSE(x.has_value()) << label;
      ++refused;
      continue;
    }
    ASSERT_TRUE(x.has_value()) << label;  // consistent by construction
    EXPECT_EQ(ktimes(f, a, *x), b) << label;
    ++solved;
  }
  // Of the 150 trials, 100 are never broken, and the remaining 50 are broken when they have at
  // least two rows.
  EXPECT_GT(solved, 50);
  EXPECT_GT(refused, 20);
}

TEST(ExactLinearK, DeterminantMatchesThePermutationExpansion) {
  const Sqrt2Field f;
  Gen g;
  for (int trial = 0; trial < 60; ++trial) {
    // Size 0 is included, and the limit of 5 keeps the expansion at 120 terms or fewer.
    const std::size_t n = static_cast<std::size_t>(g.small(0, 5));
    KRows a(n, KVec(n));
    for (auto& row : a)
      for (auto& v : row)
        v = g.small(0, 3) == 0 ? f.zero() : Sqrt2{g.small(-3, 3), g.small(-2, 2)};
    // Two equal rows force the determinant to 0; the expansion reaches that by its terms
    // cancelling in pairs.
    if (trial % 4 == 0 && n >= 2) a[1] = a[0];  // singular
    EXPECT_EQ(determinant(f, a), leibniz_det(f, a)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace corvenna::field
