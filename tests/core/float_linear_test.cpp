// The dense float solver against exact solutions from FLINT's fmpq_mat_solve, and its refusals.
#include "core/field/float_linear.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gmp.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>

namespace {

using corvenna::field::Complex64;
using corvenna::field::FloatElimination;
using corvenna::field::FloatSolveOpts;
using corvenna::field::solve_float;
using corvenna::field::solve_float_in_place;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The option sets the callers use: the homotopy's complex and real ones and the two fits.
const FloatSolveOpts kScaleComplex{1e-15, 1e-30, FloatElimination::ScalePivotRow};
const FloatSolveOpts kScaleReal{1e-18, 1e-28, FloatElimination::ScalePivotRow};
const FloatSolveOpts kEndZeros{1e-12, std::numeric_limits<double>::denorm_min(),
                               FloatElimination::DivideAtEnd};
const FloatSolveOpts kEndAll{1e-12, 0.0, FloatElimination::DivideAtEnd};
const FloatSolveOpts kAllOpts[] = {kScaleComplex, kScaleReal, kEndZeros, kEndAll};

// x with a x = b exactly over Q for an integer matrix, as doubles; nothing when a is singular.
std::optional<std::vector<double>> exact_solution(const std::vector<std::int64_t>& a,
                                                  const std::vector<std::int64_t>& b,
                                                  std::size_t n) {
  fmpq_mat_t A, B, X;
  fmpq_mat_init(A, static_cast<slong>(n), static_cast<slong>(n));
  fmpq_mat_init(B, static_cast<slong>(n), 1);
  fmpq_mat_init(X, static_cast<slong>(n), 1);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j)
      fmpq_set_si(fmpq_mat_entry(A, i, j), static_cast<slong>(a[i * n + j]), 1);
    fmpq_set_si(fmpq_mat_entry(B, i, 0), static_cast<slong>(b[i]), 1);
  }
  std::optional<std::vector<double>> out;
  if (fmpq_mat_solve(X, A, B)) {
    out.emplace(n);
    for (std::size_t i = 0; i < n; ++i) (*out)[i] = fmpq_get_d(fmpq_mat_entry(X, i, 0));
  }
  fmpq_mat_clear(A);
  fmpq_mat_clear(B);
  fmpq_mat_clear(X);
  return out;
}

// An integer matrix with entries in [-9, 9], strengthened on the diagonal so that it is far from
// singular, with its pivots still away from the diagonal now and then.
std::vector<std::int64_t> random_matrix(std::mt19937_64& rng, std::size_t n) {
  std::uniform_int_distribution<std::int64_t> d(-9, 9);
  std::vector<std::int64_t> a(n * n);
  for (std::int64_t& v : a) v = d(rng);
  for (std::size_t i = 0; i < n; ++i) a[i * n + i] += (a[i * n + i] < 0 ? -6 : 6);
  return a;
}

std::vector<std::int64_t> random_vector(std::mt19937_64& rng, std::size_t n) {
  std::uniform_int_distribution<std::int64_t> d(-20, 20);
  std::vector<std::int64_t> b(n);
  for (std::int64_t& v : b) v = d(rng);
  return b;
}

TEST(FloatLinear, RealSystemsMatchTheExactSolution) {
  std::mt19937_64 rng(20261216);
  for (const FloatSolveOpts& opts : kAllOpts) {
    for (std::size_t n = 1; n <= 9; ++n) {
      for (int round = 0; round < 20; ++round) {
        const std::vector<std::int64_t> ai = random_matrix(rng, n), bi = random_vector(rng, n);
        const std::optional<std::vector<double>> exact = exact_solution(ai, bi, n);
        ASSERT_TRUE(exact);
        std::vector<double> a(ai.begin(), ai.end()), x(bi.begin(), bi.end());
        ASSERT_TRUE(solve_float_in_place(a, x, n, opts)) << "n " << n;
        double residual = 0.0, scale = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
          double s = -static_cast<double>(bi[i]);
          for (std::size_t j = 0; j < n; ++j) s += static_cast<double>(ai[i * n + j]) * x[j];
          residual = std::fmax(residual, std::fabs(s));
          scale = std::fmax(scale, std::fabs(static_cast<double>(bi[i])));
          EXPECT_NEAR(x[i], (*exact)[i], 1e-11 * (1.0 + std::fabs((*exact)[i])));
        }
        EXPECT_LE(residual, 1e-11 * (1.0 + scale));
      }
    }
  }
}

// A complex system as the real one of twice the size: (P + iQ)(u + iv) = c + id.
TEST(FloatLinear, ComplexSystemsMatchTheExactSolution) {
  std::mt19937_64 rng(7);
  for (const FloatSolveOpts& opts : kAllOpts) {
    for (std::size_t n = 1; n <= 6; ++n) {
      for (int round = 0; round < 20; ++round) {
        const std::vector<std::int64_t> p = random_matrix(rng, n), q = random_matrix(rng, n);
        const std::vector<std::int64_t> c = random_vector(rng, n), d = random_vector(rng, n);
        const std::size_t m = 2 * n;
        std::vector<std::int64_t> big(m * m), rhs(m);
        std::vector<std::vector<Complex64>> rows(n, std::vector<Complex64>(n));
        std::vector<Complex64> b(n);
        for (std::size_t i = 0; i < n; ++i) {
          for (std::size_t j = 0; j < n; ++j) {
            const std::int64_t re = p[i * n + j], im = q[i * n + j];
            big[i * m + j] = re;
            big[i * m + n + j] = -im;
            big[(n + i) * m + j] = im;
            big[(n + i) * m + n + j] = re;
            rows[i][j] = {static_cast<double>(re), static_cast<double>(im)};
          }
          rhs[i] = c[i];
          rhs[n + i] = d[i];
          b[i] = {static_cast<double>(c[i]), static_cast<double>(d[i])};
        }
        const std::optional<std::vector<double>> exact = exact_solution(big, rhs, m);
        if (!exact) continue;  // P + iQ happened to be singular
        const std::optional<std::vector<Complex64>> x = solve_float(rows, b, opts);
        ASSERT_TRUE(x) << "n " << n;
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_NEAR((*x)[i].re, (*exact)[i], 1e-11 * (1.0 + std::fabs((*exact)[i])));
          EXPECT_NEAR((*x)[i].im, (*exact)[n + i], 1e-11 * (1.0 + std::fabs((*exact)[n + i])));
        }
      }
    }
  }
}

// Singular matrices whose elimination cancels exactly, a zero on the diagonal that pivoting must
// move, and NaN entries: refused or solved under every option set, real and complex alike.
TEST(FloatLinear, SingularAndNaNMatricesAreRefused) {
  struct Case {
    const char* what;
    std::vector<double> a;
    std::vector<double> b;
    std::optional<std::vector<double>> x;
  };
  const std::vector<Case> cases{
      {"zero matrix", {0, 0, 0, 0}, {1, 1}, std::nullopt},
      {"zero column", {1, 0, 2, 0}, {1, 2}, std::nullopt},
      {"row twice another", {1, 2, 2, 4}, {1, 2}, std::nullopt},
      {"third row the sum", {1, 2, 0, 0, 1, 4, 1, 3, 4}, {1, 1, 2}, std::nullopt},
      {"zero on the diagonal", {0, 2, 4, 1}, {2, 9}, std::vector<double>{2, 1}},
      {"NaN pivot", {kNaN, 1, 1, 1}, {1, 1}, std::nullopt},
      {"NaN below the pivot", {4, 1, kNaN, 1}, {1, 1}, std::nullopt},
      {"NaN column", {1, kNaN, 1, kNaN}, {1, 1}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::size_t n = c.b.size();
    for (const FloatSolveOpts& opts : kAllOpts) {
      std::vector<double> a = c.a, b = c.b;
      const bool ok = solve_float_in_place(a, b, n, opts);
      EXPECT_EQ(ok, c.x.has_value()) << c.what;
      if (ok && c.x) {
        for (std::size_t i = 0; i < n; ++i) EXPECT_DOUBLE_EQ(b[i], (*c.x)[i]) << c.what;
      }
      std::vector<Complex64> ca, cb;
      for (double v : c.a) ca.push_back({0.0, v});  // i times the real system: the same x
      for (double v : c.b) cb.push_back({0.0, v});
      const bool cok = solve_float_in_place(ca, cb, n, opts);
      EXPECT_EQ(cok, c.x.has_value()) << c.what << " (complex)";
      if (cok && c.x) {
        for (std::size_t i = 0; i < n; ++i) {
          EXPECT_NEAR(cb[i].re, (*c.x)[i], 1e-14) << c.what;
          EXPECT_NEAR(cb[i].im, 0.0, 1e-14) << c.what;
        }
      }
    }
  }
}

// A pivot is refused below min_pivot in modulus; a complex one by |w|^2 against min_pivot^2.
TEST(FloatLinear, PivotBound) {
  struct Case {
    double re, im, min_pivot;
    bool accepted;
  };
  const Case cases[] = {
      {1e-19, 0, 1e-18, false}, {1e-17, 0, 1e-18, true},  {-1e-13, 0, 1e-12, false},
      {-1e-11, 0, 1e-12, true}, {1e-16, 0, 1e-15, false}, {6e-16, 9e-16, 1e-15, true},
      {5e-16, 5e-16, 1e-15, false}, {0, 2e-15, 1e-15, true},
  };
  for (const Case& c : cases) {
    for (FloatElimination e : {FloatElimination::ScalePivotRow, FloatElimination::DivideAtEnd}) {
      const FloatSolveOpts opts{c.min_pivot, 0.0, e};
      std::vector<Complex64> a{{c.re, c.im}}, b{{c.re, c.im}};
      EXPECT_EQ(solve_float_in_place(a, b, 1, opts), c.accepted) << c.re << " " << c.im;
      if (c.im != 0) continue;
      std::vector<double> ar{c.re}, br{2 * c.re};
      EXPECT_EQ(solve_float_in_place(ar, br, 1, opts), c.accepted) << c.re;
      if (c.accepted) {
        EXPECT_EQ(br[0], 2.0);
      }
    }
  }
}

// A multiplier below `negligible` leaves its row alone: with x0 = 1e20 the subtraction of
// 1e-29 x0 from the second row is visible only when it is made.
TEST(FloatLinear, NegligibleMultipliersLeaveTheirRow) {
  for (FloatElimination e : {FloatElimination::ScalePivotRow, FloatElimination::DivideAtEnd}) {
    std::vector<double> a{1, 0, 1e-29, 1}, b{1e20, 1};
    ASSERT_TRUE(solve_float_in_place(a, b, 2, FloatSolveOpts{1e-18, 1e-28, e}));
    EXPECT_EQ(b[1], 1.0);
    a = {1, 0, 1e-29, 1};
    b = {1e20, 1};
    ASSERT_TRUE(solve_float_in_place(a, b, 2, FloatSolveOpts{1e-18, 0.0, e}));
    EXPECT_NEAR(b[1], 1.0 - 1e-9, 1e-15);
  }
}

}  // namespace
