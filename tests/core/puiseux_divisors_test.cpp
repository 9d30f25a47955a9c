#include "core/poly/puiseux/divisors.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"

namespace corvenna::poly::puiseux {
namespace {

using field::KPoly;
using field::QPoly;

std::vector<mpz_class> ints(std::initializer_list<long> v) {
  std::vector<mpz_class> out;
  for (long x : v) out.emplace_back(x);
  return out;
}

TEST(IntegerDivisors, PairsInAscendingSmallHalf) {
  struct Case {
    long n;
    std::vector<mpz_class> want;
  };
  const Case cases[] = {
      {12, ints({1, 12, 2, 6, 3, 4})},
      {-36, ints({1, 36, 2, 18, 3, 12, 4, 9, 6})},
      {1, ints({1})},
      {0, ints({1})},
      {97, ints({1, 97})},
      {64, ints({1, 64, 2, 32, 4, 16, 8})},
  };
  for (const Case& c : cases) EXPECT_EQ(integer_divisors(mpz_class(c.n)), c.want) << c.n;
}

TEST(IntegerDivisors, HugeCoefficientFromFactorisation) {
  // 2^100 has 101 divisors; trial division to its square root would take 2^50 steps.
  mpz_class n = 1;
  n <<= 100;
  const auto d = integer_divisors(n);
  ASSERT_EQ(d.size(), 101u);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], n);
  EXPECT_EQ(d.back(), mpz_class(1) << 50);
  // A product of two 20-digit primes: exactly the four divisors.
  const mpz_class p("100000000000000000039"), q("10000000000000000000009");
  EXPECT_EQ(integer_divisors(p * q), (std::vector<mpz_class>{1, p * q, p, q}));
}

TEST(KQuotientCoordinatesBatch, RowsReduceCoefficients) {
  const QPoly m{-2, 0, 1};  // α² = 2
  // (1 + α)·y + 3, and 2α²·y reduced to 4·y.
  const std::vector<KPoly> polys{{{3}, {1, 1}}, {{}, {0, 0, 2}}};
  const auto rows = kquotient_coordinates_batch(polys, 0, 2, 4, 2, 2, m);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<mpq_class>{3, 0, 1, 1}));
  EXPECT_EQ(rows[1], (std::vector<mpq_class>{0, 0, 4, 0}));
  // The coefficient limit drops y^1; a range picks the second polynomial only.
  EXPECT_EQ(kquotient_coordinates_batch(polys, 0, 1, 4, 1, 2, m)[0],
            (std::vector<mpq_class>{3, 0, 0, 0}));
  EXPECT_EQ(kquotient_coordinates_batch(polys, 1, 2, 4, 2, 2, m).size(), 1u);
  EXPECT_THROW((void)kquotient_coordinates_batch(polys, 0, 1, 3, 2, 2, m), FatalError);
}

}  // namespace
}  // namespace corvenna::poly::puiseux
