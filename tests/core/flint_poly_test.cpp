/*
 * Tests the owning wrapper for univariate integer polynomials, from construction and arithmetic to
 * division, powers, special families and factoring. Polynomials are written as coefficient lists,
 * and many expected values are small enough to verify by hand. Requests with a zero divisor, an
 * inexact quotient or a result that is too large must return a FlintError, since the library
 * underneath would abort or answer nonsense.
 */
#include "core/flint/poly.hpp"

#include <gtest/gtest.h>

#include "core/base/fatal.hpp"

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

namespace corvenna::flint {

// Readable failure messages.
void PrintTo(const FlintPoly& p, std::ostream* os) { *os << p.to_string(); }

namespace {

// Coefficients go from the constant term upward: P({-1, 0, 3}) is 3*x^2-1.
FlintPoly P(std::vector<std::int64_t> c) { return FlintPoly::from_i64_coeffs(c); }
FlintInteger I(std::int64_t v) { return FlintInteger::from_i64(v); }

// Zero has no leading term, so its degree is -1 and its length 0, and its leading coefficient
// reads as 0. Lists holding nothing but zeros must reach the same form.
TEST(FlintPoly, ZeroPolynomial) {
  const FlintPoly z;
  EXPECT_EQ(z.degree(), -1);
  EXPECT_EQ(z.length(), 0);
  EXPECT_TRUE(z.is_zero());
  EXPECT_EQ(z.to_string(), "0");
  EXPECT_EQ(z.debug_string(), "FlintPoly(0)");
  EXPECT_TRUE(z.coefficients().empty());
  EXPECT_TRUE(z.to_i64_vec().empty());
  EXPECT_TRUE(z.leading_coeff().is_zero());
  EXPECT_EQ(z.eval_rational(mpq_class(3, 7)), 0);
  EXPECT_TRUE(z.derivative().is_zero());
  EXPECT_TRUE(P({0, 0}).is_zero());
  EXPECT_TRUE(P({}).is_zero());
}

TEST(FlintPoly, CoefficientsAndLength) {
  const FlintPoly p = P({1, 0, 3});
  EXPECT_EQ(p.length(), 3);
  EXPECT_EQ(p.degree(), 2);
  EXPECT_TRUE(p.coeff(1).is_zero());
  EXPECT_EQ(p.coeff(2).to_i64(), 3);
  EXPECT_TRUE(p.coeff(3).is_zero());
  EXPECT_TRUE(p.coeff(UINT64_MAX).is_zero());  // FLINT would read before its array
  EXPECT_EQ(p.coeff_i64(UINT64_MAX), 0);
  EXPECT_EQ(p.to_i64_vec(), (std::vector<std::int64_t>{1, 0, 3}));
  EXPECT_EQ(p.coefficients(), (std::vector<mpz_class>{1, 0, 3}));
  EXPECT_EQ(p.leading_coeff().to_i64(), 3);
  // Zeros at the top are cut off, so the length follows the last non-zero coefficient.
  EXPECT_EQ(P({5, 0, 0}).length(), 1);

  mpz_class big = mpz_class(1) << 300;
  const FlintPoly q = FlintPoly::from_integer_coeffs(std::vector<mpz_class>{-big, 0, big + 1, 0});
  EXPECT_EQ(q.coefficients(), (std::vector<mpz_class>{-big, 0, big + 1}));

  FlintPoly r;
  // Setting index 4 of the zero polynomial fills the lower places with zeros, which makes the
  // degree 4.
  ASSERT_TRUE(r.set_coeff(4, I(-2)).has_value());
  EXPECT_EQ(r.degree(), 4);
  // Index kMaxPolyLength would need a length one above the limit. The degree check at the end
  // shows that the refusals did not grow r.
  EXPECT_EQ(r.set_coeff(kMaxPolyLength, I(1)).error().kind, FlintError::Kind::ResultTooLarge);
  EXPECT_EQ(r.set_coeff(UINT64_MAX, I(1)).error().kind, FlintError::Kind::ResultTooLarge);
  EXPECT_EQ(r.degree(), 4);
}

TEST(FlintPoly, DisplayIsAlwaysInX) {
  EXPECT_EQ(P({-1, 0, 3}).to_string(), "3*x^2-1");
  EXPECT_EQ(P({-1, 0, 3}).debug_string(), "FlintPoly(3*x^2-1)");
  EXPECT_EQ(P({0, -1}).to_string(), "-x");
  EXPECT_EQ(P({7}).to_string(), "7");
  EXPECT_EQ(fmt::format("{}", P({1, 1})), "x+1");
}

TEST(FlintPoly, ArithmeticBothForms) {
  const FlintPoly a = P({1, 2, 3}), b = P({-1, 0, 0, 4});
  EXPECT_EQ(a + b, P({0, 2, 3, 4}));
  EXPECT_EQ(a - b, P({2, 2, 3, -4}));
  // (1 + 2x + 3x^2)(-1 + 4x^3): the -1 gives the three low coefficients and 4x^3 gives 4, 8, 12
  // from x^3 on.
  EXPECT_EQ(a * b, P({-1, -2, -3, 4, 8, 12}));
  EXPECT_EQ(-a, P({-1, -2, -3}));
  EXPECT_EQ(a.clone() + b.clone(), a + b);
  EXPECT_EQ(a.clone() - b.clone(), a - b);
  EXPECT_EQ(a.clone() * b.clone(), a * b);
  EXPECT_EQ(a.scalar_mul(I(-2)), P({-2, -4, -6}));
  EXPECT_EQ(a, P({1, 2, 3}));  // by-reference forms leave operands alone
}

TEST(FlintPoly, MoveLeavesZeroAndCloneIsDeep) {
  FlintPoly a = P({1, 2, 3});
  FlintPoly b = a.clone();
  FlintPoly c = std::move(a);
  EXPECT_TRUE(a.is_zero());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b, c);
  b = std::move(c);
  EXPECT_TRUE(c.is_zero());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(b, P({1, 2, 3}));
}

TEST(FlintPoly, DivisionFamily) {
  const FlintPoly x2m1 = P({-1, 0, 1}), xm1 = P({-1, 1});
  EXPECT_EQ(x2m1.div(xm1).value(), P({1, 1}));
  // Pseudo-division multiplies the dividend by a power of the divisor's leading coefficient so
  // that the division stays in the integers. Here d = 3 and 2^3 = 8: 8x^3 + 8 = (4x^2 - 2x + 1)(2x
  // + 1) + 7.
  auto qr = P({1, 0, 0, 1}).pseudo_divrem(P({1, 2})).value();  // (x^3 + 1) by (2x + 1)
  EXPECT_EQ(qr.d, 3u);
  // The zeroth power is 1 and changes nothing in the product; the identity rests on the factor 8.
  EXPECT_EQ(P({1, 2}).pow(0).value() * P({1, 0, 0, 1}).scalar_mul(I(8)),
            qr.quotient * P({1, 2}) + qr.remainder);
  EXPECT_EQ(P({2, 4, 6}).scalar_divexact(I(-2)).value(), P({-1, -2, -3}));
  // 6x^2 - 6 and 3(x - 1)^2 share the content 3 and the factor x - 1, so the result is 3x - 3.
  EXPECT_EQ(P({-6, 0, 6}).gcd(P({3, -6, 3})), P({-3, 3}));  // the content gcd too
  EXPECT_TRUE(FlintPoly().gcd(FlintPoly()).is_zero());
  // The second polynomial is x - 2, so the resultant is x^2 - 1 at its root: 4 - 1 = 3.
  EXPECT_EQ(P({-1, 0, 1}).resultant(P({-2, 1})).to_i64(), 3);
  EXPECT_TRUE(P({-1, 0, 1}).resultant(FlintPoly()).is_zero());
}

// Each of these calls would make FLINT abort the process.
TEST(FlintPoly, ZeroDivisorsAreErrorsNotAborts) {
  const FlintPoly a = P({1, 2, 3}), zero;
  EXPECT_EQ(a.div(zero).error().kind, FlintError::Kind::DivisionByZero);
  EXPECT_EQ(a.pseudo_divrem(zero).error().kind, FlintError::Kind::DivisionByZero);
  EXPECT_EQ(a.scalar_divexact(I(0)).error().kind, FlintError::Kind::DivisionByZero);
  EXPECT_EQ(zero.div(zero).error().kind, FlintError::Kind::DivisionByZero);
}

// FLINT would return a meaningless polynomial for an inexact "exact" division.
TEST(FlintPoly, InexactScalarDivisionIsRefused) {
  // 2 divides the constant term but not the 3, and one such coefficient is enough to refuse the
  // call.
  EXPECT_EQ(P({2, 3}).scalar_divexact(I(2)).error().kind, FlintError::Kind::InexactDivision);
}

TEST(FlintPoly, Powers) {
  EXPECT_EQ(FlintPoly().pow(0).value(), P({1}));
  EXPECT_TRUE(FlintPoly().pow(5).value().is_zero());
  EXPECT_EQ(P({1, 1}).pow(3).value(), P({1, 3, 3, 1}));
  // A power of a monomial has a single term, so a high degree alone does not make it too large.
  EXPECT_EQ(P({0, 1}).pow(1000000).value().degree(), 1000000);
  // Sparse bases with large coefficients still fit when few terms are non-zero.
  EXPECT_EQ(P({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}).pow(2000).value().degree(), 20000);
}

// FLINT aborts (allocation failure, or GMP's "overflow in mpz type") on these sizes.
TEST(FlintPoly, HugeResultsAreRefused) {
  const auto too_large = FlintError::Kind::ResultTooLarge;
  EXPECT_EQ(P({0, 1}).pow(UINT32_MAX).error().kind, too_large);
  // (x + 1)^(2^20) has over a million coefficients, the middle ones about a million bits long.
  EXPECT_EQ(P({1, 1}).pow(1u << 20).error().kind, too_large);
  EXPECT_EQ(P({3}).pow(UINT32_MAX).error().kind, too_large);
  // The exponent is as large as in the line above, but a power of -1 stays small; it is odd, so
  // the result is -1.
  EXPECT_EQ(P({-1}).pow(UINT32_MAX).value(), P({-1}));
  // For a prime p the cyclotomic polynomial has degree p - 1, here close to 2^64.
  EXPECT_EQ(FlintPoly::cyclotomic(UINT64_MAX - 58).error().kind, too_large);  // a prime
  EXPECT_EQ(FlintPoly::swinnerton_dyer(30).error().kind, too_large);
  // The degree is 2^n, which for this n does not fit in 64 bits, so the size check must not rely
  // on computing it.
  EXPECT_EQ(FlintPoly::swinnerton_dyer(UINT64_MAX).error().kind, too_large);
}

TEST(FlintPoly, SpecialPolynomials) {
  EXPECT_EQ(FlintPoly::cyclotomic(6).value(), P({1, -1, 1}));
  EXPECT_EQ(FlintPoly::cyclotomic(1).value(), P({-1, 1}));
  EXPECT_EQ(FlintPoly::swinnerton_dyer(0).value(), P({0, 1}));
  EXPECT_EQ(FlintPoly::swinnerton_dyer(1).value(), P({-2, 0, 1}));
  // x^4 - 10x^2 + 1 has the roots ±√2 ± √3; each further prime doubles the degree, so n = 8 gives
  // 2^8 = 256.
  EXPECT_EQ(FlintPoly::swinnerton_dyer(2).value(), P({1, 0, -10, 0, 1}));
  EXPECT_EQ(FlintPoly::swinnerton_dyer(8).value().degree(), 256);
}

TEST(FlintPoly, DerivativeAndEvaluation) {
  EXPECT_EQ(P({5, 3, 0, -2}).derivative(), P({3, 0, -6}));
  EXPECT_TRUE(P({9}).derivative().is_zero());
  EXPECT_EQ(P({9}).eval_rational(mpq_class(-5, 3)), 9);
  EXPECT_EQ(P({1, -3, 2}).eval_rational(mpq_class(1, 2)), 0);
  // 1 + 2/3 + 4/9 = 19/9, so the answer has to stay an exact fraction.
  EXPECT_EQ(P({1, 1, 1}).eval_rational(mpq_class(2, 3)), mpq_class(19, 9));
}

TEST(FlintPolyFactors, RecordsAndRefill) {
  FlintPolyFactors f;
  f.factor(P({-2, 0, 2}));  // 2(x - 1)(x + 1)
  EXPECT_EQ(f.content().to_i64(), 2);
  ASSERT_EQ(f.len(), 2u);
  std::vector<FlintPoly> factors;
  for (std::uint64_t i = 0; i < f.len(); ++i) {
    EXPECT_EQ(f.exp_at(i), 1u);
    factors.push_back(f.factor_at(i));
  }
  // The two linear factors may come in either order, so their product is compared.
  EXPECT_EQ(factors[0] * factors[1], P({-1, 0, 1}));
  EXPECT_THROW((void)f.factor_at(2), corvenna::FatalError);
  // Refilling with zero must clear the two earlier factors and set the content to 0.
  f.factor(FlintPoly());
  EXPECT_TRUE(f.content().is_zero());
  EXPECT_EQ(f.len(), 0u);
  f.factor(P({0, 0, 1}));  // x^2
  ASSERT_EQ(f.len(), 1u);
  EXPECT_EQ(f.exp_at(0), 2u);
}

}  // namespace
}  // namespace corvenna::flint
