// LLL reduction of random integer bases against FLINT's fmpz_lll with the same δ: both outputs are
// checked reduced with exact rational Gram–Schmidt data computed here, both generate the input's
// lattice (each basis is an integer unimodular combination of the other), and the Gram
// determinants agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmpxx.h>

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpz.h>
#include <flint/fmpz_lll.h>
#include <flint/fmpz_mat.h>

#include "core/lattice/lll.hpp"

namespace corvenna::lattice {
namespace {

struct ZMat {
  fmpz_mat_t m;
  ZMat(std::size_t r, std::size_t c) {
    fmpz_mat_init(m, static_cast<slong>(r), static_cast<slong>(c));
  }
  ~ZMat() { fmpz_mat_clear(m); }
  ZMat(const ZMat&) = delete;
  ZMat& operator=(const ZMat&) = delete;
};

struct QMat {
  fmpq_mat_t m;
  QMat(std::size_t r, std::size_t c) {
    fmpq_mat_init(m, static_cast<slong>(r), static_cast<slong>(c));
  }
  ~QMat() { fmpq_mat_clear(m); }
  QMat(const QMat&) = delete;
  QMat& operator=(const QMat&) = delete;
};

void to_fmpz_mat(const IntRows& rows, fmpz_mat_t out) {
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = 0; j < rows[i].size(); ++j)
      fmpz_set_mpz(fmpz_mat_entry(out, i, j), rows[i][j].get_mpz_t());
}

IntRows from_fmpz_mat(const fmpz_mat_t m) {
  IntRows out(static_cast<std::size_t>(fmpz_mat_nrows(m)),
              std::vector<mpz_class>(static_cast<std::size_t>(fmpz_mat_ncols(m))));
  for (std::size_t i = 0; i < out.size(); ++i)
    for (std::size_t j = 0; j < out[i].size(); ++j)
      fmpz_get_mpz(out[i][j].get_mpz_t(), fmpz_mat_entry(m, i, j));
  return out;
}

// The first violated condition of (δ, η)-reduction, from exact Gram–Schmidt data: |μ_ij| ≤ η for
// j < i and B_k ≥ (δ − μ_{k,k−1}²)·B_{k−1}; empty when reduced.
std::string reduction_fault(const IntRows& b, const mpq_class& delta, const mpq_class& eta) {
  const std::size_t d = b.size(), n = b[0].size();
  std::vector<std::vector<mpq_class>> star(d, std::vector<mpq_class>(n));
  std::vector<mpq_class> sq(d);
  std::vector<std::vector<mpq_class>> mu(d, std::vector<mpq_class>(d));
  for (std::size_t i = 0; i < d; ++i) {
    for (std::size_t c = 0; c < n; ++c) star[i][c] = b[i][c];
    for (std::size_t j = 0; j < i; ++j) {
      if (sq[j] == 0) return "dependent rows";
      mpq_class dotp = 0;
      for (std::size_t c = 0; c < n; ++c) dotp += b[i][c] * star[j][c];
      mu[i][j] = dotp / sq[j];
      for (std::size_t c = 0; c < n; ++c) star[i][c] -= mu[i][j] * star[j][c];
    }
    for (std::size_t c = 0; c < n; ++c) sq[i] += star[i][c] * star[i][c];
  }
  for (std::size_t i = 0; i < d; ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (abs(mu[i][j]) > eta)
        return "size at (" + std::to_string(i) + ", " + std::to_string(j) + ")";
  for (std::size_t k = 1; k < d; ++k)
    if (sq[k] < (delta - mu[k][k - 1] * mu[k][k - 1]) * sq[k - 1])
      return "Lovasz at " + std::to_string(k);
  return {};
}

mpz_class gram_det(const IntRows& b) {
  ZMat m(b.size(), b[0].size()), t(b[0].size(), b.size()), g(b.size(), b.size());
  to_fmpz_mat(b, m.m);
  fmpz_mat_transpose(t.m, m.m);
  fmpz_mat_mul(g.m, m.m, t.m);
  fmpz_t det;
  fmpz_init(det);
  fmpz_mat_det(det, g.m);
  mpz_class r;
  fmpz_get_mpz(r.get_mpz_t(), det);
  fmpz_clear(det);
  return r;
}

// Whether C = X·B for an integer X with det X = ±1 (B of full row rank, C of B's shape):
// X = C Bᵀ (B Bᵀ)⁻¹ over Q, then X integral, X·B = C exactly and |det X| = 1.
std::string unimodular_fault(const IntRows& b, const IntRows& c) {
  const std::size_t d = b.size(), n = b[0].size();
  ZMat zb(d, n), zc(d, n);
  to_fmpz_mat(b, zb.m);
  to_fmpz_mat(c, zc.m);
  QMat qb(d, n), qc(d, n), qbt(n, d), g(d, d), gi(d, d), cbt(d, d), x(d, d), xb(d, n);
  fmpq_mat_set_fmpz_mat(qb.m, zb.m);
  fmpq_mat_set_fmpz_mat(qc.m, zc.m);
  fmpq_mat_transpose(qbt.m, qb.m);
  fmpq_mat_mul(g.m, qb.m, qbt.m);
  if (!fmpq_mat_inv(gi.m, g.m)) return "dependent rows";
  fmpq_mat_mul(cbt.m, qc.m, qbt.m);
  fmpq_mat_mul(x.m, cbt.m, gi.m);
  if (!fmpq_mat_is_integral(x.m)) return "not an integer combination";
  fmpq_mat_mul(xb.m, x.m, qb.m);
  if (!fmpq_mat_equal(xb.m, qc.m)) return "not in the lattice";
  fmpq_t det;
  fmpq_init(det);
  fmpq_mat_det(det, x.m);
  const bool unit = fmpq_is_one(det) ||
                    (fmpz_equal_si(fmpq_numref(det), -1) && fmpz_is_one(fmpq_denref(det)));
  fmpq_clear(det);
  return unit ? "" : "determinant not ±1";
}

class LllOracle : public ::testing::Test {
 protected:
  gmp_randclass gmp{gmp_randinit_default};
  std::mt19937_64 rng{314159};
  LllOracle() { gmp.seed(314159UL); }

  mpz_class signed_int(unsigned bits) {
    mpz_class v = gmp.get_z_bits(bits);
    if (rng() & 1) v = -v;
    return v;
  }

  void check(const IntRows& input, double delta_d, const std::string& label) {
    SCOPED_TRACE(label);
    const mpq_class delta(delta_d);  // the double's exact value, so both sides use the same δ
    const double eta_d = 0.51;
    const mpq_class eta_flint(eta_d);

    const auto ours = lll_reduce(input, delta);
    ASSERT_TRUE(ours.has_value()) << ours.error().message();
    ASSERT_EQ(ours->size(), input.size());

    ZMat f(input.size(), input[0].size());
    to_fmpz_mat(input, f.m);
    fmpz_lll_t fl;
    fmpz_lll_context_init(fl, delta_d, eta_d, Z_BASIS, APPROX);
    fmpz_lll(f.m, nullptr, fl);
    const IntRows theirs = from_fmpz_mat(f.m);

    // Ours is exact, so it meets η = 1/2; FLINT's floating-point reduction meets its own η.
    EXPECT_EQ(reduction_fault(*ours, delta, mpq_class(1, 2)), "") << "ours not reduced";
    EXPECT_EQ(reduction_fault(theirs, delta, eta_flint), "") << "FLINT's not reduced";
    EXPECT_EQ(unimodular_fault(input, *ours), "") << "ours from the input";
    EXPECT_EQ(unimodular_fault(*ours, input), "") << "the input from ours";
    EXPECT_EQ(unimodular_fault(theirs, *ours), "") << "ours from FLINT's";
    EXPECT_EQ(unimodular_fault(*ours, theirs), "") << "FLINT's from ours";
    const mpz_class g = gram_det(input);
    EXPECT_EQ(gram_det(*ours), g);
    EXPECT_EQ(gram_det(theirs), g);
  }
};

// Square and wide random bases with entries up to 20 bits (12 from dimension 16), dimensions up
// to 20.
TEST_F(LllOracle, RandomBases) {
  int trial = 0;
  for (std::size_t d : {2u, 3u, 5u, 8u, 12u, 16u, 20u}) {
    for (std::size_t extra : {0u, 3u}) {
      const std::size_t n = d + extra;
      IntRows b;
      for (;;) {
        b.assign(d, std::vector<mpz_class>(n));
        for (auto& row : b)
          for (auto& v : row) v = signed_int(d >= 16 ? 12 : 20);
        if (gram_det(b) != 0) break;
      }
      const double delta = trial % 3 == 0 ? 0.75 : (trial % 3 == 1 ? 0.875 : 0.99);
      check(b, delta, "d=" + std::to_string(d) + " n=" + std::to_string(n) +
                          " delta=" + std::to_string(delta));
      ++trial;
    }
  }
}

// Knapsack lattices (rows e_i | a_i with large a_i), where reduction does real work: the short
// vectors found are far smaller than the input's.
TEST_F(LllOracle, KnapsackBases) {
  int trial = 0;
  for (std::size_t d : {4u, 6u, 8u, 12u, 16u, 20u}) {
    for (unsigned bits : {30u, 60u}) {
      IntRows b(d, std::vector<mpz_class>(d + 1, 0));
      for (std::size_t i = 0; i < d; ++i) {
        b[i][i] = 1;
        b[i][d] = signed_int(bits);
      }
      const double delta = trial % 2 == 0 ? 0.99 : 0.75;
      check(b, delta, "knapsack d=" + std::to_string(d) + " bits=" + std::to_string(bits) +
                          " delta=" + std::to_string(delta));
      ++trial;
    }
  }
}

}  // namespace
}  // namespace corvenna::lattice
