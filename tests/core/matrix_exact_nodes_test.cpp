// The nodes exact results are made of: the inverse's entries are Rational nodes in lowest terms
// that multiply back to the identity (checked with FLINT's own product).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <flint/fmpq_mat.h>

#include "core/kernel/pool.hpp"
#include "core/matrix/matrix.hpp"

namespace corvenna::matrix {
namespace {

using kernel::ExprPool;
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
          EXPECT_EQ(inv.error().kind, MatrixError::Kind::SingularMatrix) << at;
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

}  // namespace
}  // namespace corvenna::matrix
