// Integer routines, the representation lists and the Pell searches: the parts Python does not
// reach directly, and the bounds that keep small inputs from unbounded work.
#include <gtest/gtest.h>

#include <string>

#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"
#include "core/solver/diophantine.hpp"
#include "core/solver/torsion_precheck.hpp"

namespace corvenna::solver {
namespace {

using Pairs = std::vector<std::pair<mpz_class, mpz_class>>;

Pairs pairs(std::initializer_list<std::pair<int, int>> l) {
  Pairs out;
  for (auto [a, b] : l) out.emplace_back(a, b);
  return out;
}

TEST(Diophantine, IntegerRoutines) {
  EXPECT_FALSE(integer_div_exact(7, 2));
  EXPECT_EQ(integer_div_exact(-6, 3), -2);
  EXPECT_EQ(integer_div_exact(6, -3), -2);
  EXPECT_EQ(gcd_of_three(0, 0, 5), 5);
  EXPECT_EQ(gcd_of_three(-4, 6, 0), 2);
  for (int n : {0, 1, 49}) EXPECT_TRUE(is_perfect_square(n)) << n;
  for (int n : {2, -1, -4}) EXPECT_FALSE(is_perfect_square(n)) << n;
  EXPECT_EQ(legendre_symbol(12, 13), 1);
  EXPECT_EQ(legendre_symbol(2, 13), -1);
  EXPECT_EQ(gaussian_mul({2, 1}, {3, 2}), (Gaussian{4, 7}));
}

TEST(Diophantine, RepresentationListsInTheirOrder) {
  const std::pair<int, Pairs> cases[] = {
      {0, pairs({{0, 0}})},
      {1, pairs({{0, 1}, {1, 0}})},
      {2, pairs({{1, 1}})},
      {4, pairs({{0, 2}, {2, 0}})},
      {5, pairs({{1, 2}, {2, 1}})},
      {9, pairs({{0, 3}, {3, 0}})},
      {25, pairs({{3, 4}, {4, 3}, {0, 5}, {5, 0}})},
      {50, pairs({{1, 7}, {7, 1}, {5, 5}})},
      {65, pairs({{4, 7}, {7, 4}, {1, 8}, {8, 1}})},
      {3, {}},
      {21, {}},
  };
  for (const auto& [n, expected] : cases) EXPECT_EQ(diophantine_sum_of_squares(n), expected) << n;
}

TEST(Diophantine, HugeRadicandsAnswerWithoutScanning) {
  ExprPool pool;
  // 3·10³⁰: the factor 3 to the first power proves that no representation exists.
  const mpz_class three_e30("3000000000000000000000000000000");
  auto none = sum_of_two_squares_solve(pool, three_e30);
  ASSERT_TRUE(none);
  EXPECT_TRUE(std::holds_alternative<NoSolution>(*none));
  // 5·2^300 has more than 256 bits: the one representation from the Gaussian product.
  mpz_class big = 5;
  big <<= 300;
  const Pairs listed = diophantine_sum_of_squares(big);
  ASSERT_FALSE(listed.empty());
  for (const auto& [a, b] : listed) EXPECT_EQ(a * a + b * b, big);
  // A product of two 100-bit primes ≡ 1 (mod 4) is beyond the factoring budget: a refusal.
  mpz_class p("1267650600228229401496704205577"), q("1267650600228229401496704205637");
  ASSERT_TRUE(mpz_probab_prime_p(p.get_mpz_t(), 30) && mpz_probab_prime_p(q.get_mpz_t(), 30));
  auto refused = sum_of_two_squares_solve(pool, p * q);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DiophantineError::Kind::Unsupported);
}

// For |N| < √D every solution of x² − D·y² = N in coprime positive integers is a convergent
// of √D, so the search's answer must be the one of least y: brute force over y finds none
// smaller, and none at all below its limit when the search says there is none.
TEST(Diophantine, ConvergentSearchFindsTheLeastSolution) {
  auto least_y = [](long d, long n, long limit) -> long {
    for (long y = 1; y <= limit; ++y) {
      const mpz_class w = mpz_class(d) * y * y + n;
      if (sgn(w) <= 0 || !is_perfect_square(w)) continue;
      mpz_class x;
      mpz_sqrt(x.get_mpz_t(), w.get_mpz_t());
      if (gcd(x, mpz_class(y)) == 1) return y;
    }
    return 0;
  };
  for (long d = 2; d <= 120; ++d) {
    if (is_perfect_square(d)) continue;
    for (long n = -10; n <= 10; ++n) {
      if (n == 0 || n * n >= d) continue;
      SCOPED_TRACE("D=" + std::to_string(d) + " N=" + std::to_string(n));
      const auto r = pell_convergent_search(d, n);
      const long limit = 5000;
      if (!r) {
        EXPECT_EQ(least_y(d, n, limit), 0);
        continue;
      }
      EXPECT_EQ(r->first * r->first - d * r->second * r->second, n);
      if (r->second <= limit) {
        EXPECT_EQ(least_y(d, n, limit), r->second.get_si());
      } else {
        EXPECT_EQ(least_y(d, n, limit), 0);
      }
    }
  }
  // Both word sizes of D: k² + 1 = [k; 2k], k² + 2 = [k; k, 2k].
  for (const mpz_class& k : {mpz_class(1000000), mpz_class("10000000000")}) {
    const mpz_class d1 = k * k + 1, d2 = k * k + 2;
    EXPECT_EQ(pell_convergent_search(d1, -1), (std::pair<mpz_class, mpz_class>{k, 1}));
    EXPECT_EQ(pell_convergent_search(d1, 1),
              (std::pair<mpz_class, mpz_class>{2 * k * k + 1, 2 * k}));
    EXPECT_EQ(pell_convergent_search(d2, 1), (std::pair<mpz_class, mpz_class>{k * k + 1, k}));
    EXPECT_EQ(pell_convergent_search(d2, -2), (std::pair<mpz_class, mpz_class>{k, 1}));
    EXPECT_FALSE(pell_convergent_search(d2, -1));
  }
}

TEST(Diophantine, PellSearchesStopAtTheirProofs) {
  ExprPool pool;
  // No convergent of √2 matches 7: two periods are enough to know it.
  EXPECT_FALSE(pell_convergent_search(2, 7));
  EXPECT_EQ(pell_convergent_search(7, 1), (std::pair<mpz_class, mpz_class>{8, 3}));
  EXPECT_EQ(pell_convergent_search(2, -1), (std::pair<mpz_class, mpz_class>{1, 1}));
  // x² − 2y² = 3: Nagell's bound y ≤ 2·√3/√8 < 2 is searched, so the answer is a proof.
  auto none = diophantine_pell(pool, 1, 2, 3);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, DiophantineError::Kind::NoSolution);
  auto seven = diophantine_pell(pool, 1, 2, 7);
  ASSERT_TRUE(seven);
  const auto* g = std::get_if<PellGeneralized>(&*seven);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(pool.as_i64(g->particular_x), 3);
  EXPECT_EQ(pool.as_i64(g->particular_y), 1);
}

TEST(TorsionPrecheck, GenusAndVerdicts) {
  const field::QPoly cubic{0, -1, 0, 1};  // x³ − x
  EXPECT_EQ(qpoly_is_squarefree(2, cubic), (std::pair<bool, std::uint64_t>{true, 1}));
  EXPECT_EQ(qpoly_is_squarefree(2, field::QPoly{0, 0, 1}).first, false);  // x² is not square-free
  EXPECT_EQ(qpoly_is_squarefree(1, cubic).first, false);
  EXPECT_EQ(qpoly_is_squarefree(2, field::QPoly{1, 1}), (std::pair<bool, std::uint64_t>{true, 0}));
  const mpq_class unbalanced[] = {1, 1};
  const mpq_class zeros[] = {0, 0};
  const mpq_class balanced[] = {1, -1};
  EXPECT_EQ(find_order_precheck(2, cubic, unbalanced).first, 2);
  EXPECT_EQ(find_order_precheck(2, cubic, zeros).first, 0);
  EXPECT_EQ(find_order_precheck(2, cubic, {}).first, 0);
  EXPECT_EQ(find_order_precheck(2, cubic, balanced).first, 2);              // genus 1
  EXPECT_EQ(find_order_precheck(2, field::QPoly{1, 1}, balanced).first, 0);  // genus 0
}

}  // namespace
}  // namespace corvenna::solver
