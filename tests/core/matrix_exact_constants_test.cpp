// The term limit of the exact constants: a product is refused when a partial sum of it passes 256
// terms with the terms multiplied out by increasing radicand, even where the finished product
// has fewer.
#include <gtest/gtest.h>

#include "core/matrix/linear_algebra.hpp"

namespace corvenna::matrix {
namespace {

// (√2 + √3)·B with B = Σ_k (√(3k) − √(2k)) + √e_1 + √e_2 over 127 squarefree k prime to 6: the
// product is Σ √k + √(2e_j) + √(3e_j), the √(6k) cancelling. √2·B alone has 256 terms; with small
// e_j, √3·√e_j adds terms before the first √(6k) cancels, with large ones after.
TEST(MatrixExactConstants, PartialSumsOfAProductAreHeldToTheLimit) {
  ExprPool pool;
  const auto n = [&](long v) { return pool.integer_i64(v); };
  const auto sq = [&](long v) { return pool.func("sqrt", {n(v)}); };
  for (const auto& [e1, e2, refused] :
       {std::tuple{5L, 7L, true}, std::tuple{1000003L, 1000033L, false}}) {
    kernel::IdVec b, expected;
    for (long k = 5, count = 0; count < 127; ++k) {
      bool ok = k % 2 != 0 && k % 3 != 0;
      for (long p = 5; p * p <= k; p += 2) ok = ok && k % (p * p) != 0;
      if (!ok) continue;
      b.push_back(sq(3 * k));
      b.push_back(pool.mul({n(-1), sq(2 * k)}));
      expected.push_back(pool.mul({n(-1), sq(k)}));
      ++count;
    }
    for (long e : {e1, e2}) {
      b.push_back(sq(e));
      expected.push_back(pool.mul({n(-1), sq(2 * e)}));
      expected.push_back(pool.mul({n(-1), sq(3 * e)}));
    }
    const ExprId product = pool.mul({pool.add({sq(2), sq(3)}), pool.add(b)});
    const ExprId difference = pool.add({product, pool.add(expected)});
    EXPECT_EQ(is_exact_nonzero(pool, product), !refused) << e1;
    EXPECT_EQ(is_exact_zero(pool, difference), !refused) << e1;
    EXPECT_FALSE(is_exact_zero(pool, product));
  }
}

}  // namespace
}  // namespace corvenna::matrix
