// The nodes exact results are made of: the inverse's entries are Rational nodes in lowest terms
// that multiply back to the identity (checked with FLINT's own product), and the minimal
// polynomial is the very expression, node for node and id for id, that simplifying each term
// cⱼ·λʲ of FLINT's minimal polynomial and then their sum gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "core/flint/detail/compat.hpp"  // <gmp.h> before the first FLINT header

#include <flint/fmpq.h>
#include <flint/fmpq_mat.h>
#include <flint/fmpq_poly.h>
#include <flint/fmpz.h>
#include <flint/fmpz_poly.h>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"
#include "core/matrix/matrix.hpp"
#include "core/simplify/rulesets.hpp"

namespace corvenna::matrix {
namespace {

using kernel::ExprPool;
using kernel::IdVec;
using kernel::NodeKind;

// Entry styles: small fractions; integers at the edges of FLINT's inline word (2^62) and of a
// limb (2^64); fractions with a numerator or denominator past a limb; sparse small integers.
enum class Style { Fractions, WordEdges, Wide, Sparse };

mpq_class entry_value(std::mt19937_64& rng, Style s) {
  const auto small = [&](int lo, int hi) {
    return static_cast<long>(rng() % static_cast<unsigned>(hi - lo + 1)) + lo;
  };
  switch (s) {
    case Style::Fractions: return mpq_class(small(-9, 9), small(1, 4));
    case Style::WordEdges: {
      const mpz_class edge = mpz_class(1) << (rng() & 1 ? 62 : 64);
      const mpz_class v = edge + small(-3, 3);
      return rng() % 3 == 0 ? mpq_class(small(-5, 5)) : mpq_class(rng() & 1 ? v : mpz_class(-v));
    }
    case Style::Wide: {
      mpz_class big = mpz_class(static_cast<unsigned long>(rng())) << 70;
      big += static_cast<unsigned long>(rng());
      return rng() & 1 ? mpq_class(big, small(1, 6)) : mpq_class(small(-9, 9), big);
    }
    case Style::Sparse: return mpq_class(rng() % 3 == 0 ? small(-2, 2) : 0);
  }
  return 0;
}

// One node per entry as the Python layer makes them: an Integer for an integer value.
Matrix to_matrix(const fmpq_mat_t a, ExprPool& pool) {
  const auto n = static_cast<std::size_t>(fmpq_mat_nrows(a));
  std::vector<ExprId> d;
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) {
      mpq_class q;
      fmpq_get_mpq(q.get_mpq_t(), fmpq_mat_entry(a, i, j));
      d.push_back(q.get_den() == 1 ? pool.integer(q.get_num())
                                   : pool.rational(q.get_num(), q.get_den()));
    }
  return Matrix(std::move(d), n, n);
}

struct QMatrix {
  fmpq_mat_t m;
  QMatrix(std::size_t n, std::mt19937_64& rng, Style s) {
    fmpq_mat_init(m, static_cast<slong>(n), static_cast<slong>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        mpq_class q = entry_value(rng, s);
        q.canonicalize();
        fmpq_set_mpq(fmpq_mat_entry(m, i, j), q.get_mpq_t());
      }
  }
  explicit QMatrix(const std::vector<std::vector<long>>& rows) {
    const std::size_t n = rows.size();
    fmpq_mat_init(m, static_cast<slong>(n), static_cast<slong>(n));
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) fmpq_set_si(fmpq_mat_entry(m, i, j), rows[i][j], 1);
  }
  ~QMatrix() { fmpq_mat_clear(m); }
  QMatrix(const QMatrix&) = delete;
  QMatrix& operator=(const QMatrix&) = delete;
};

// Below 16 rows the inverse comes from the integer inverse of the row-scaled matrix, whose
// denominator may be negative and whose products may pass a word; from 16 on, from FLINT's
// rational inverse.
TEST(MatrixExactNodes, InverseIsRationalNodesThatMultiplyBack) {
  std::mt19937_64 rng(21);
  for (const Style s : {Style::Fractions, Style::WordEdges, Style::Wide, Style::Sparse})
    for (const std::size_t n : {1, 2, 3, 5, 8, 15, 16, 18})
      for (int trial = 0; trial < 3; ++trial) {
        if (n > 8 && s == Style::Wide) continue;  // entries of thousands of bits, and no new path
        ExprPool pool;
        const QMatrix a(n, rng, s);
        const std::string at = "style " + std::to_string(static_cast<int>(s)) + " n " +
                               std::to_string(n) + " trial " + std::to_string(trial);
        auto inv = to_matrix(a.m, pool).inverse(pool);
        fmpq_mat_t b, prod;
        fmpq_mat_init(b, static_cast<slong>(n), static_cast<slong>(n));
        fmpq_mat_init(prod, static_cast<slong>(n), static_cast<slong>(n));
        if (fmpq_mat_inv(b, a.m) == 0) {
          ASSERT_FALSE(inv.has_value()) << at;
          EXPECT_EQ(std::get<MatrixError>(inv.error()).kind, MatrixError::Kind::SingularMatrix) << at;
        } else {
          ASSERT_TRUE(inv.has_value()) << at;
          for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
              const auto* r = pool.node(inv->at(i, j)).as<kernel::Rational>();
              ASSERT_NE(r, nullptr) << at;
              const mpq_class& q = r->value;
              mpz_class g;
              mpz_gcd(g.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
              EXPECT_TRUE(g == 1 && q.get_den() > 0) << at << ": " << q.get_str();
              fmpq_set_mpq(fmpq_mat_entry(b, i, j), q.get_mpq_t());
            }
          fmpq_mat_mul(prod, a.m, b);
          EXPECT_TRUE(fmpq_mat_is_one(prod)) << at;
        }
        fmpq_mat_clear(b);
        fmpq_mat_clear(prod);
      }
}

// Σ cⱼ·λʲ through the simplifier: each nonzero term simplified on its own over one memo, then
// their sum.
ExprId simplified_sum(const fmpz_poly_t p, ExprId lambda, ExprPool& pool) {
  simplify::FixpointMemo memo(pool, simplify::default_rule_list());
  const auto simp = [&](ExprId e) { return simplify::simplify(e, pool, memo).value; };
  IdVec terms;
  for (slong j = 0; j < fmpz_poly_length(p); ++j) {
    mpz_class c;
    fmpz_get_mpz(c.get_mpz_t(), fmpz_poly_get_coeff_ptr(p, j));
    if (c == 0) continue;
    const ExprId cj = pool.rational(c, mpz_class(1));
    if (j == 0)
      terms.push_back(cj);
    else if (j == 1)
      terms.push_back(simp(pool.mul({cj, lambda})));
    else
      terms.push_back(simp(pool.mul({cj, pool.pow(lambda, pool.integer_i64(j))})));
  }
  return terms.empty() ? pool.integer_i32(0) : simp(pool.add(terms));
}

// FLINT's minimal polynomial as a primitive integer polynomial with a positive leading
// coefficient (x for the zero matrix, where FLINT answers 1).
void flint_minpoly(fmpz_poly_t out, const fmpq_mat_t a) {
  fmpq_poly_t mp;
  fmpq_poly_init(mp);
  fmpq_mat_minpoly(mp, a);
  fmpq_poly_get_numerator(out, mp);
  fmpq_poly_clear(mp);
  if (fmpz_poly_degree(out) == 0) {
    fmpz_poly_zero(out);
    fmpz_poly_set_coeff_si(out, 1, 1);
  }
}

// Two pools with the same history: one asks for the minimal polynomial, the other makes the
// eigenvalue symbol of the same name and simplifies FLINT's polynomial term by term. Several
// matrices go through each pair of pools, so later ones meet the numbers earlier ones interned.
TEST(MatrixExactNodes, MinimalPolynomialIsTheSimplifiedSumIdForId) {
  std::mt19937_64 rng(31);
  std::vector<std::vector<std::vector<long>>> fixed = {
      {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},  // λ, a sum of one term
      {{2, 0}, {0, 2}},                   // λ − 2
      {{0, 1}, {0, 0}},                   // λ²
      {{2, 1, 0}, {0, 2, 0}, {0, 0, 3}},  // (λ − 2)²(λ − 3)
      {{1, 0}, {0, -1}},                  // λ² − 1: coefficients ±1
      {{7}},
  };
  for (int trial = 0; trial < 300; ++trial) {
    ExprPool ours, simplified;
    const int calls = 1 + trial % 3;
    for (int call = 0; call < calls; ++call) {
      const auto n = static_cast<std::size_t>(1 + rng() % 6);
      const Style s = static_cast<Style>(rng() % 4);
      const bool fixed_case = call == 0 && trial < static_cast<int>(fixed.size());
      const QMatrix a = fixed_case ? QMatrix(fixed[static_cast<std::size_t>(trial)])
                                   : QMatrix(n, rng, s);
      const Matrix mo = to_matrix(a.m, ours);
      (void)to_matrix(a.m, simplified);  // the same entries in both pools
      auto got = mo.minimal_polynomial(ours);
      ASSERT_TRUE(got.has_value());
      const ExprId lambda = simplified.symbol(*ours.symbol_name_opt(got->lambda),
                                              kernel::Domain::Complex);
      fmpz_poly_t p;
      fmpz_poly_init(p);
      flint_minpoly(p, a.m);
      const ExprId want = simplified_sum(p, lambda, simplified);
      fmpz_poly_clear(p);
      const std::string at = "trial " + std::to_string(trial) + " call " + std::to_string(call) +
                             ": " + kernel::to_plain(want, simplified);
      ASSERT_EQ(got->poly, want) << at << " got " << kernel::to_plain(got->poly, ours);
      ASSERT_EQ(ours.len(), simplified.len()) << at;
      for (std::uint32_t i = 0; i < ours.len(); ++i)
        ASSERT_TRUE(ours.node(ExprId(i)) == simplified.node(ExprId(i))) << at << " node " << i;
    }
  }
}

}  // namespace
}  // namespace corvenna::matrix
