/*
 * Exercises polynomials with integer coefficients that carry the ExprId of their variable.
 * Expressions built in the fixture's pool are converted to coefficients, worked on and turned
 * back, and interning lets the result be compared by id. Expected polynomials are given as
 * coefficient lists with the constant term first. Failures take two forms: conversions, gcd,
 * powers and pseudo-division report them in the return value, while add, mul and lcm on different
 * variables throw FatalError.
 */
#include "core/poly/unipoly.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/kernel/pool.hpp"

namespace corvenna::poly {

// Readable failure messages.
void PrintTo(const UniPoly& p, std::ostream* os) { *os << p.debug_string(); }

namespace {

using kernel::Domain;
using Kind = ConversionError::Kind;

class UniPolyTest : public ::testing::Test {
 protected:
  kernel::ExprPool pool;
  // Keep this the first symbol interned: a test below expects the debug text to contain
  // "ExprId(0)".
  const ExprId x = pool.symbol("x", Domain::Real);  // id 0
  const ExprId y = pool.symbol("y", Domain::Real);

  ExprId i(std::int64_t v) { return pool.integer_i64(v); }
  ExprId q(std::int32_t n, std::int32_t d) { return pool.rational_i32(n, d); }
  // c[k] is the coefficient of v^k, so {1, 2} means 2v + 1 and an empty list is zero.
  UniPoly P(std::vector<std::int64_t> c, ExprId v) {
    return UniPoly(flint::FlintPoly::from_i64_coeffs(c), v);
  }
  UniPoly P(std::vector<std::int64_t> c) { return P(std::move(c), x); }
  // A failed conversion is recorded with EXPECT and replaced by zero, since the ASSERT macros
  // cannot be used in a function that returns a value.
  UniPoly from(ExprId e) {
    auto p = UniPoly::from_expr(e, x, pool);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return p ? std::move(*p) : UniPoly::zero(x);
  }
  UniPoly from_q(ExprId e) {
    auto p = UniPoly::from_expr_over_q(e, x, pool);
    EXPECT_TRUE(p.has_value()) << p.error().message();
    return p ? std::move(*p) : UniPoly::zero(x);
  }
};

TEST_F(UniPolyTest, FromExprAndBack) {
  const UniPoly zero = from(i(0));
  // Zero has degree -1, which sets it apart from the non-zero constants at degree 0.
  EXPECT_EQ(zero.degree(), -1);
  EXPECT_TRUE(zero.is_zero());
  EXPECT_EQ(zero.to_string(), "0");
  EXPECT_EQ(zero.debug_string(), "UniPoly(var=ExprId(0), 0)");
  EXPECT_EQ(zero.to_expr(pool), pool.integer_i32(0));

  const UniPoly seven = from(i(7));
  EXPECT_EQ(seven.degree(), 0);
  EXPECT_EQ(seven.to_expr(pool), i(7));

  EXPECT_EQ(from(x).to_expr(pool), x);
  const ExprId two_x2_plus_1 = pool.add({pool.mul({i(2), pool.pow(x, i(2))}), i(1)});
  const ExprId back = from(two_x2_plus_1).to_expr(pool);
  EXPECT_EQ(back, two_x2_plus_1);
  const auto* sum = pool.node(back).as<kernel::Add>();
  ASSERT_NE(sum, nullptr);
  ASSERT_EQ(sum->args.size(), 2u);
  // Operands of the rebuilt sum are in ascending id order.
  EXPECT_LT(sum->args[0], sum->args[1]);
}

// One term per non-zero coefficient: c alone at power 0, x^i alone for c = 1, else Mul(c, x^i).
TEST_F(UniPolyTest, ToExprTerms) {
  struct Case {
    std::vector<std::int64_t> coeffs;
    ExprId want;
  };
  const std::vector<Case> cases = {
      {{0, -1}, pool.mul({i(-1), x})},
      {{0, 0, 1}, pool.pow(x, i(2))},
      {{0, 0, 0, -5}, pool.mul({i(-5), pool.pow(x, i(3))})},
      {{-3, 1, 0, 1}, pool.add({i(-3), x, pool.pow(x, i(3))})},
  };
  for (const Case& c : cases) EXPECT_EQ(P(c.coeffs).to_expr(pool), c.want);
  // The variable is the polynomial's own.
  EXPECT_EQ(P({0, 2}, y).to_expr(pool), pool.mul({i(2), y}));
}

TEST_F(UniPolyTest, FromExprOverQ) {
  // Denominators are cleared by scaling the whole polynomial: x/2 + 1/3 times 6 is 3x + 2.
  EXPECT_EQ(from_q(pool.add({pool.mul({q(1, 2), x}), q(1, 3)})), P({2, 3}));
  EXPECT_EQ(from_q(pool.mul({q(1, 2), x})), P({0, 1}));
  EXPECT_EQ(from_q(pool.add({pool.mul({i(2), x}), i(4)})), P({4, 2}));  // content kept
  // (x - 1/2)^2 is x^2 - x + 1/4, and times 4 it becomes 4x^2 - 4x + 1.
  EXPECT_EQ(from_q(pool.pow(pool.add({x, q(-1, 2)}), i(2))), P({1, -4, 4}));
  // A float coefficient is refused even when, like 0.5, it equals a simple fraction.
  const auto half_float = UniPoly::from_expr_over_q(pool.mul({pool.float_(0.5, 53), x}), x, pool);
  EXPECT_EQ(half_float.error().kind, Kind::NonIntegerCoefficient);
  const auto yx = UniPoly::from_expr_over_q(pool.mul({y, x, q(1, 2)}), x, pool);
  EXPECT_EQ(yx.error(), ConversionError::unexpected_symbol("y"));
}

// The dense form of x^4294967295 needs 32 GiB: FLINT's allocator would abort. It is refused for
// its size (its exponent fits 32 bits); x^4294967296 for its exponent.
TEST_F(UniPolyTest, HugeDegreeIsRefused) {
  // Degree 4294967295 means 2^32 coefficients of 8 bytes each.
  const auto p = UniPoly::from_expr(pool.pow(x, i(4294967295)), x, pool);
  EXPECT_EQ(p.error(), ConversionError::result_too_large());
  EXPECT_EQ(UniPoly::from_expr(pool.pow(x, i(4294967296)), x, pool).error(),
            ConversionError::exponent_too_large());
  // The base is y, not x, yet the negative exponent is the error reported.
  EXPECT_EQ(UniPoly::from_expr(pool.pow(y, i(-1)), x, pool).error(),
            ConversionError::negative_exponent());
  // A large degree that fits in memory must still convert.
  EXPECT_EQ(UniPoly::from_expr(pool.pow(x, i(100000)), x, pool)->degree(), 100000);
}

TEST_F(UniPolyTest, SquarefreePart) {
  struct Case {
    std::vector<std::int64_t> p, want;
  };
  // In these cases the content goes only when a repeated factor is removed: 2x^2 becomes x. The
  // last row is x^3 - 3x + 2, reduced to (x - 1)(x + 2) = x^2 + x - 2.
  const std::vector<Case> cases = {
      {{}, {}},
      {{5}, {5}},
      {{0, 0, 0, 1}, {0, 1}},        // x^3
      {{-12, 0, 12}, {-12, 0, 12}},  // 12(x − 1)(x + 1): no repeated factor, content stays
      {{0, 0, 2}, {0, 1}},           // 2x^2
      {{2, -3, 0, 1}, {-2, 1, 1}},   // (x − 1)^2 (x + 2)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(P(c.p).to_string());
    EXPECT_EQ(P(c.p).squarefree_part(), P(c.want));
  }
}

TEST_F(UniPolyTest, ArithmeticAndVariables) {
  const UniPoly a = P({1, 1}), b = P({-1, 1});
  EXPECT_EQ(a.add(b), P({0, 2}));
  EXPECT_EQ(a.sub(b), P({2}));
  EXPECT_EQ(a.mul(b), P({-1, 0, 1}));
  // The consuming forms take over their operands, so they get clones; a and b are used again
  // below.
  EXPECT_EQ(a.clone().mul_consume(b.clone()), P({-1, 0, 1}));
  EXPECT_EQ(a.clone().add_consume(b.clone()), P({0, 2}));
  EXPECT_EQ(a.clone().sub_consume(b.clone()), P({2}));
  EXPECT_EQ(a.pow(3).value(), P({1, 3, 3, 1}));
  EXPECT_EQ(UniPoly::zero(x).pow(0).value(), P({1}));
  EXPECT_EQ(P({0, 1}).pow(UINT32_MAX).error().kind, flint::FlintError::Kind::ResultTooLarge);
  EXPECT_TRUE(UniPoly::constant(x, 0).is_zero());
  EXPECT_EQ(UniPoly::constant(x, -4), P({-4}));
  // The content takes part in the lcm: 2x and 4 give 4x.
  EXPECT_EQ(P({0, 2}).lcm(P({4})), P({0, 4}));
  EXPECT_EQ(a.lcm(b), P({-1, 0, 1}));
  EXPECT_TRUE(UniPoly::zero(x).lcm(UniPoly::zero(x)).is_zero());  // no division by the zero gcd
  EXPECT_TRUE(a.lcm(UniPoly::zero(x)).is_zero());
  EXPECT_EQ(P({0, 0, 0, 1}).derivative(), P({0, 0, 3}));

  // Same coefficients as a but another variable: eq is false, and gcd and pseudo_divrem return no
  // value.
  const UniPoly ay = P({1, 1}, y);
  EXPECT_FALSE(a.eq(ay));
  EXPECT_FALSE(a.gcd(ay).has_value());
  EXPECT_FALSE(a.pseudo_divrem(ay).has_value());
  EXPECT_EQ(a.mul(b).gcd(a.mul(a)).value(), a);
  // Caught by hand rather than with EXPECT_THROW so that the message can be checked too.
  try {
    (void)a.add(ay);
    FAIL() << "no stop";
  } catch (const corvenna::FatalError& e) {
    EXPECT_STREQ(e.what(), "UniPoly arithmetic requires both operands to share the same variable");
  }
  EXPECT_THROW((void)a.mul(ay), corvenna::FatalError);
  EXPECT_THROW((void)a.lcm(ay), corvenna::FatalError);
}

TEST_F(UniPolyTest, PseudoDivision) {
  // The result has two layers: the outer is empty when the variables differ, the inner holds the
  // quotient and remainder or a FLINT error.
  auto r = P({1, 0, 0, 1}).pseudo_divrem(P({1, 2}));  // (x^3 + 1) by (2x + 1)
  ASSERT_TRUE(r.has_value() && r->has_value());
  const UniPoly::DivRem& qr = **r;
  // The dividend is scaled by the divisor's leading coefficient to the power 3 - 1 + 1, here 2^3 =
  // 8, to keep the division in integers: 8x^3 + 8 = (4x^2 - 2x + 1)(2x + 1) + 7.
  EXPECT_EQ(P({8}).mul(P({1, 0, 0, 1})), qr.quotient.mul(P({1, 2})).add(qr.remainder));
  EXPECT_EQ(qr.remainder.var, x);
  // FLINT aborts on a zero divisor; here it is an error.
  auto z = P({1, 1}).pseudo_divrem(UniPoly::zero(x));
  ASSERT_TRUE(z.has_value());
  EXPECT_EQ(z->error().kind, flint::FlintError::Kind::DivisionByZero);
}

TEST_F(UniPolyTest, Coefficients) {
  EXPECT_EQ(P({3, 0, -2}).coefficients(), (std::vector<std::int64_t>{3, 0, -2}));
  EXPECT_EQ(P({3, 0, -2}).try_coefficients_i64(), (std::vector<std::int64_t>{3, 0, -2}));
  // 2^70 does not fit in 64 bits, and one such coefficient makes the whole try_coefficients_i64
  // call return nothing.
  const UniPoly big = from(pool.add({x, pool.integer(mpz_class(1) << 70)}));
  EXPECT_FALSE(big.try_coefficients_i64().has_value());
  EXPECT_TRUE(UniPoly::zero(x).coefficients().empty());
}

// The polynomial fast path of differentiation: x^3 + 2x → 3x^2 + 2.
TEST_F(UniPolyTest, DerivativeRoundTrip) {
  const ExprId e = pool.add({pool.pow(x, i(3)), pool.mul({i(2), x})});
  // The coefficients go from {0, 2, 0, 1} to {2, 0, 3}; the zero in the middle produces no term.
  const ExprId d = from(e).derivative().to_expr(pool);
  EXPECT_EQ(d, pool.add({i(2), pool.mul({i(3), pool.pow(x, i(2))})}));
}

}  // namespace
}  // namespace corvenna::poly
