// The differential fields of the Risch code behind one interface.
#include "core/integrate/risch/diff_field.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::risch {
using field::QPoly;
using field::RatFn;

namespace {

using namespace testutil;

const RatFn kZero{};

// Written once over the interface, as generic Risch code is: y′ + f·y = g in F.
template <DiffField F>
bool solves(const F& k, const typename F::Elem& y, const typename F::Elem& f,
            const typename F::Elem& g) {
  return k.eq(k.add(k.derivative(y), k.mul(f, y)), g);
}

// Solves y′ + f·y = g generically and checks the answer the same way.
template <DiffField F>
std::optional<typename F::Elem> solve_checked(const F& k, const typename F::Elem& f,
                                              const typename F::Elem& g) {
  std::optional<typename F::Elem> y = k.solve_rde(f, g);
  if (y) {
    EXPECT_TRUE(solves(k, *y, f, g));
  }
  return y;
}

// ---- Q(x) ------------------------------------------------------------------------------------

TEST(QxFieldTest, FieldOperationsInNormalForm) {
  const QxField q;
  EXPECT_FALSE(q.inv(q.zero()));
  EXPECT_EQ(q.inv(R(P({0, 2}), P({1, 1}))), R(PQ({"1/2", "1/2"}), P({0, 1})));
  EXPECT_TRUE(q.eq(R(P({0, 1})), R(P({0, 2}), P({2}))));
  EXPECT_FALSE(q.eq(R(P({0, 1})), R(P({0, 0, 1}))));
  EXPECT_EQ(q.sub(q.one(), q.from_i64(3)), R(P({-2})));
  EXPECT_TRUE(q.is_zero(q.add(R(P({1}), P({0, 1})), q.neg(R(P({1}), P({0, 1}))))));
}

TEST(QxFieldTest, RdeDegreeBound) {
  const QxField q;
  const RatFn inv_x2 = R(P({1}), P({0, 0, 1}));
  EXPECT_EQ(q.rde_degree_bound(kZero, kZero), 0u);
  EXPECT_EQ(q.rde_degree_bound(kZero, inv_x2), 3u);
  EXPECT_EQ(q.rde_degree_bound(R(P({1}), P({1, 0, 1})), inv_x2), 5u);
  // f's numerator and an improper g enter through the last term.
  EXPECT_EQ(q.rde_degree_bound(R(P({0, 0, 1})), R(P({0, 0, 0, 1}), P({1, 1}))), 4u);
  // A zero denominator (never made by RatFn::make) has no bound.
  EXPECT_FALSE(q.rde_degree_bound(kZero, RatFn{P({1}), QPoly{}}));
}

TEST(QxFieldTest, SolveRde) {
  const QxField q;
  EXPECT_EQ(solve_checked(q, kZero, R(P({1}), P({0, 0, 1}))), R(P({-1}), P({0, 1})));
  EXPECT_FALSE(solve_checked(q, kZero, R(P({1}), P({0, 1}))));
  // y′ + y/x = 1 has y = x/2.
  EXPECT_EQ(solve_checked(q, R(P({1}), P({0, 1})), q.one()), R(PQ({"0", "1/2"})));
}

TEST(QxFieldTest, SolveRdeOverRadical) {
  const QxField q;
  const RatFn x = R(P({0, 1}));
  const std::vector<RatFn> f{kZero}, g{kZero, R(P({1}), P({0, 2}))};  // y/(2x) = (√x)′
  EXPECT_FALSE(q.solve_rde_over_radical(1, x, f, g));
  EXPECT_FALSE(q.solve_rde_over_radical(2, R(P({0, 1}), P({1, 1})), f, g));
  EXPECT_FALSE(q.solve_rde_over_radical(2, kZero, f, g));
  EXPECT_EQ(q.solve_rde_over_radical(2, x, f, g), (std::vector<RatFn>{kZero, R(P({1}))}));
  // Exactly n coefficients, also when the solution has fewer.
  EXPECT_EQ(q.solve_rde_over_radical(3, x, f, std::vector<RatFn>{R(P({1}))}),
            (std::vector<RatFn>{x, kZero, kZero}));
}

// ---- Q(x)[y]/(q) -----------------------------------------------------------------------------

TEST(AlgDiffFieldTest, DelegatesToTheFieldAndItsSolver) {
  const AlgField sqrt_x = *alg_field_for_radical(2, P({0, 1}));
  const AlgDiffField k{&sqrt_x};
  const AlgElem y = alg_field_generator();
  EXPECT_EQ(k.derivative(y), (AlgElem{kZero, R(P({1}), P({0, 2}))}));
  EXPECT_EQ(k.mul(y, y), AlgElem{R(P({0, 1}))});
  EXPECT_EQ(k.inv(y), (AlgElem{kZero, R(P({1}), P({0, 1}))}));
  EXPECT_FALSE(k.inv(k.zero()));
  EXPECT_TRUE(k.is_zero(k.sub(y, y)));
  EXPECT_EQ(k.rde_degree_bound(AlgElem{}, AlgElem{}), 3u);  // (y)′ = y/(2x)
  // exp(√x): u′ + u/(2√x) = 1 has u = 2y − 2.
  const AlgElem f{kZero, R(P({1}), P({0, 2}))};
  EXPECT_EQ(solve_checked(k, f, k.one()), (AlgElem{R(P({-2})), R(P({2}))}));
  EXPECT_FALSE(solve_checked(k, f, AlgElem{R(P({1}), P({0, 1}))}));
  EXPECT_FALSE(k.solve_rde_over_radical(2, y, std::vector<AlgElem>{}, std::vector<AlgElem>{}));
}

// ---- Q(x)(t) ---------------------------------------------------------------------------------

TEST(TowerDiffFieldTest, ExponentialTower) {
  const ExpTowerField k{{}, R(P({1}))};  // t = exp(x)
  const TExpr t = TExpr::generator();
  EXPECT_EQ(k.derivative(t), t);
  EXPECT_EQ(k.inv(k.zero()), std::nullopt);
  // A constant datum enters the bound as e = 0.
  EXPECT_EQ(k.rde_degree_bound(k.one(), t), tower_rde_degree_bound(k.one(), t, 0));
  const auto y = solve_checked(k, k.one(), t);  // y′ + y = t
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, TExpr::mul(t, TExpr::from_ratfn(R(PQ({"1/2"})))));
  // y² = t: Y′ = G with G = (1/2)·y has Y = y.
  const std::vector<TExpr> f{k.zero()}, g{k.zero(), TExpr::from_ratfn(R(PQ({"1/2"})))};
  EXPECT_EQ(k.solve_rde_over_radical(2, t, f, g), (std::vector<TExpr>{k.zero(), k.one()}));
}

TEST(TowerDiffFieldTest, LogarithmicTower) {
  const LogTowerField k{{}, R(P({1}), P({0, 1}))};  // t = log(x), t′ = 1/x
  const TExpr t = TExpr::generator();
  EXPECT_EQ(k.derivative(t), TExpr::from_ratfn(R(P({1}), P({0, 1}))));
  EXPECT_EQ(k.rde_degree_bound(k.zero(), k.zero()), tower_rde_degree_bound(k.zero(), k.zero(), 1));
  EXPECT_EQ(solve_checked(k, k.zero(), TExpr::from_ratfn(R(P({1}), P({0, 1})))), t);
}

}  // namespace
}  // namespace corvenna::integrate::risch
