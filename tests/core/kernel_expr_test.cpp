// Node hashing: what the builders probe with is what a node hashes to, over every field.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

// Function names are read in words that may overlap: a name of any length that differs in any one
// byte hashes apart, and intern() of the node finds what func() built.
TEST(KernelExprHash, FuncNameEveryByteCounts) {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  constexpr std::uint64_t kKey = 0x0123456789ABCDEFULL;
  std::set<std::size_t> hashes;
  std::size_t names = 0;
  for (std::size_t n = 0; n <= 20; ++n) {
    const std::string base(n, 'a');
    for (std::size_t at = 0; at <= n; ++at) {
      std::string name = base;
      if (at < n) name[at] = 'b';  // at == n: the name of n 'a's itself
      ++names;
      hashes.insert(ExprNode(Func{name, {x}}).hash(kKey));
      const ExprId f = pool.func(name, {x});
      EXPECT_EQ(pool.intern(Func{name, {x}}), f) << name;
      EXPECT_EQ(pool.func_cloned_name(name, {x}), f) << name;
    }
  }
  EXPECT_EQ(hashes.size(), names);
  EXPECT_EQ(pool.len(), names + 1);
}

}  // namespace
}  // namespace corvenna::kernel
