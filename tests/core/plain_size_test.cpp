// The measured length of the plain text, against the printed text itself.
#include "core/print/plain_size.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/kernel/display.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::print {
namespace {

using kernel::Domain;
using kernel::ExprId;
using kernel::ExprPool;
using kernel::PredicateKind;

constexpr std::uint64_t kNoCap = std::uint64_t{1} << 40;

class PlainSizeTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
  ExprId greek = pool.symbol("θ₁", Domain::Real);  // several bytes per character
  ExprId one = pool.integer_i32(1);
};

TEST_F(PlainSizeTest, EveryKindMeasuresAsItPrints) {
  const ExprId sum = pool.add({x, one, greek});
  const ExprId lt = pool.lt(x, y);
  const ExprId cases[] = {
      x,
      greek,
      pool.integer_i64(-17),
      pool.integer_i64(0),
      pool.integer(mpz_class("-100000000000000000000000000000")),  // a power of ten
      pool.integer(mpz_class("99999999999999999999999999999")),
      pool.integer(mpz_class(1) << 200),
      pool.rational_i32(-6, 8),
      pool.rational(mpz_class("100000000000000000000000"), mpz_class(7)),
      pool.float_(1.5, 53),
      pool.float_(-0.1, 200),
      pool.add({}),
      pool.mul({}),
      pool.add({x}),
      sum,
      pool.mul({pool.integer_i32(2), x, sum}),
      pool.pow(sum, pool.rational_i32(1, 2)),
      pool.pow(pool.pow(x, pool.integer_i32(2)), y),
      pool.func("f", {x, sum}),
      pool.func("g", {}),
      pool.piecewise({}, x),
      pool.piecewise({{lt, one}}, y),
      pool.piecewise({{lt, one}, {pool.pred_true(), sum}, {pool.pred_false(), x}}, greek),
      lt,
      pool.predicate(PredicateKind::Le, {x, y}),
      pool.predicate(PredicateKind::Ge, {x, y, one}),  // a third argument is not shown
      pool.predicate(PredicateKind::Ne, {x}),
      pool.predicate(PredicateKind::Eq, {}),
      pool.pred_and({lt, pool.pred_true(), pool.pred_false()}),
      pool.pred_or({lt, lt}),
      pool.pred_not(lt),
      pool.predicate(PredicateKind::Not, {}),
      pool.forall(x, lt),
      pool.exists(x, pool.pred_not(lt)),
      pool.big_o(pool.pow(x, pool.integer_i32(3))),
      pool.root_sum(pool.add({pool.pow(x, pool.integer_i32(3)), one}), x, pool.func("log", {x})),
  };
  for (ExprId e : cases) {
    const std::string text = kernel::to_plain(e, pool);
    EXPECT_EQ(plain_text_size(e, pool, kNoCap), text.size()) << text;
  }
}

// d_0 = x + 1, d_{k+1} = d_k·d_k + x: k + 2 distinct nodes, a text that doubles per level.
ExprId doubling(ExprPool& pool, ExprId x, int levels) {
  ExprId d = pool.add({x, pool.integer_i32(1)});
  for (int k = 0; k < levels; ++k) d = pool.add({pool.mul({d, d}), x});
  return d;
}

TEST_F(PlainSizeTest, SharedNodesCountAtEveryOccurrence) {
  const ExprId d = doubling(pool, x, 12);
  const std::uint64_t n = kernel::to_plain(d, pool).size();
  EXPECT_EQ(plain_text_size(d, pool, kNoCap), n);
  // The cap decides exactly: a text of n bytes passes n - 1 and not n.
  EXPECT_EQ(plain_text_size(d, pool, n), n);
  EXPECT_EQ(plain_text_size(d, pool, n - 1), n);
  EXPECT_EQ(plain_text_size(d, pool, 10), 11u);
}

TEST_F(PlainSizeTest, ATextThatCannotBeWrittenSaturates) {
  const ExprId d = doubling(pool, x, 60);  // about 2^62 bytes
  EXPECT_EQ(plain_text_size(d, pool, kNoCap), kNoCap + 1);
  EXPECT_EQ(shown_or_size(d, pool), "<an expression whose text passes 65536 bytes>");
  EXPECT_EQ(shown_or_size(pool.add({x, y}), pool), "(x + y)");
}

}  // namespace
}  // namespace corvenna::print
