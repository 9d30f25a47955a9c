#include "core/integrate/algebraic/integral_basis.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "core/field/qpoly.hpp"
#include "risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using field::QPoly;
using field::RatFn;
using risch::AlgElem;
using namespace risch::testutil;

TEST(IntegralBasisCompute, TriangularDenominatorsFromTheSquarefreeParts) {
  struct Case {
    std::uint64_t n;
    QPoly p;
    std::vector<QPoly> dens;  // w_j = y^j/d_j
  };
  const std::vector<Case> cases{
      {2, P({0, 0, 0, 1}), {P({1}), P({0, 1})}},                         // y² = x³
      {2, P({0, 0, 0, 4}), {P({1}), P({0, 1})}},                         // the lead never enters
      {3, P({0, 0, -1, 1}), {P({1}), P({1}), P({0, 1})}},                // y³ = x²(x − 1)
      {3, P({0, 0, 0, 0, 0, 1}), {P({1}), P({0, 1}), P({0, 0, 0, 1})}},  // y³ = x⁵
      {2, P({-1, 1}), {P({1}), P({1})}},                                 // squarefree: power basis
      {2, P({4, 4, 1}), {P({1}), P({2, 1})}},                            // y² = (x + 2)²
  };
  for (const auto& c : cases) {
    const auto W = integral_basis_compute(c.n, c.p);
    ASSERT_TRUE(W) << c.n;
    ASSERT_EQ(W->size(), c.n);
    std::vector<QPoly> F(c.n + 1);
    F[0] = field::qpoly_scale(c.p, -1);
    F[c.n] = P({1});
    for (std::size_t j = 0; j < c.n; ++j) {
      AlgElem want(j + 1);
      want[j] = R(P({1}), c.dens[j]);
      EXPECT_EQ((*W)[j], want) << c.n << " " << j;
      EXPECT_TRUE(alg_element_is_integral(F, (*W)[j]));
    }
  }
  EXPECT_FALSE(integral_basis_compute(1, P({0, 1})));
  EXPECT_FALSE(integral_basis_compute(0, P({0, 1})));
  EXPECT_FALSE(integral_basis_compute(std::uint64_t{1} << 14, P({0, 1})));  // n(n + 1)/2 entries
}

TEST(AlgElementIsIntegral, CharacteristicPolynomialCoefficients) {
  const std::vector<QPoly> cusp{P({0, 0, 0, -1}), {}, P({1})};                      // y² = x³
  EXPECT_TRUE(alg_element_is_integral(cusp, {RatFn{}, R(P({1}), P({0, 1}))}));      // T² − x
  EXPECT_FALSE(alg_element_is_integral(cusp, {RatFn{}, R(P({1}), P({0, 0, 1}))}));  // T² − 1/x
  EXPECT_FALSE(alg_element_is_integral(cusp, {R(P({1}), P({0, 1}))}));              // 1/x
  EXPECT_TRUE(alg_element_is_integral(cusp, {R(P({1, 2})), R(P({3}))}));
  // y on x·y² = 1 has T² − 1/x.
  EXPECT_FALSE(alg_element_is_integral({P({-1}), {}, P({0, 1})}, {RatFn{}, R(P({1}))}));
  // y³ = x: the trace of y² is 0, of y³ is 3x, and y²/x is not integral (T³ − 1/x).
  const std::vector<QPoly> cubic{P({0, -1}), {}, {}, P({1})};
  EXPECT_TRUE(alg_element_is_integral(cubic, {RatFn{}, RatFn{}, R(P({1}))}));
  EXPECT_FALSE(alg_element_is_integral(cubic, {RatFn{}, RatFn{}, R(P({1}), P({0, 1}))}));
}

TEST(PowerBasisDiscriminant, Examples) {
  EXPECT_EQ(power_basis_discriminant({P({0, -1}), {}, P({1})}), P({0, 4}));  // y² − x
  EXPECT_EQ(power_basis_discriminant({P({0, 0, 0, -1}), {}, P({1})}), P({0, 0, 0, 4}));
  EXPECT_EQ(power_basis_discriminant({P({0, -1}), {}, {}, P({1})}), P({0, 0, -27}));  // y³ − x
  EXPECT_EQ(power_basis_discriminant({P({0, -1}), P({1}), P({1})}), P({1, 4}));  // y² + y − x
}

TEST(SquarefreeDecomposition, YunEntriesMultiplyBack) {
  struct Case {
    QPoly p;
    SquarefreeDecomposition want;
  };
  // x³(x − 2)²(x + 1)
  const QPoly big = field::qpoly_mul(field::qpoly_mul(P({0, 0, 0, 1}), P({4, -4, 1})), P({1, 1}));
  const std::vector<Case> cases{
      {P({0, 0, 1}), {P({1}), P({0, 1})}},
      {P({0, 0, 2}), {P({2}), P({0, 1})}},
      {P({0, 0, 0, 1}), {P({1}), P({1}), P({0, 1})}},
      {P({0, 0, -1, 1}), {P({-1, 1}), P({0, 1})}},
      {field::qpoly_scale(big, 3), {P({3, 3}), P({-2, 1}), P({0, 1})}},
      {P({0, 1, 0}), {P({0, 1})}},  // trailing zeros are dropped
      {P({5}), {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const SquarefreeDecomposition z = qpoly_squarefree_decomposition(c.p);
    EXPECT_EQ(z, c.want);
    if (z.empty()) continue;
    QPoly back = P({1});
    for (std::size_t i = 0; i < z.size(); ++i)
      back = field::qpoly_mul(back, *field::qpoly_pow(z[i], i + 1));
    EXPECT_EQ(back, c.p);
  }
}

TEST(RepeatedRationalRoots, ZeroFirstThenTrialOrder) {
  // x³(x − 2)²: the gcd with the derivative is x³ − 2x².
  EXPECT_EQ(repeated_rational_roots(P({0, 0, 0, 4, -4, 1})), (std::vector<mpq_class>{0, 2}));
  // (2x − 1)²(x + 3)(x² − 2)²
  const QPoly d = field::qpoly_mul(field::qpoly_mul(P({1, -4, 4}), P({3, 1})), P({4, 0, -4, 0, 1}));
  EXPECT_EQ(repeated_rational_roots(d), (std::vector<mpq_class>{mpq_class(1, 2)}));
  EXPECT_EQ(repeated_rational_roots(PQ({"1/4", "-1", "1"})),
            (std::vector<mpq_class>{mpq_class(1, 2)}));
  EXPECT_TRUE(repeated_rational_roots(P({-2, 0, 1})).empty());  // squarefree
  EXPECT_TRUE(repeated_rational_roots(P({-2, 1})).empty());     // degree 1
  EXPECT_TRUE(repeated_rational_roots({}).empty());
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
