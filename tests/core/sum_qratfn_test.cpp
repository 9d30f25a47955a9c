// The rational-function arithmetic of summation and the term ratios no Python function shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kernel/pool.hpp"
#include "core/parse/parse.hpp"
#include "core/sum/gosper.hpp"
#include "core/sum/shift.hpp"

namespace corvenna::sum {
using field::QPoly;
using field::RatFn;

namespace {

QPoly P(std::vector<mpq_class> c) { return QPoly(std::move(c)); }

TEST(SumShift, LinearSubstitutionsAndShiftedGcds) {
  EXPECT_EQ(qpoly_compose_linear(P({0, 0, 1}), 1, -1), P({1, -2, 1}));
  EXPECT_EQ(qpoly_compose_linear(P({5, 0, 1}), 0, 3), P({14}));
  EXPECT_TRUE(qpoly_compose_linear(P({}), 2, 3).empty());
  EXPECT_EQ(qpoly_gcd_shifted(P({0, 1}), P({3, 1}), -3), P({0, 1}));
  EXPECT_EQ(qpoly_gcd_shifted(P({0, 1}), P({3, 1}), 3), P({1}));
  // (x/(2x + 2))(x − 1) = (x − 1)/(2x), normalised to ((1/2)x − 1/2)/x.
  const RatFn r = ratfn_compose_linear(RatFn::make(P({0, 1}), P({2, 2})), 1, -1);
  EXPECT_EQ(r.num, P({mpq_class(-1, 2), mpq_class(1, 2)}));
  EXPECT_EQ(r.den, P({0, 1}));
}

class TermRatio : public ::testing::Test {
 protected:
  ExprId parse(const std::string& text) {
    auto e = parse::parse_expr(text, pool, names);
    EXPECT_TRUE(e.has_value()) << text;
    return *e;
  }
  std::expected<RatFn, SumError> ratio(const std::string& text) {
    return hypergeometric_term_analysis(pool, parse(text), k);
  }
  ExprPool pool;
  parse::NameMap names;
  ExprId k = parse("k");
};

TEST_F(TermRatio, AcceptedShapes) {
  struct Case {
    const char* term;
    QPoly num, den;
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
