// State derivative symbols.
#include "core/kernel/state_derivative.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::kernel {
namespace {

// States and derivs run in parallel: derivs[k] is the derivative symbol of states[k]. The pool has
// to stay declared above x and y, since members are initialised in declaration order and both
// symbols are interned in it.
class StateDerivativeTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  std::vector<ExprId> states, derivs;
};

// The second call for x must leave both vectors at one entry.
TEST_F(StateDerivativeTest, RecordsEachStateOnce) {
  record_state_derivative(x, pool, states, derivs);
  record_state_derivative(x, pool, states, derivs);
  ASSERT_EQ(states, (std::vector<ExprId>{x}));
  ASSERT_EQ(derivs.size(), 1u);
  EXPECT_EQ(pool.node(derivs[0]), ExprNode(Symbol{"dx/dt", Domain::Real, true}));
  // The state's domain is not carried over: a Complex alpha still gets a Real derivative symbol.
  record_state_derivative(pool.symbol("alpha", Domain::Complex), pool, states, derivs);
  EXPECT_EQ(pool.node(derivs[1]), ExprNode(Symbol{"dalpha/dt", Domain::Real, true}));
}

// Two different states get two entries, but both entries hold the same interned symbol, so a
// derivative id does not always identify its state.
TEST_F(StateDerivativeTest, NonSymbolsShareTheUnknownName) {
  const ExprId two_x = pool.mul({pool.integer_i32(2), x});
  const ExprId y1 = pool.add({y, pool.integer_i32(1)});
  derivative_symbol_for(two_x, states, derivs, pool);
  derivative_symbol_for(y1, states, derivs, pool);
  EXPECT_EQ(states, (std::vector<ExprId>{two_x, y1}));
  ASSERT_EQ(derivs.size(), 2u);
  EXPECT_EQ(derivs[0], derivs[1]);
  EXPECT_EQ(pool.symbol_name_opt(derivs[0]), "d?/dt");
}

// Equality covers the domain as well as the name: the Real "dx/dt" is reused, while the Positive
// "dy/dt" leads to a second node of that name.
TEST_F(StateDerivativeTest, ReusesAnExistingSymbolOnlyWhenEqual) {
  const ExprId user = pool.symbol("dx/dt", Domain::Real);
  const ExprId other = pool.symbol("dy/dt", Domain::Positive);
  record_state_derivative(x, pool, states, derivs);
  record_state_derivative(y, pool, states, derivs);
  EXPECT_EQ(derivs[0], user);
  EXPECT_NE(derivs[1], other);
  EXPECT_EQ(pool.node(derivs[1]), ExprNode(Symbol{"dy/dt", Domain::Real, true}));
}

// The stop has to come before either vector grows, or their indices would no longer match.
TEST_F(StateDerivativeTest, UnknownStateStopsWithoutChange) {
  try {
    record_state_derivative(ExprId(5000), pool, states, derivs);
    FAIL();
  } catch (const FatalError& e) {
    EXPECT_STREQ(e.what(), "ExprPool: ExprId out of range");
  }
  EXPECT_TRUE(states.empty());
  EXPECT_TRUE(derivs.empty());
}

}  // namespace
}  // namespace corvenna::kernel
