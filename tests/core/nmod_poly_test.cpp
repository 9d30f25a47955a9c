// F_p arithmetic and the kernels built on it, against FLINT's own routines on random inputs:
// residues against fmpz arithmetic, polynomial division, gcd and powers against the raw nmod_poly
// calls, root splitting against nmod_poly_roots, Vandermonde and dense interpolation against
// evaluation.
#include "core/flint/nmod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/poly/fp.hpp"
#include "core/poly/interp.hpp"

namespace corvenna::poly {
namespace {

// Small, medium, just below 2^61 and just below 2^64 (where sums of residues pass 2^64).
constexpr std::uint64_t kPrimes[] = {2, 3, 1009, 2305843009213693951ULL, 18446744073709551557ULL};

struct Rng {
  std::uint64_t state = 0x243f6a8885a308d3ULL;
  std::uint64_t below(std::uint64_t m) { return draw_mod(state, m); }
  NmodPoly poly(std::uint64_t p, std::uint64_t max_len) {
    std::vector<std::uint64_t> c(below(max_len + 1));
    for (auto& x : c) x = below(p);
    return NmodPoly::from_coeffs(p, c);
  }
};

// a op b mod p through fmpz, an independent route to each residue operation ('^' takes b as the
// exponent, '/' inverts a, 0 when it has none).
std::uint64_t fmpz_op(std::uint64_t a, std::uint64_t b, std::uint64_t p, char op) {
  fmpz_t x, y, m;
  fmpz_init_set_ui(x, a);
  fmpz_init_set_ui(y, b);
  fmpz_init_set_ui(m, p);
  switch (op) {
    case '+': fmpz_add(x, x, y); break;
    case '-': fmpz_sub(x, x, y); break;
    case '*': fmpz_mul(x, x, y); break;
    case '^': fmpz_powm_ui(x, x, b, m); break;
    case '/':
      if (fmpz_invmod(x, x, m) == 0) fmpz_zero(x);
      break;
    default: break;
  }
  fmpz_mod(x, x, m);
  const std::uint64_t r = fmpz_get_ui(x);
  fmpz_clear(x);
  fmpz_clear(y);
  fmpz_clear(m);
  return r;
}

TEST(Nmod, ResiduesAgreeWithIntegerArithmetic) {
  Rng rng;
  for (const std::uint64_t p : kPrimes) {
    const Nmod F(p);
    for (int i = 0; i < 200; ++i) {
      // The edges p - 1 and 0 as often as random residues.
      const std::uint64_t a = i % 3 == 0 ? p - 1 : rng.below(p);
      const std::uint64_t b = i % 5 == 0 ? p - 1 : (i % 7 == 0 ? 0 : rng.below(p));
      const std::uint64_t e = rng.below(1000);
      EXPECT_EQ(F.add(a, b), fmpz_op(a, b, p, '+')) << p;
      EXPECT_EQ(F.sub(a, b), fmpz_op(a, b, p, '-')) << p;
      EXPECT_EQ(F.mul(a, b), fmpz_op(a, b, p, '*')) << p;
      EXPECT_EQ(fp_mul(a, b, p), fmpz_op(a, b, p, '*')) << p;
      EXPECT_EQ(F.pow(a, e), fmpz_op(a, e, p, '^')) << p;
      EXPECT_EQ(fp_pow(a, e, p), fmpz_op(a, e, p, '^')) << p;
      EXPECT_EQ(F.inv(a), fmpz_op(a, 0, p, '/')) << p;
      EXPECT_EQ(fp_inverse(a, p), fmpz_op(a, 0, p, '/')) << p;
      // Words past the modulus are reduced first.
      EXPECT_EQ(F.reduce(~a), (~a) % p);
      EXPECT_EQ(F.pow(~a, 3), fmpz_op((~a) % p, 3, p, '^'));
    }
  }
  EXPECT_EQ(Nmod(1).pow(5, 0), 0u);
  EXPECT_EQ(Nmod(6).inv(4), 0u);  // no inverse modulo a composite
}

TEST(NmodPolyOracle, DivisionGcdAndPowersAgreeWithFlint) {
  Rng rng;
  for (const std::uint64_t p : kPrimes) {
    for (int i = 0; i < 60; ++i) {
      const NmodPoly a = rng.poly(p, 12), b = rng.poly(p, 8), m = rng.poly(p, 6);
      if (!b.is_zero()) {
        auto [q, r] = a.divrem(b);
        EXPECT_LT(r.degree(), b.degree());
        EXPECT_EQ(q.mul(b).add(r), a);
      }
      NmodPoly g(p);
      nmod_poly_gcd(g.raw(), a.raw(), b.raw());
      EXPECT_EQ(a.gcd(b), g);
      auto [g2, s, t] = a.xgcd(b);
      EXPECT_EQ(g2, g);
      EXPECT_EQ(s.mul(a).add(t.mul(b)), g2);
      if (!a.is_zero()) {
        EXPECT_EQ(a.monic().leading_coeff(), 1u);
      }
      if (m.degree() >= 1) {
        const std::uint64_t e = rng.below(40);
        NmodPoly want = NmodPoly::constant(p, 1);
        for (std::uint64_t k = 0; k < e; ++k)
          nmod_poly_mulmod(want.raw(), want.raw(), a.raw(), m.raw());
        if (e == 0) want = want.divrem(m).second;
        EXPECT_EQ(a.powmod(e, m), want) << p << " " << e;
      }
      const std::uint64_t x = rng.below(p);
      EXPECT_EQ(a.eval(x), nmod_poly_evaluate_nmod(a.raw(), x));
      NmodPoly d(p);
      nmod_poly_derivative(d.raw(), a.raw());
      EXPECT_EQ(a.derivative(), d);
    }
  }
}

TEST(NmodPolyOracle, CopiesAndMovesKeepTheModulus) {
  const NmodPoly a = NmodPoly::from_coeffs(7, std::vector<std::uint64_t>{8, 0, 3, 0});
  EXPECT_EQ(a.degree(), 2);
  EXPECT_EQ(a.coefficients(), (std::vector<std::uint64_t>{1, 0, 3}));
  NmodPoly b(11);
  b = a;
  EXPECT_EQ(b, a);
  EXPECT_EQ(b.modulus(), 7u);
  NmodPoly c = std::move(b);
  EXPECT_EQ(c, a);
  EXPECT_TRUE(b.is_zero());  // NOLINT: a moved-from value is a valid zero
  EXPECT_EQ(b.modulus(), 7u);
  // The same coefficients modulo another prime are another polynomial.
  EXPECT_NE(NmodPoly::constant(5, 1), NmodPoly::constant(7, 1));
  EXPECT_TRUE(NmodPoly(5).monic().is_zero());
  EXPECT_TRUE(a.powmod(3, NmodPoly::constant(7, 2)).is_zero());
}

// The product of (x - r) over distinct random roots, split by fp_split_roots and by FLINT.
TEST(FpSplitRoots, AgreeWithFlintRoots) {
  Rng rng;
  for (const std::uint64_t p : kPrimes) {
    for (int i = 0; i < 20; ++i) {
      const std::size_t n = 1 + rng.below(std::min<std::uint64_t>(p, 12));
      std::vector<std::uint64_t> want;
      while (want.size() < n) {
        const std::uint64_t r = rng.below(p);
        if (std::find(want.begin(), want.end(), r) == want.end()) want.push_back(r);
      }
      NmodPoly f = NmodPoly::constant(p, 1 + rng.below(p - 1));
      for (const std::uint64_t r : want)
        f = f.mul(NmodPoly::from_coeffs(p, std::vector<std::uint64_t>{Nmod(p).neg(r), 1}));
      std::vector<std::uint64_t> got;
      std::uint64_t state = 12345 + static_cast<std::uint64_t>(i);
      ASSERT_TRUE(fp_split_roots(f, state, got)) << p;
      std::sort(got.begin(), got.end());
      nmod_poly_factor_t fac;
      nmod_poly_factor_init(fac);
      nmod_poly_roots(fac, f.raw(), 0);
      std::vector<std::uint64_t> flint_roots;
      for (slong k = 0; k < fac->num; ++k)
        flint_roots.push_back(nmod_neg(fac->p[k].coeffs[0], f.mod()));
      nmod_poly_factor_clear(fac);
      std::sort(flint_roots.begin(), flint_roots.end());
      EXPECT_EQ(got, flint_roots) << p;
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want) << p;
    }
  }
}

TEST(FpLinearSolves, VandermondeAndDenseInterpolationRecoverTheCoefficients) {
  Rng rng;
  for (const std::uint64_t p : {1009ULL, 2305843009213693951ULL, 18446744073709551557ULL}) {
    const std::uint64_t g = primitive_root(p);
    for (int i = 0; i < 20; ++i) {
      // The shape Ben-Or/Tiwari solves: nodes g^0 ... g^(t-1), distinct exponents below p - 1,
      // so the matrix is a Vandermonde matrix in the distinct g^(e_j).
      const std::size_t t = 1 + rng.below(8);
      std::vector<std::uint64_t> nodes, coeffs(t), values(t, 0);
      std::vector<std::uint32_t> exps;
      for (std::size_t r = 0; r < t; ++r) nodes.push_back(fmpz_op(g, r, p, '^'));
      while (exps.size() < t) {
        const auto e = static_cast<std::uint32_t>(rng.below(50));
        if (std::find(exps.begin(), exps.end(), e) == exps.end()) exps.push_back(e);
      }
      for (auto& c : coeffs) c = rng.below(p);
      for (std::size_t r = 0; r < t; ++r) {
        for (std::size_t j = 0; j < t; ++j) {
          const std::uint64_t term = fmpz_op(coeffs[j], fmpz_op(nodes[r], exps[j], p, '^'), p, '*');
          values[r] = fmpz_op(values[r], term, p, '+');
        }
      }
      const auto s = fp_vandermonde_solve(nodes, exps, values, p);
      ASSERT_TRUE(s.has_value()) << p;
      EXPECT_EQ(*s, coeffs) << p;
      // Dense: the values at 1 ... k of a polynomial of degree below k.
      const NmodPoly f = rng.poly(p, t);
      std::vector<std::uint64_t> at;
      for (std::uint64_t x = 1; x <= t; ++x) at.push_back(nmod_poly_evaluate_nmod(f.raw(), x));
      TermList want;
      for (std::size_t j = 0; j < t; ++j)
        if (f.coeff(j) != 0) want.emplace_back(f.coeff(j), static_cast<std::uint32_t>(j));
      EXPECT_EQ(fp_dense_interpolate(at, p), want) << p;
    }
  }
  // Repeated exponents are singular, and past p values the nodes 1 ... k repeat.
  const std::vector<std::uint64_t> nodes{2, 3}, values{1, 2};
  const std::vector<std::uint32_t> same{4, 4};
  EXPECT_FALSE(fp_vandermonde_solve(nodes, same, values, 1009).has_value());
  EXPECT_TRUE(fp_dense_interpolate(std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6}, 5).empty());
  // p values still interpolate: the nodes 1 ... 4 and 5 = 0, here on the line x.
  EXPECT_EQ(fp_dense_interpolate(std::vector<std::uint64_t>{1, 2, 3, 4, 0}, 5), (TermList{{1, 1}}));
}

}  // namespace
}  // namespace corvenna::poly
