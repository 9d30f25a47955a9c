#include "core/integrate/algebraic/vanhoeij.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
namespace {

using field::QPoly;
using field::RatFn;
using risch::AlgElem;
using namespace risch::testutil;

const RatFn kZero{};

// 1, y/d for a curve of degree 2 in y.
IntegralBasis quadratic_basis(const QPoly& d) { return {{R(P({1}))}, {kZero, R(P({1}), d)}}; }

TEST(VanHoeijIntegralBasis, Examples) {
  struct Case {
    const char* name;
    std::vector<QPoly> q;
    IntegralBasis want;
  };
  const QPoly x2m2 = P({-2, 0, 1});
  // y² = (x² − 2)²(2x + 3): both roots of x² − 2 are nodes with branches over Q(√2).
  const QPoly q0 =
      field::qpoly_scale(field::qpoly_mul(field::qpoly_mul(x2m2, x2m2), P({3, 2})), -1);
  // y² = x²(x² − 2)²(4x + 9): a node at 0, then nodes over x² − 2 (9 ± 4√2 = (1 ± 2√2)²); the
  // scan restarts at 0 after each accepted quotient.
  const QPoly q0_both =
      field::qpoly_mul(field::qpoly_mul(field::qpoly_mul(x2m2, x2m2), P({9, 4})), P({0, 0, -1}));
  const std::vector<Case> cases{
      {"pure power", {P({0, 0, 0, -1}), {}, P({1})}, quadratic_basis(P({0, 1}))},
      {"trailing entry", {P({0, 0, 0, -1}), {}, P({1}), {}}, quadratic_basis(P({0, 1}))},
      {"lead 2", {P({0, 0, 0, -2}), {}, P({2})}, quadratic_basis(P({0, 1}))},
      {"node at 0", {P({0, 0, -1, -1}), {}, P({1, 0})}, quadratic_basis(P({0, 1}))},
      {"squarefree D", {P({0, -1}), P({1}), P({1})}, quadratic_basis(P({1}))},
      {"irreducible place", {q0, {}, P({1, 0})}, quadratic_basis(x2m2)},
      {"both kinds", {q0_both, {}, P({1, 0})}, quadratic_basis(P({0, -2, 0, 1}))},
      // u = y/x has u³ − u − x = 0, whose discriminant 4 − 27x² is squarefree: 1, u, u².
      {"cubic",
       {P({0, 0, 0, 0, -1}), P({0, 0, -1}), {}, P({1})},
       {{R(P({1}))}, {kZero, R(P({1}), P({0, 1}))}, {kZero, kZero, R(P({1}), P({0, 0, 1}))}}},
      // (y² − x³)² = x⁷: the last element mixes powers of y.
      {"quartic",
       {P({0, 0, 0, 0, 0, 0, 1, -1}), {}, P({0, 0, 0, -2}), {}, P({1})},
       {{R(P({1}))},
        {kZero, R(P({1}), P({0, 1}))},
        {kZero, kZero, R(P({1}), P({0, 0, 0, 1}))},
        {kZero, R(P({-1}), P({0, 0, 1})), kZero, R(P({1}), P({0, 0, 0, 0, 0, 1}))}}},
      {"degree one, y not integral", {P({-1}), P({0, 1})}, {{R(P({1}))}}},  // x·y = 1
  };
  for (const auto& c : cases) {
    const auto B = van_hoeij_integral_basis(c.q);
    ASSERT_TRUE(B) << c.name;
    ASSERT_EQ(B->size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < B->size(); ++i) {
      EXPECT_TRUE(risch::alg_field_eq((*B)[i], c.want[i])) << c.name << " " << i;
      EXPECT_TRUE(alg_element_is_integral(c.q, (*B)[i])) << c.name << " " << i;
    }
  }
}

TEST(VanHoeijIntegralBasis, NoBasisWhenYIsNotIntegral) {
  EXPECT_FALSE(van_hoeij_integral_basis({P({-1}), {}, P({0, 1})}));  // x·y² = 1
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
