// The rational-function arithmetic of summation and the term ratios no Python function shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/sum/gosper.hpp"
#include "core/sum/qratfn.hpp"

namespace corvenna::sum {
namespace {

RatUniPoly P(std::vector<mpq_class> c) { return RatUniPoly::trim(std::move(c)); }

TEST(SumQRatFn, NormalFormScalesToAMonicDenominator) {
  const QRatFn a = sum::qratfn_normalize({P({2, 2}), P({4, 4})});
  EXPECT_EQ(a.num, P({mpq_class(1, 2)}));
  EXPECT_EQ(a.den, P({1}));
  const QRatFn b = sum::qratfn_normalize({P({3}), P({0, 2})});
  EXPECT_EQ(b.num, P({mpq_class(3, 2)}));
  EXPECT_EQ(b.den, P({0, 1}));
  const QRatFn z = sum::qratfn_normalize({P({}), P({3, 1})});
  EXPECT_TRUE(z.num.is_zero());
  EXPECT_EQ(z.den, P({1}));
  EXPECT_FALSE(qratfn_inv(qratfn_zero()).has_value());
  const QRatFn i = *qratfn_inv({P({1, 1}), P({2})});
  EXPECT_EQ(i.num, P({2}));
  EXPECT_EQ(i.den, P({1, 1}));
}

TEST(SumQRatFn, PolynomialHelpers) {
  EXPECT_EQ(qpoly_compose_linear(P({0, 0, 1}), 1, -1), P({1, -2, 1}));
  EXPECT_EQ(qpoly_compose_linear(P({5, 0, 1}), 0, 3), P({14}));
  EXPECT_EQ(qpoly_gcd_shifted(P({0, 1}), P({3, 1}), -3), P({0, 1}));
  EXPECT_EQ(qpoly_gcd_shifted(P({0, 1}), P({3, 1}), 3), P({1}));
  EXPECT_EQ(qpoly_coeff(P({1, 2}), -1), 0);
  EXPECT_EQ(qpoly_coeff(P({1, 2}), 2), 0);
  EXPECT_TRUE(qpoly_mul_rational(P({1, 2}), 0).is_zero());
  EXPECT_FALSE(qpoly_exact_div(P({1, 1}), P({0, 1})).has_value());
  EXPECT_EQ(*qpoly_exact_div(P({-1, 0, 1}), P({1, 1})), P({-1, 1}));
}

class TermRatio : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::expected<QRatFn, SumError> ratio(const std::string& text) {
    return hypergeometric_term_analysis(pool, parse(text), k);
  }
  ExprPool pool;
  parse::NameMap names;
  ExprId k = parse("k");
};

TEST_F(TermRatio, AcceptedShapes) {
  struct Case {
    const char* term;
    RatUniPoly num, den;
  };
  const Case cases[] = {
      {"gamma(2*k + 1)", P({2, 6, 4}), P({1})},
      {"k*gamma(k)", P({1, 1}), P({1})},
      {"n*gamma(k)", P({0, 1}), P({1})},
      {"gamma(k^2)^0", P({1}), P({1})},
      {"7", P({1}), P({1})},
  };
  for (const Case& c : cases) {
    auto r = ratio(c.term);
    ASSERT_TRUE(r.has_value()) << c.term << ": " << r.error().message();
    EXPECT_EQ(r->num, c.num) << c.term;
    EXPECT_EQ(r->den, c.den) << c.term;
  }
}

TEST_F(TermRatio, NegativePowerTakesTheReciprocal) {
  auto r = hypergeometric_term_analysis(pool, pool.pow(k, pool.integer_i32(-2)), k);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->num, P({0, 0, 1}));
  EXPECT_EQ(r->den, P({1, 2, 1}));
}

TEST_F(TermRatio, RefusalTexts) {
  EXPECT_EQ(ratio("gamma(-k)").error().message(),
            "sum: not hypergeometric: gamma linear argument with negative slope not supported");
  EXPECT_EQ(ratio("2^k").error().message().rfind("sum: not hypergeometric: symbolic exponent `k`", 0),
            0u);
  EXPECT_EQ(ratio("k^(1/2)").error().message(), "sum: not hypergeometric: non-integer exponent");
  EXPECT_EQ(ratio("(n + k)*gamma(k)").error().message().rfind(
                "sum: not hypergeometric: expected polynomial in k: ", 0),
            0u);
}

TEST(Gosper, NormalFormOfKTimesFactorial) {
  // (k + 1)^2 / k: the shift j = 1 moves k + 1 into c.
  auto [a, b, c] = gosper_normal_form(P({1, 2, 1}), P({0, 1}));
  EXPECT_EQ(a, P({1, 1}));
  EXPECT_EQ(b, P({1}));
  EXPECT_EQ(c, P({0, 1}));
}

}  // namespace
}  // namespace corvenna::sum
