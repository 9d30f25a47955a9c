// A fixture for tests that build integrands with radicals: a pool, the variable x, the parser,
// Rational-exponent roots and evaluation in doubles.
#pragma once

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/integrate/risch/exp_algebraic.hpp"
#include "core/kernel/display.hpp"
#include "core/parse/parse.hpp"

namespace corvenna::integrate::risch::testutil {

class RadicalExprTest : public ::testing::Test {
 protected:
  // The parser writes 1/3 as 1·3⁻¹; radicals are built with Rational exponents instead.
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  ExprId root(ExprId base, int num, int den) { return pool.pow(base, pool.rational_i32(num, den)); }
  ExprId root(const std::string& base, int num, int den) { return root(parse(base), num, den); }
  double eval(ExprId e, double at) {
    auto v = exp_algebraic_eval_f64(e, x, at, pool);
    EXPECT_TRUE(v.has_value()) << kernel::to_plain(e, pool);
    return v.value_or(NAN);
  }

  ExprPool pool;
  parse::NameMap names;
  ExprId x = parse("x");
};

}  // namespace corvenna::integrate::risch::testutil
