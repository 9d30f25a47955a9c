#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/integrate/algebraic/genus1_log.hpp"
#include "core/integrate/algebraic/mod.hpp"
#include "core/poly/qpoly_expr.hpp"
#include "tests/core/algebraic_check_fixture.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::algebraic {
using field::QPoly;
using field::RatFn;

namespace {

using kernel::ExprId;
using risch::testutil::P;
using risch::testutil::R;

class Genus1Test : public testutil::AlgebraicTest {
 protected:
  // The check of F against A + B·√p for a radicand given by its coefficients.
  bool check(ExprId F, const AlgIntegrand& f, const QPoly& p) {
    return genus1_check_antiderivative(F, f, p, x, pool);
  }
  ExprId sqrt_p(const QPoly& p) { return pool.func("sqrt", {poly::qpoly_to_expr(p, x, pool)}); }
};

TEST_F(Genus1Test, Evaluator) {
  const ExprId y = parse("y");
  struct Case {
    ExprId e;
    std::optional<double> value;  // at x = 2
  };
  const std::vector<Case> cases = {
      {expr("x^3/4 + 1"), 3.0},
      {pool.func("sqrt", {pool.add({x, pool.integer_i32(2)})}), 2.0},
      {pool.func("cbrt", {pool.integer_i32(-8)}), -2.0},
      {pool.func("log", {pool.func("exp", {x})}), 2.0},
      {pool.pow(x, pool.rational_i32(-1, 2)), 1.0 / std::sqrt(2.0)},
      {pool.func("sin", {x}), std::nullopt},
      {pool.add({x, y}), std::nullopt},
      {pool.mul({x, pool.float_(1.5, 53)}), std::nullopt},
      {pool.func("log", {x, x}), std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<double> v = genus1_eval_f64_at(c.e, x, 2.0, pool);
    ASSERT_EQ(v.has_value(), c.value.has_value()) << plain(c.e);
    if (v) {
      EXPECT_NEAR(*v, *c.value, 1e-12) << plain(c.e);
    }
  }
  // log of a negative value is NaN here; the check rejects it.
  std::optional<double> nan = genus1_eval_f64_at(pool.func("log", {expr("-x")}), x, 2.0, pool);
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

TEST_F(Genus1Test, NumericCheck) {
  const QPoly cubic = P({1, 0, 0, 1});
  const ExprId y = sqrt_p(cubic);
  // (x·y)′ = (5x³ + 2)/(2x³ + 2)·y.
  const AlgIntegrand f = {RatFn{}, R(P({2, 0, 0, 5}), P({2, 0, 0, 2}))};
  EXPECT_TRUE(check(pool.mul({x, y}), f, cubic));
  EXPECT_FALSE(check(pool.mul({pool.integer_i32(2), x, y}), f, cubic));
  // Agrees at 0.3 and 1.4 only (the bump's derivative vanishes there): 2.7 decides.
  const ExprId bump = expr("(x - 3/10)^2*(x - 7/5)^2");
  EXPECT_FALSE(check(pool.add({pool.mul({x, y}), bump}), f, cubic));
  // Unreadable candidates fail.
  // Derivatives the evaluator cannot read fail.
  for (ExprId extra :
       {pool.func("sin", {x}), pool.mul({x, parse("z")}), pool.mul({x, pool.float_(0.0, 53)})})
    EXPECT_FALSE(check(pool.add({pool.mul({x, y}), extra}), f, cubic)) << plain(extra);
  // On 1 − x⁴ only t = 0.3 is usable: even the right answer fails (count 1).
  const QPoly quartic = P({1, 0, 0, 0, -1});
  const ExprId w = sqrt_p(quartic);
  // (x·w)′ = (1 − 3x⁴)/(1 − x⁴)·w.
  EXPECT_FALSE(check(pool.mul({x, w}), {RatFn{}, R(P({1, 0, 0, 0, -3}), quartic)}, quartic));
  // The zero integrand: F′ against 0 with the absolute tolerance.
  EXPECT_TRUE(check(pool.integer_i32(7), {}, cubic));
  EXPECT_FALSE(check(x, {}, cubic));
  EXPECT_FALSE(check(pool.integer_i32(7), {}, QPoly{}));
}

TEST_F(Genus1Test, PiecesAsExpressions) {
  const ExprId y = parse("y");
  // 0 + (1/x)·y + x²·y²: zero coefficients skipped, powers of y kept as Pow nodes.
  const std::vector<RatFn> cs = {RatFn{}, R(P({1}), P({0, 1})), R(P({0, 0, 1}))};
  const ExprId e = curve_function_to_expr(cs, y, x, pool);
  const ExprId one = pool.integer_i32(1);
  EXPECT_EQ(
      e, pool.add({pool.mul({pool.mul({one, pool.pow(x, pool.integer_i32(-1))}), pool.pow(y, one)}),
                   pool.mul({pool.pow(x, pool.integer_i32(2)), pool.pow(y, pool.integer_i32(2))})}))
      << plain(e);
  EXPECT_EQ(curve_function_to_expr({}, y, x, pool), pool.integer_i32(0));

  // On y² = x³ + 1 (lead 1, quad 0) the line Y − 2X − 1 is √P − 2x − 1.
  const LineMap cubic = log_line_cubic(pool, 1, 0, x, y);
  const LineFactor line{2, mpq_class(1)};
  const ExprId l = cubic(line);
  EXPECT_EQ(
      l, pool.add({pool.mul({one, y}), pool.mul({pool.integer_i32(-2), x}), pool.integer_i32(-1)}))
      << plain(l);
  EXPECT_EQ(line_product_to_expr(pool, cubic, {}), one);
  EXPECT_EQ(line_product_to_expr(pool, cubic, std::vector<LineFactor>{line}), pool.mul({l}));

  // Places: a quartic's root goes to O, other places through the maps of the model.
  const ResidueDivisorEntry at_root{0, 1, 1};
  EXPECT_FALSE(log_place_via_root(1, 4, 6)(at_root).has_value());
  ResidueDivisorEntry inf{};
  inf.at_infinity = true;
  EXPECT_FALSE(log_place_cubic(1, 0)(inf).has_value());
  const CurvePoint p = log_place_cubic(2, 3)(ResidueDivisorEntry{3, 1, 1});
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->x, 3);  // 2·1 + 3/3
  EXPECT_EQ(p->y, 6);
}

TEST_F(Genus1Test, NoResultOutsideGenusOne) {
  const AlgIntegrand f = {RatFn{}, R(P({1}))};
  for (const QPoly& p : {P({1, 1, 0, 0, 0, 1}), P({1, 0, -2, 0, 1}), P({1, 0, 1})})
    EXPECT_FALSE(genus1_elliptic_log(p, f, x, pool).has_value());
}

TEST_F(Genus1Test, LogarithmOverTorsionResidues) {
  // dx/(2x·y) on y² = x³ + 1: residues ±1/2 at (0, ±1), a point of order 3, so L = 2, k = 3:
  // (1/6)·log((y − 1)/(y + 1)).
  const QPoly cubic = P({1, 0, 0, 1});
  const AlgIntegrand f = {RatFn{}, R(P({1}), P({0, 2, 0, 0, 2}))};
  std::optional<ExprId> F = genus1_elliptic_log(cubic, f, x, pool);
  ASSERT_TRUE(F.has_value());
  EXPECT_NE(plain(*F).find("1/6"), std::string::npos) << plain(*F);
  EXPECT_NE(plain(*F).find("log"), std::string::npos) << plain(*F);
  const ExprId y = sqrt_p(cubic);
  expect_antiderivative(*F, pool.mul({poly::ratfn_to_expr(f[1].num, f[1].den, x, pool), y}),
                        poly::qpoly_to_expr(cubic, x, pool), {0.3, 1.4, 2.7});

  // Through the entry: the step "genus1_elliptic_log" closes the answer.
  const ExprId e = pool.mul({expr("1/(2*x*(x^3 + 1))"), y});
  auto r = algebraic_risch(e, x, pool);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->steps.back().rule, "genus1_elliptic_log");
  EXPECT_EQ(r->steps.back().before, e);
}

TEST_F(Genus1Test, QuarticWithARationalRoot) {
  // Residues ±1/3 at (1, ±3) on y² = x⁴ + 8x, torsion on the model with the root 0 sent to
  // infinity; the weight's x + 2 removes the holomorphic part dx/(3y) the logarithm leaves.
  const QPoly quartic = P({0, 8, 0, 0, 1});
  const AlgIntegrand f = {RatFn{}, R(P({2, 1}), qpoly_mul(P({-3, 3}), quartic))};
  std::optional<ExprId> F = genus1_elliptic_log(quartic, f, x, pool);
  ASSERT_TRUE(F.has_value());
  EXPECT_NE(plain(*F).find("1/9"), std::string::npos) << plain(*F);
  // Without that part the divisor is the same, but the integral is not elementary.
  EXPECT_FALSE(
      genus1_elliptic_log(quartic, {RatFn{}, R(P({1}), qpoly_mul(P({-1, 1}), quartic))}, x, pool)
          .has_value());
}

TEST_F(Genus1Test, AlgebraicPartAlone) {
  // (y/x)′ = (x³ − 2)/(2x²·(x³ + 1))·y: no logarithmic part, k = L = 1, the log's argument is
  // 1 and the answer is the algebraic part y/x.
  const QPoly cubic = P({1, 0, 0, 1});
  const AlgIntegrand f = {RatFn{}, R(P({-2, 0, 0, 1}), P({0, 0, 2, 0, 0, 2}))};
  std::optional<ExprId> F = genus1_elliptic_log(cubic, f, x, pool);
  ASSERT_TRUE(F.has_value());
  EXPECT_TRUE(check(*F, f, cubic));
  EXPECT_EQ(plain(*F).find("log"), std::string::npos) << plain(*F);
}

TEST_F(Genus1Test, ResiduesPastSixtyFourBitsGiveNothing) {
  // The same divisor scaled by 2⁷⁰: the multiplicities leave the 64-bit range.
  const QPoly cubic = P({1, 0, 0, 1});
  QPoly num = {mpq_class(mpz_class(1) << 70)};
  const AlgIntegrand f = {RatFn{}, R(num, P({0, 2, 0, 0, 2}))};
  EXPECT_FALSE(genus1_elliptic_log(cubic, f, x, pool).has_value());
}

}  // namespace
}  // namespace corvenna::integrate::algebraic
