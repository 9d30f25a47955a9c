// calculus::diff: the step log's storage.
#include <gtest/gtest.h>

#include <string>

#include "core/calculus/diff.hpp"

namespace corvenna::calculus {
namespace {

using kernel::Domain;

// The log is given room by the id of the differentiated node, which in a large pool is far above
// the size of a small expression: the result must not keep that room.
TEST(DiffLogTest, SmallDerivativeInLargePoolKeepsNoSpareRoom) {
  ExprPool fresh;
  const ExprId fx = fresh.symbol("x", Domain::Real);
  auto expected = diff(fresh, fresh.mul({fresh.func("sin", {fx}), fx}), fx);
  ASSERT_TRUE(expected.has_value());

  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  for (int i = 0; i < 20000; ++i) (void)pool.symbol("s" + std::to_string(i), Domain::Real);
  const ExprId e = pool.mul({pool.func("sin", {x}), x});
  auto r = diff(pool, e, x);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->steps.size(), expected->steps.size());
  for (std::size_t i = 0; i < r->steps.size(); ++i)
    EXPECT_EQ(r->steps[i].rule, expected->steps[i].rule);
  EXPECT_LE(r->steps.capacity(), 4 * r->steps.size() + 64);
}

}  // namespace
}  // namespace corvenna::calculus
