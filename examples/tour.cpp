// A first look at corvenna's expression kernel: build a few expressions in a pool, print them,
// substitute into them and decide a condition.
#include <fmt/format.h>

#include "core/kernel/kernel.hpp"

using namespace corvenna::kernel;

int main() {
  ExprPool pool;
  const ExprId x = pool.symbol("x", Domain::Real);
  const ExprId y = pool.symbol("y", Domain::Real);
  const ExprId one = pool.integer_i32(1);
  const ExprId two = pool.integer_i32(2);

  // Structurally equal expressions are one node: the sum sorts its arguments by id.
  const ExprId s = pool.add({y, x});
  fmt::print("x + y            = {}   (same node as y + x: {})\n", ExprDisplay{pool, s},
             s == pool.add({x, y}));

  const ExprId square = pool.pow(pool.add({x, one}), two);
  const ExprId e =
      pool.add({square, pool.mul({pool.rational_i32(-3, 4), x}), pool.func("sin", {y})});
  fmt::print("e                = {}\n", ExprDisplay{pool, e});
  fmt::print("a float          = {}\n", ExprDisplay{pool, pool.float_(0.1, 53)});

  // Substitution rebuilds only what changed.
  const ExprId e2 = substitute(e, {{x, two}}, pool);
  fmt::print("e with x = 2     = {}\n", ExprDisplay{pool, e2});

  // A piecewise expression whose condition becomes decidable after substitution.
  const ExprId pw =
      pool.piecewise({{pool.lt(x, pool.integer_i32(0)), pool.big_o(x)}}, pool.func("exp", {x}));
  fmt::print("p                = {}\n", ExprDisplay{pool, pw});
  fmt::print(
      "p with x = 3     = {}\n",
      ExprDisplay{pool, subs_cleanup(substitute(pw, {{x, pool.integer_i32(3)}}, pool), pool)});

  // Every algorithm reports its work as derivation steps.
  const DerivedResult r{pool.mul({two, x}),
                        one_step("power_rule", pool.pow(x, two), pool.mul({two, x}))};
  fmt::print("derivation:\n{}\n", fmt_step_log(r, pool));
  fmt::print("pool holds {} nodes\n", pool.len());
  return 0;
}
