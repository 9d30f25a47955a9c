// Algebraic function fields Q(x)[y]/(q).
#include "core/integrate/risch/alg_field.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::risch {
using field::QPoly;
using field::RatFn;

namespace {

using namespace testutil;

const RatFn kZero{};

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// y^3 = x, where y' = y/(3x).
class CubeRootOfX : public ::testing::Test {
 protected:
  AlgField F = *alg_field_for_radical(3, P({0, 1}));
  const AlgElem y = alg_field_generator();
  const RatFn x = R(P({0, 1}));

  AlgElem pow(const AlgElem& a, std::int64_t e) {
    auto r = alg_field_pow(F, a, e);
    EXPECT_TRUE(r) << "power " << e;
    return r ? *r : AlgElem{};
  }
};

TEST_F(CubeRootOfX, ModulusAndDerivationOfY) {
  EXPECT_EQ(F.modulus, (RatFnPoly{R(P({0, -1})), kZero, kZero, R(P({1}))}));
  EXPECT_EQ(F.y_prime, (AlgElem{kZero, R(P({1}), P({0, 3}))}));
}

TEST_F(CubeRootOfX, PowersFoldYCubed) {
  EXPECT_EQ(pow(y, 3), AlgElem{x});
  EXPECT_EQ(pow(y, 4), (AlgElem{kZero, x}));
  EXPECT_EQ(pow(y, -1), (AlgElem{kZero, kZero, R(P({1}), P({0, 1}))}));
  EXPECT_EQ(pow(y, 0), AlgElem{R(P({1}))});
  EXPECT_EQ(pow(AlgElem{}, 0), AlgElem{R(P({1}))});
  // y^(2^14) = x^5461·y, the largest power of y the dense limit admits.
  const QPoly x5461 = QPoly::monomial(1, 5461);
  EXPECT_EQ(pow(y, std::int64_t{1} << 14), (AlgElem{kZero, R(x5461)}));
}

TEST_F(CubeRootOfX, Derivatives) {
  EXPECT_EQ(alg_field_derivative(F, y), (AlgElem{kZero, R(P({1}), P({0, 3}))}));
  EXPECT_EQ(alg_field_derivative(F, AlgElem{x}), AlgElem{R(P({1}))});
  EXPECT_EQ(alg_field_derivative(F, pow(y, 2)), (AlgElem{kZero, kZero, R(P({2}), P({0, 3}))}));
  EXPECT_TRUE(alg_field_derivative(F, AlgElem{}).empty());
  // An unreduced input is reduced first in effect: D(y^3) = D(x) = 1.
  EXPECT_EQ(alg_field_derivative(F, AlgElem{kZero, kZero, kZero, R(P({1}))}), AlgElem{R(P({1}))});
}

TEST_F(CubeRootOfX, MissingInversesAreAbsent) {
  EXPECT_FALSE(alg_field_inv(F, AlgElem{}));
  EXPECT_FALSE(alg_field_inv(F, AlgElem{kZero, kZero}));
  EXPECT_FALSE(alg_field_pow(F, AlgElem{}, -1));
  EXPECT_FALSE(alg_field_pow(F, AlgElem{}, kMin));
  EXPECT_EQ(pow(AlgElem{}, 5), AlgElem{});
}

// Powers that would need astronomically many coefficients or bits answer at once: absent past
// the dense limit, and exact for the bases whose powers never grow.
TEST_F(CubeRootOfX, HugeExponentsReturnAtOnce) {
  const AlgElem two{R(P({2}))}, minus_one{R(P({-1}))};
  EXPECT_FALSE(alg_field_pow(F, y, kMax));
  EXPECT_FALSE(alg_field_pow(F, y, kMin));  // -e does not fit in 64 bits
  EXPECT_FALSE(alg_field_pow(F, y, (std::int64_t{1} << 14) + 1));
  EXPECT_FALSE(alg_field_pow(F, two, std::int64_t{1} << 62));
  EXPECT_FALSE(alg_field_pow(F, AlgElem{R(P({1}), P({0, 1}))}, kMin));
  EXPECT_EQ(pow(minus_one, kMin), AlgElem{R(P({1}))});
  EXPECT_EQ(pow(minus_one, kMax), minus_one);
  EXPECT_EQ(pow(AlgElem{R(P({1}))}, kMax), AlgElem{R(P({1}))});
  EXPECT_EQ(pow(AlgElem{}, kMax), AlgElem{});
  EXPECT_EQ(pow(two, 1000)[0].num.coeff(0), mpq_class(mpz_class(1) << 1000));
}

TEST_F(CubeRootOfX, EqualityIgnoresTrailingZerosOnly) {
  EXPECT_TRUE(alg_field_eq(AlgElem{R(P({1})), kZero}, AlgElem{R(P({1}))}));
  EXPECT_TRUE(alg_field_eq(AlgElem{kZero}, AlgElem{}));
  EXPECT_FALSE(alg_field_eq(AlgElem{x}, AlgElem{kZero, kZero, kZero, R(P({1}))}));
  EXPECT_FALSE(alg_field_eq(AlgElem{x}, AlgElem{RatFn::neg(x)}));
  EXPECT_TRUE(alg_field_is_zero(AlgElem{kZero, kZero}));
}

// Field and derivation identities on a handful of elements of y^3 = x.
TEST_F(CubeRootOfX, FieldAndDerivationIdentities) {
  const std::vector<AlgElem> vals = {
      y,
      {R(P({1}), P({0, 1})), R(P({2, 1})), R(P({-1}), P({1, 1}))},
      {R(P({3})), kZero, R(P({0, 0, 1}))},
      {x, R(P({1}))},
  };
  const AlgElem one = alg_field_from_i64(F, 1);
  for (const AlgElem& a : vals) {
    const auto inv = alg_field_inv(F, a);
    ASSERT_TRUE(inv);
    EXPECT_EQ(alg_field_mul(F, a, *inv), one);
    EXPECT_EQ(alg_field_mul(F, pow(a, -3), pow(a, 3)), one);
    AlgElem rep = one;
    for (int e = 1; e <= 5; ++e) {
      rep = alg_field_mul(F, rep, a);
      EXPECT_EQ(pow(a, e), rep) << "power " << e;
    }
    EXPECT_TRUE(alg_field_is_zero(alg_field_sub(F, a, a)));
    EXPECT_TRUE(alg_field_is_zero(alg_field_add(F, a, alg_field_neg(F, a))));
    for (const AlgElem& b : vals) {
      // Leibniz rule.
      EXPECT_EQ(alg_field_derivative(F, alg_field_mul(F, a, b)),
                alg_field_add(F, alg_field_mul(F, alg_field_derivative(F, a), b),
                              alg_field_mul(F, a, alg_field_derivative(F, b))));
    }
  }
}

TEST(AlgField, GeneralSeparableModulus) {
  // q = y^2 + x·y + 1: y' = -q_x/q_y = -y/(2y + x).
  const AlgField F = AlgField::make({P({1}), P({0, 1}), P({1})});
  const AlgElem y = alg_field_generator();
  const AlgElem q_y{R(P({0, 1})), R(P({2}))};
  EXPECT_EQ(alg_field_mul(F, F.y_prime, q_y), alg_field_neg(F, y));
  EXPECT_EQ(alg_field_derivative(F, y), F.y_prime);
  // y·(-x - y) = -x·y - y^2 = 1.
  EXPECT_EQ(alg_field_inv(F, y), (AlgElem{RatFn::neg(R(P({0, 1}))), R(P({-1}))}));
}

TEST(AlgField, ReducibleModulusHasZeroDivisors) {
  // y^3 - x^3 = (y - x)(y^2 + x·y + x^2).
  const AlgField F = AlgField::make({P({0, 0, 0, -1}), {}, {}, P({1})});
  EXPECT_FALSE(alg_field_inv(F, AlgElem{R(P({0, -1})), R(P({1}))}));
  EXPECT_FALSE(alg_field_pow(F, AlgElem{R(P({0, -1})), R(P({1}))}, -2));
  EXPECT_TRUE(alg_field_inv(F, AlgElem{R(P({0, 1})), R(P({1}))}));
}

TEST(AlgField, GeneratorIsNotReduced) {
  const AlgField F = *alg_field_for_radical(1, P({0, 1}));  // y = x
  EXPECT_EQ(alg_field_generator(), (AlgElem{kZero, R(P({1}))}));
  EXPECT_EQ(alg_field_reduce(F, alg_field_generator()), AlgElem{R(P({0, 1}))});
  EXPECT_EQ(F.y_prime, AlgElem{R(P({1}))});
  EXPECT_EQ(alg_field_from_ratfn(F, R(P({1}), P({0, 1}))), AlgElem{R(P({1}), P({0, 1}))});
}

TEST(AlgField, RadicalDerivationIsLogDerivativeOverN) {
  // y^2 = x^2 + 1: y' = x/(x^2 + 1)·y.
  const AlgField F = *alg_field_for_radical(2, P({1, 0, 1}));
  EXPECT_EQ(F.y_prime, (AlgElem{kZero, R(P({0, 1}), P({1, 0, 1}))}));
}

TEST(AlgField, RadicalDegreePastTheDenseLimitIsAbsent) {
  EXPECT_FALSE(alg_field_for_radical(kMaxDenseDegree + 1, P({0, 1})));
  EXPECT_FALSE(alg_field_for_radical(std::numeric_limits<std::uint64_t>::max(), P({0, 1})));
}

TEST(AlgField, InseparableModulusStops) {
  // y^2 and (y - x)^2 = y^2 - 2x·y + x^2 share a factor with their y-derivative.
  for (const auto& q :
       {std::vector<QPoly>{{}, {}, P({1})}, std::vector<QPoly>{P({0, 0, 1}), P({0, -2}), P({1})}}) {
    try {
      (void)AlgField::make(q);
      ADD_FAILURE() << "expected a stop";
    } catch (const FatalError& e) {
      EXPECT_EQ(std::string(e.what()),
                "q is separable (squarefree, char 0): q_y is invertible mod q");
    }
  }
  EXPECT_THROW((void)AlgField::make({{}, P({0})}), FatalError);  // no modulus at all
}

}  // namespace
}  // namespace corvenna::integrate::risch
