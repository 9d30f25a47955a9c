// Resultants and subresultant sequences of random integer polynomials against FLINT's own
// univariate routines (fmpz_poly_resultant, fmpz_poly_discriminant, fmpz_poly_gcd, and
// fmpz_mat_det for subresultants by their definition). Bivariate resultants are checked at enough
// integer points to pin the polynomial down: specialising the other variable commutes with the
// resultant wherever both leading coefficients survive.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// GMP before FLINT: FLINT 3 declares its GMP conversions only then.
#include <gmpxx.h>

#include <flint/fmpz.h>
#include <flint/fmpz_mat.h>
#include <flint/fmpz_poly.h>

#include "core/poly/multipoly.hpp"
#include "core/poly/resultant.hpp"
#include "core/poly/unipoly.hpp"

namespace corvenna::poly {
namespace {

struct ZPoly {
  fmpz_poly_t p;
  ZPoly() { fmpz_poly_init(p); }
  ~ZPoly() { fmpz_poly_clear(p); }
  ZPoly(const ZPoly&) = delete;
  ZPoly& operator=(const ZPoly&) = delete;
};

struct Z {
  fmpz_t v;
  Z() { fmpz_init(v); }
  ~Z() { fmpz_clear(v); }
  Z(const Z&) = delete;
  Z& operator=(const Z&) = delete;
  [[nodiscard]] mpz_class get() const {
    mpz_class r;
    fmpz_get_mpz(r.get_mpz_t(), v);
    return r;
  }
};

class ResultantOracle : public ::testing::Test {
 protected:
  kernel::ExprPool pool;
  ExprId x = pool.symbol("x", kernel::Domain::Real);
  ExprId y = pool.symbol("y", kernel::Domain::Real);
  gmp_randclass gmp{gmp_randinit_default};
  std::mt19937_64 rng{5150};

  ResultantOracle() { gmp.seed(5150UL); }

  std::uint64_t below(std::uint64_t n) { return rng() % n; }
  mpz_class signed_int(unsigned bits, bool nonzero) {
    for (;;) {
      mpz_class v = gmp.get_z_bits(1 + below(bits));
      if (rng() & 1) v = -v;
      if (!nonzero || v != 0) return v;
    }
  }
  void random_poly(fmpz_poly_t out, unsigned d, unsigned bits) {
    fmpz_poly_zero(out);
    Z c;
    for (unsigned i = 0; i <= d; ++i) {
      const mpz_class v = signed_int(bits, i == d);
      fmpz_set_mpz(c.v, v.get_mpz_t());
      fmpz_poly_set_coeff_fmpz(out, i, c.v);
    }
  }
  ExprId expr(const fmpz_poly_t p) {
    flint::FlintPoly f;
    fmpz_poly_set(f.raw(), p);
    return UniPoly(std::move(f), x).to_expr(pool);
  }
  // Our resultant in x of two univariate inputs, as an integer.
  mpz_class ours(const fmpz_poly_t a, const fmpz_poly_t b) {
    const auto r = resultant(pool, expr(a), expr(b), x);
    EXPECT_TRUE(r.has_value());
    if (!r) return 0;
    const auto v = pool.as_rational(r->value);
    EXPECT_TRUE(v.has_value() && v->get_den() == 1) << "not an integer";
    return v ? v->get_num() : mpz_class(0);
  }
};

// Degrees 0–29 (a constant on either side too), coefficients up to 60 bits; every fifth pair
// shares a random factor, so that the resultant is 0.
TEST_F(ResultantOracle, UnivariateRandomPairs) {
  for (int trial = 0; trial < 80; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ZPoly a, b, g;
    const unsigned bits = trial % 3 == 0 ? 60u : static_cast<unsigned>(2 + below(30));
    random_poly(a.p, static_cast<unsigned>(below(trial % 10 == 9 ? 1 : 30)), bits);
    random_poly(b.p, static_cast<unsigned>(below(30)), bits);
    if (trial % 5 == 4) {
      random_poly(g.p, static_cast<unsigned>(1 + below(4)), 10);
      fmpz_poly_mul(a.p, a.p, g.p);
      fmpz_poly_mul(b.p, b.p, g.p);
    }
    Z want;
    fmpz_poly_resultant(want.v, a.p, b.p);
    EXPECT_EQ(ours(a.p, b.p), want.get());
    // Swapped, the sign follows (-1)^(deg a · deg b).
    fmpz_poly_resultant(want.v, b.p, a.p);
    EXPECT_EQ(ours(b.p, a.p), want.get());
  }
}

// res(p, p') = (-1)^(n(n-1)/2) · lc(p) · disc(p), with FLINT's discriminant.
TEST_F(ResultantOracle, DiscriminantThroughTheDerivative) {
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ZPoly p, dp, s;
    const unsigned n = static_cast<unsigned>(1 + below(24));
    random_poly(p.p, n, trial % 2 == 0 ? 60u : 12u);
    if (trial % 6 == 5) {  // a square factor: discriminant 0
      random_poly(s.p, 1 + static_cast<unsigned>(below(3)), 8);
      fmpz_poly_mul(p.p, p.p, s.p);
      fmpz_poly_mul(p.p, p.p, s.p);
    }
    fmpz_poly_derivative(dp.p, p.p);
    Z disc, lc;
    fmpz_poly_discriminant(disc.v, p.p);
    fmpz_poly_get_coeff_fmpz(lc.v, p.p, fmpz_poly_degree(p.p));
    const auto deg = static_cast<std::uint64_t>(fmpz_poly_degree(p.p));
    mpz_class want = disc.get() * lc.get();
    if ((deg * (deg - 1) / 2) % 2 == 1) want = -want;
    EXPECT_EQ(ours(p.p, dp.p), want);
  }
}

// S_j(A, B), the j-th subresultant, from its definition by determinants (FLINT's fmpz_mat_det):
// the rows are x^(n-j-1)A, ..., A, x^(m-j-1)B, ..., B (m = deg A, n = deg B) over the columns of
// degree m+n-j-1 down to 0, and the coefficient of x^k is the determinant of the columns of degree
// above j together with the column of degree k.
void subresultant_by_determinants(fmpz_poly_t out, const fmpz_poly_t a, const fmpz_poly_t b,
                                  slong j) {
  const slong m = fmpz_poly_degree(a), n = fmpz_poly_degree(b);
  const slong rows = m + n - 2 * j, cols = m + n - j;
  fmpz_mat_t full, sq;
  fmpz_mat_init(full, rows, cols);
  fmpz_mat_init(sq, rows, rows);
  // Column c holds degree cols-1-c.
  auto put = [&](slong row, const fmpz_poly_t p, slong shift) {
    for (slong e = 0; e <= fmpz_poly_degree(p); ++e)
      fmpz_poly_get_coeff_fmpz(fmpz_mat_entry(full, row, cols - 1 - (e + shift)), p, e);
  };
  slong r = 0;
  for (slong s = n - j - 1; s >= 0; --s) put(r++, a, s);
  for (slong s = m - j - 1; s >= 0; --s) put(r++, b, s);
  fmpz_poly_zero(out);
  fmpz_t det;
  fmpz_init(det);
  for (slong k = 0; k <= j; ++k) {
    for (slong i = 0; i < rows; ++i) {
      for (slong c = 0; c + 1 < rows; ++c)
        fmpz_set(fmpz_mat_entry(sq, i, c), fmpz_mat_entry(full, i, c));
      fmpz_set(fmpz_mat_entry(sq, i, rows - 1), fmpz_mat_entry(full, i, cols - 1 - k));
    }
    fmpz_mat_det(det, sq);
    fmpz_poly_set_coeff_fmpz(out, k, det);
  }
  fmpz_clear(det);
  fmpz_mat_clear(sq);
  fmpz_mat_clear(full);
}

// The subresultant sequence [A, B, R_2, ...]: each R_(i+1) is ±S_(deg R_i − 1)(A, B), checked
// against the determinants, also for defective inputs where a degree drops by more than one;
// the last element is the gcd over Q up to a constant factor (FLINT's fmpz_poly_gcd).
TEST_F(ResultantOracle, SubresultantSequenceAgainstDeterminants) {
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    ZPoly a, b, g;
    if (trial % 3 == 2) {
      // A = Q·B + R with deg R ≤ deg B − 3: the first remainder skips two degrees.
      ZPoly q, rem;
      const unsigned nb = static_cast<unsigned>(3 + below(8));
      random_poly(b.p, nb, 12);
      random_poly(q.p, static_cast<unsigned>(below(4)), 12);
      random_poly(rem.p, static_cast<unsigned>(below(nb - 2)), 12);
      fmpz_poly_mul(a.p, q.p, b.p);
      fmpz_poly_add(a.p, a.p, rem.p);
    } else {
      random_poly(a.p, static_cast<unsigned>(1 + below(12)), 20);
      random_poly(b.p, static_cast<unsigned>(1 + below(12)), 20);
    }
    if (trial % 4 == 1) {
      random_poly(g.p, static_cast<unsigned>(1 + below(4)), 8);
      fmpz_poly_mul(a.p, a.p, g.p);
      fmpz_poly_mul(b.p, b.p, g.p);
    }
    const auto seq = subresultant_prs(pool, expr(a.p), expr(b.p), x);
    ASSERT_TRUE(seq.has_value());
    ASSERT_GE(seq->sequence.size(), 2u);
    std::vector<UniPoly> polys;
    for (ExprId e : seq->sequence) {
      auto u = UniPoly::from_expr(e, x, pool);
      ASSERT_TRUE(u.has_value());
      polys.push_back(std::move(*u));
    }
    // The higher degree first.
    const bool swapped = fmpz_poly_degree(a.p) < fmpz_poly_degree(b.p);
    const fmpz_poly_struct* hi = swapped ? b.p : a.p;
    const fmpz_poly_struct* lo = swapped ? a.p : b.p;
    EXPECT_TRUE(fmpz_poly_equal(polys[0].poly.raw(), hi));
    EXPECT_TRUE(fmpz_poly_equal(polys[1].poly.raw(), lo));
    for (std::size_t i = 2; i < polys.size(); ++i) {
      SCOPED_TRACE("element " + std::to_string(i));
      ASSERT_LT(polys[i].degree(), polys[i - 1].degree());
      ASSERT_FALSE(polys[i].is_zero());
      ZPoly want, neg;
      subresultant_by_determinants(want.p, hi, lo, polys[i - 1].degree() - 1);
      fmpz_poly_neg(neg.p, want.p);
      EXPECT_TRUE(fmpz_poly_equal(polys[i].poly.raw(), want.p) ||
                  fmpz_poly_equal(polys[i].poly.raw(), neg.p))
          << "ours " << polys[i].to_string();
    }
    ZPoly want, last;
    fmpz_poly_gcd(want.p, a.p, b.p);
    fmpz_poly_primitive_part(want.p, want.p);
    fmpz_poly_primitive_part(last.p, polys.back().poly.raw());
    if (fmpz_sgn(fmpz_poly_lead(last.p)) < 0) fmpz_poly_neg(last.p, last.p);
    EXPECT_TRUE(fmpz_poly_equal(last.p, want.p)) << polys.back().to_string();
  }
}

// Bivariate inputs, x and y eliminated in turn: the resultant, specialised at more integer points
// than its degree in the other variable can reach, agrees with FLINT's univariate resultant of the
// specialised inputs.
TEST_F(ResultantOracle, BivariateAtIntegerPoints) {
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const unsigned dx = static_cast<unsigned>(1 + below(5)), dy = static_cast<unsigned>(below(4));
    const unsigned ex = static_cast<unsigned>(1 + below(5)), ey = static_cast<unsigned>(below(4));
    // a[i][j], b[i][j]: the coefficient of x^i y^j.
    auto dense = [&](unsigned nx, unsigned ny) {
      std::vector<std::vector<mpz_class>> c(nx + 1, std::vector<mpz_class>(ny + 1));
      for (auto& row : c)
        for (auto& v : row) v = below(3) == 0 ? mpz_class(0) : signed_int(16, false);
      c[nx][ny] = signed_int(16, true);
      c[0][0] = signed_int(16, true);
      return c;
    };
    const auto a = dense(dx, dy), b = dense(ex, ey);
    auto to_expr = [&](const std::vector<std::vector<mpz_class>>& c) {
      MultiTerms t;
      for (std::uint32_t i = 0; i < c.size(); ++i)
        for (std::uint32_t j = 0; j < c[i].size(); ++j) {
          if (c[i][j] == 0) continue;
          std::vector<std::uint32_t> key{i, j};
          while (!key.empty() && key.back() == 0) key.pop_back();
          t.emplace(std::move(key), c[i][j]);
        }
      return MultiPoly({x, y}, std::move(t)).to_expr(pool);
    };
    const ExprId pa = to_expr(a), pb = to_expr(b);
    for (bool eliminate_x : {true, false}) {
      SCOPED_TRACE(eliminate_x ? "eliminating x" : "eliminating y");
      const ExprId var = eliminate_x ? x : y, other = eliminate_x ? y : x;
      const auto r = resultant(pool, pa, pb, var);
      ASSERT_TRUE(r.has_value());
      const auto rp = UniPoly::from_expr(r->value, other, pool);
      ASSERT_TRUE(rp.has_value()) << "not a polynomial in the other variable alone";
      // The input specialised at other = t, as a univariate polynomial in `var`.
      auto specialise = [&](const std::vector<std::vector<mpz_class>>& c, long t, fmpz_poly_t out) {
        fmpz_poly_zero(out);
        const std::size_t n = eliminate_x ? c.size() : c[0].size();
        const std::size_t m = eliminate_x ? c[0].size() : c.size();
        Z z;
        for (std::size_t i = 0; i < n; ++i) {
          mpz_class s = 0, pw = 1;
          for (std::size_t j = 0; j < m; ++j) {
            s += (eliminate_x ? c[i][j] : c[j][i]) * pw;
            pw *= t;
          }
          fmpz_set_mpz(z.v, s.get_mpz_t());
          fmpz_poly_set_coeff_fmpz(out, static_cast<slong>(i), z.v);
        }
      };
      const std::size_t dega = eliminate_x ? dx : dy, degb = eliminate_x ? ex : ey;
      const std::size_t otha = eliminate_x ? dy : dx, othb = eliminate_x ? ey : ex;
      const std::int64_t bound = static_cast<std::int64_t>(dega * othb + degb * otha);
      EXPECT_LE(rp->degree(), bound);
      std::int64_t good = 0;
      for (long k = 0; good <= bound && k < 800; ++k) {
        const long t = k % 2 == 1 ? (k + 1) / 2 : -(k / 2);  // 0, 1, -1, 2, -2, ...
        ZPoly sa, sb;
        specialise(a, t, sa.p);
        specialise(b, t, sb.p);
        // Only where neither degree in `var` drops does specialisation commute.
        if (static_cast<std::size_t>(fmpz_poly_degree(sa.p)) != dega ||
            static_cast<std::size_t>(fmpz_poly_degree(sb.p)) != degb || fmpz_poly_is_zero(sa.p) ||
            fmpz_poly_is_zero(sb.p))
          continue;
        ++good;
        Z want, got, tz;
        fmpz_poly_resultant(want.v, sa.p, sb.p);
        fmpz_set_si(tz.v, t);
        fmpz_poly_evaluate_fmpz(got.v, rp->poly.raw(), tz.v);
        EXPECT_EQ(got.get(), want.get()) << "at " << (eliminate_x ? "y" : "x") << " = " << t;
      }
      EXPECT_GT(good, bound) << "too few points";
    }
  }
}

}  // namespace
}  // namespace corvenna::poly
