// The Pauli product table and the orthogonal Clifford relations, alone and in their lists.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/kernel/kernel.hpp"
#include "core/simplify/noncomm.hpp"
#include "core/simplify/special_lists.hpp"
#include "tests/core/support.hpp"

namespace corvenna::simplify {
namespace {

using kernel::Domain;
using kernel::IdVec;

// Applies the Pauli and Clifford product rules directly to small products, then runs them behind
// the default rules through simplify_pauli and simplify_clifford_orthogonal. The generators are
// symbols with fixed names, interned as non-commutative so that a product keeps its factors in the
// order written. That order carries the sign, so most tests build both orders or look at the
// stored arguments. Results are compared as ids within one pool, and one test also counts the
// nodes that a declined call adds.
struct Ctx : test_support::PoolCtx {
  ExprId nc(const char* name, Domain d = Domain::Complex) {
    return pool.intern(kernel::Symbol{name, d, false});
  }
  ExprId i() { return imag_unit_symbol(pool); }
};

// The table as a 3×3 grid: entry (a, b) is σa·σb.
TEST(PauliAlgebra, ProductTable) {
  Ctx c;
  // The position in this array is the row and column index of the grid below, so the order sx, sy,
  // sz must not change.
  const std::array<ExprId, 3> s{c.nc("sx"), c.nc("sy"), c.nc("sz")};
  const ExprId i = c.i();
  const ExprId m1 = c.n(-1);
  auto pos = [&](ExprId sigma) { return c.mul({i, sigma}); };
  // The minus sign is a factor of its own: −1, i and σ stay three separate arguments and are not
  // folded into a −i.
  auto neg = [&](ExprId sigma) { return c.mul({m1, i, sigma}); };
  // Row 0, column 1 is sx·sy = i·sz; row 1, column 0 is the swapped product, −i·sz. Equal
  // generators give 1 on the diagonal.
  const std::array<std::array<ExprId, 3>, 3> want{{
      {c.n(1), pos(s[2]), neg(s[1])},
      {neg(s[2]), c.n(1), pos(s[0])},
      {pos(s[1]), neg(s[0]), c.n(1)},
  }};
  for (std::size_t a = 0; a < 3; ++a) {
    for (std::size_t b = 0; b < 3; ++b) {
      const ExprId in = c.mul({s[a], s[b]});
      const std::optional<RuleRewrite> rw = PauliAlgebra{}.apply(in, c.pool);
      ASSERT_TRUE(rw.has_value()) << a << "," << b;
      EXPECT_EQ(rw->value, want[a][b])
          << kernel::to_plain(in, c.pool) << " → " << kernel::to_plain(rw->value, c.pool);
      ASSERT_EQ(rw->steps.size(), 1u);
      EXPECT_EQ(rw->steps[0].rule, "pauli_algebra");
      EXPECT_EQ(rw->steps[0].before, in);
    }
  }
  // sz·sy is a product of exactly three factors, in this order.
  const ExprId r = PauliAlgebra{}.apply(c.mul({s[2], s[1]}), c.pool)->value;
  // Compares the argument list itself, which pins the stored order −1, i, σ.
  EXPECT_EQ(c.pool.node(r).as<kernel::Mul>()->args, (IdVec{m1, i, s[0]}));
  EXPECT_EQ(kernel::to_plain(r, c.pool), "(-1 * ImagUnit * sx)");
}

TEST(PauliAlgebra, OnlyTwoGeneratorProducts) {
  Ctx c;
  const ExprId sx = c.nc("sx");
  const ExprId sy = c.nc("sy");
  const ExprId sz = c.nc("sz");
  // Each product contains an adjacent pair from the table, but has three factors, and the rule
  // looks only at products of exactly two.
  for (const ExprId e : {c.mul({c.n(2), sx, sy}), c.mul({c.i(), sz, sx}), c.mul({sx, sy, sz})}) {
    EXPECT_FALSE(PauliAlgebra{}.apply(e, c.pool).has_value()) << kernel::to_plain(e, c.pool);
  }
}

TEST(PauliAlgebra, DecliningAfterTheShapeTestStillInternsItsSymbols) {
  Ctx c;
  const ExprId sx = c.nc("sx");
  const ExprId q = c.pool.symbol("q", Domain::Real);
  // Two factors pass the shape test, but q is not a generator, so the rule declines only after it
  // has looked up its symbols.
  const ExprId e = c.mul({sx, q});
  // Taken once the input exists, so the difference counts only nodes added by apply.
  const std::size_t before = c.pool.len();
  EXPECT_FALSE(PauliAlgebra{}.apply(e, c.pool).has_value());
  // ImagUnit, −1, sy and sz are new (sx existed).
  EXPECT_EQ(c.pool.len(), before + 4);
  const std::size_t after = c.pool.len();
  (void)c.i();
  (void)c.n(-1);
  (void)c.nc("sy");
  (void)c.nc("sz");
  // Asking for the four symbols again adds nothing, which shows that they are the very nodes apply
  // interned, with the same domain and commutativity.
  EXPECT_EQ(c.pool.len(), after);
}

TEST(PauliAlgebra, CommutativeGeneratorsAreReadInIdOrder) {
  Ctx c;
  const ExprId sx = c.pool.symbol("sx", Domain::Real);
  const ExprId sy = c.pool.symbol("sy", Domain::Real);
  // sx·sy and sy·sx are one node; the result's σ is the non-commutative Complex sz.
  EXPECT_EQ(c.mul({sx, sy}), c.mul({sy, sx}));
  // sx was interned first, so the product is stored as sx·sy although it is written the other way
  // round. The rule therefore gives i·sz, not the −i·sz of a true sy·sx.
  const std::optional<RuleRewrite> rw = PauliAlgebra{}.apply(c.mul({sy, sx}), c.pool);
  ASSERT_TRUE(rw.has_value());
  EXPECT_EQ(rw->value, c.mul({c.i(), c.nc("sz")}));
}

TEST(CliffordOrthogonal, Relations) {
  Ctx c;
  const ExprId e1 = c.nc("cliff_e1", Domain::Real);
  const ExprId e2 = c.nc("cliff_e2", Domain::Real);
  // e1·e2 becomes −1·e2·e1. The swapped pair e2·e1 declines below, and without that the rule could
  // keep swapping the two forever.
  const std::optional<RuleRewrite> anti = CliffordOrthogonal{}.apply(c.mul({e1, e2}), c.pool);
  ASSERT_TRUE(anti.has_value());
  EXPECT_EQ(c.pool.node(anti->value).as<kernel::Mul>()->args, (IdVec{c.n(-1), e2, e1}));
  EXPECT_EQ(anti->steps[0].rule, "clifford_orthogonal");
  EXPECT_EQ(CliffordOrthogonal{}.apply(c.mul({e1, e1}), c.pool)->value, c.n(1));
  EXPECT_EQ(CliffordOrthogonal{}.apply(c.mul({e2, e2}), c.pool)->value, c.n(1));
  EXPECT_FALSE(CliffordOrthogonal{}.apply(c.mul({e2, e1}), c.pool).has_value());
  EXPECT_FALSE(CliffordOrthogonal{}.apply(c.mul({e1, c.nc("sx")}), c.pool).has_value());
}

TEST(NoncommutativeLists, DefaultRulesComeFirst) {
  Ctx c;
  const ExprId sx = c.nc("sx");
  const ExprId sy = c.nc("sy");
  // collect_mul_factors merges equal adjacent factors before the table is read.
  EXPECT_EQ(simplify_pauli(c.mul({sx, sx}), c.pool).value, c.pool.pow(sx, c.n(2)));
  const DerivedResult r = simplify_pauli(c.mul({sx, sy}), c.pool);
  EXPECT_EQ(r.value, c.mul({c.i(), c.nc("sz")}));
  ASSERT_FALSE(r.steps.empty());
  // Only the last step is fixed, so default rules may log steps ahead of it.
  EXPECT_EQ(r.steps.back().rule, "pauli_algebra");

  const ExprId e1 = c.nc("cliff_e1", Domain::Real);
  const ExprId e2 = c.nc("cliff_e2", Domain::Real);
  // Gives e1^2, not the 1 that the rule returns when applied alone: the equal factors have already
  // merged into a power, and no two-factor product is left to match.
  EXPECT_EQ(simplify_clifford_orthogonal(c.mul({e1, e1}), c.pool).value, c.pool.pow(e1, c.n(2)));
  // The swapped order survives the full list: the default rules, canonical_order among them, do
  // not move the non-commutative factors back.
  EXPECT_EQ(simplify_clifford_orthogonal(c.mul({e1, e2}), c.pool).value, c.mul({c.n(-1), e2, e1}));
}

}  // namespace
}  // namespace corvenna::simplify
