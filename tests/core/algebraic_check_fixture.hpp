// The fixture of the algebraic integrator's tests: integrands built from text or nodes, and the
// check of every answer by differentiation at points inside the radicand's real domain.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <ostream>
#include <string>

#include "core/calculus/diff.hpp"
#include "core/integrate/algebraic/numeric.hpp"
#include "core/simplify/rulesets.hpp"
#include "tests/core/risch_expr_fixture.hpp"

namespace corvenna::integrate {

// gtest finds it by argument-dependent lookup.
inline void PrintTo(const IntegrationError& e, std::ostream* os) { *os << e.message(); }

}  // namespace corvenna::integrate

namespace corvenna::integrate::testutil {

class AlgebraicTest : public ExprTest {
 protected:
  // The simplified expression of a text.
  kernel::ExprId expr(const std::string& text) {
    return simplify::simplify(parse(text), pool).value;
  }
  // The node sqrt(P) for the simplified radicand text.
  kernel::ExprId sqrt_of(const std::string& radicand) {
    return pool.func("sqrt", {expr(radicand)});
  }

  // F′ = integrand at every sample point where `domain` is positive, and at two points at least.
  void expect_antiderivative(kernel::ExprId F, kernel::ExprId integrand, kernel::ExprId domain,
                             std::initializer_list<double> points = {-2.6, -0.7, 0.3, 0.9, 1.7, 3.1,
                                                                     4.2}) {
    auto d = calculus::diff(pool, F, x);
    ASSERT_TRUE(d.has_value()) << plain(F);
    int seen = 0;
    for (double v : points) {
      auto p = algebraic::eval_f64_at_point(domain, x, v, pool);
      if (!p || *p <= 1e-9) continue;
      auto a = algebraic::eval_f64_at_point(d->value, x, v, pool);
      auto b = algebraic::eval_f64_at_point(integrand, x, v, pool);
      if (!b || !std::isfinite(*b)) continue;  // a pole of the integrand
      ASSERT_TRUE(a.has_value()) << plain(F) << " at " << v;
      EXPECT_NEAR(*a, *b, 1e-8 * (std::abs(*b) + 1)) << plain(F) << " at " << v;
      ++seen;
    }
    EXPECT_GE(seen, 2) << plain(F);
  }
};

}  // namespace corvenna::integrate::testutil
