// Radical extensions F(y), y^n = b, over a tower field F = Q(x)(t).
#include "core/integrate/risch/radical_ext.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "core/base/fatal.hpp"
#include "core/base/limits.hpp"
#include "tests/core/risch_test_util.hpp"

namespace corvenna::integrate::risch {

using field::QPoly;
using field::RatFn;

void PrintTo(const TExpr& t, std::ostream* os) {
  auto put = [os](const RatFnPoly& p) {
    *os << "{";
    for (std::size_t i = 0; i < p.size(); ++i) {
      *os << (i ? ", " : "");
      PrintTo(p[i], os);
    }
    *os << "}";
  };
  put(t.num);
  *os << " / ";
  put(t.den);
}

namespace {

using namespace testutil;

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TExpr C(QPoly num, QPoly den = P({1})) { return TExpr::from_ratfn(R(std::move(num), den)); }
TExpr I(std::int64_t k) { return TExpr::from_i64(k); }
const TExpr kZ{};

// t = exp(x) (datum η' = 1) and t = log(x) (datum u'/u = 1/x); b = x unless a test says otherwise.
class RadicalExtTest : public ::testing::Test {
 protected:
  const RatFn exp_datum = RatFn::from_i64(1);
  const RatFn log_datum = R(P({1}), P({0, 1}));
  const TExpr x = C(P({0, 1}));
  const TExpr t = TExpr::generator();

  RadicalExt ext(const RatFn& datum, TExpr b, std::uint64_t n) {
    return RadicalExt::make(datum, std::move(b), n);
  }
};

TEST_F(RadicalExtTest, DegreeZeroStops) {
  expect_fatal([&] { (void)RadicalExt::make(exp_datum, x, 0); },
               "RadicalExt: degree n must be ≥ 1");
}

TEST_F(RadicalExtTest, DegreeOne) {
  const RadicalExt E = ext(exp_datum, x, 1);
  const RadicalRing ring = *RadicalRing::make(E);
  EXPECT_EQ(ring.modulus, (RadElem{TExpr::neg(x), I(1)}));
  EXPECT_EQ(radext_mul_fold(E, {t}, {x}), RadElem{TExpr::mul(t, x)});
  EXPECT_EQ(radext_mul_exp(ring, {kZ, I(1)}, {I(1)}), RadElem{x});
  EXPECT_EQ(radext_mul_fold(E, {kZ, I(1)}, {I(1)}), RadElem{x});
}

TEST_F(RadicalExtTest, FoldByYToTheN) {
  const TExpr b = TExpr::add(t, x);
  const RadicalExt E = ext(exp_datum, b, 3);
  const RadElem y{kZ, I(1)}, y2{kZ, kZ, I(1)};
  EXPECT_EQ(radext_mul_fold(E, y, y2), RadElem{b});
  EXPECT_EQ(radext_mul_fold(E, y2, y2), (RadElem{kZ, b}));
  EXPECT_EQ(radext_mul_fold(E, {}, y2), RadElem{});
  // y^6 from an unreduced y^5 times y: position 6 folds to 3, which folds again to 0.
  const RadElem y5{kZ, kZ, kZ, kZ, kZ, I(1)};
  EXPECT_EQ(radext_mul_fold(E, y5, y), RadElem{TExpr::mul(b, b)});
}

// The fold and the generic ring code (both tower instances) agree.
TEST_F(RadicalExtTest, FoldAgreesWithRingProduct) {
  const TExpr b = TExpr::add(TExpr::mul(x, t), I(2));
  const RadicalExt E = ext(exp_datum, b, 3);
  const RadicalRing ring = *RadicalRing::make(E);
  const std::vector<RadElem> vals = {
      {I(1)}, {kZ, I(1)}, {t, kZ, C(P({1}), P({1, 1}))}, {x, TExpr::neg(t), I(3)}};
  for (const RadElem& p : vals)
    for (const RadElem& q : vals) {
      const RadElem want = radext_mul_fold(E, p, q);
      EXPECT_EQ(radext_mul_exp(ring, p, q), want);
      EXPECT_EQ(radext_mul_log(ring, p, q), want);
    }
  EXPECT_EQ(radext_from_i64_exp(ring, -4), RadElem{I(-4)});
  EXPECT_EQ(radext_from_i64_log(ring, 0), RadElem{});
}

TEST_F(RadicalExtTest, DerivationOfY) {
  // y = sqrt(x·t): y'/y = (1/2)(1/x + 1) over t = exp(x), and (1/2)(1/x + 1/(x log x)) over
  // t = log(x); in both y' = (1/2)·(b'/b)·y.
  const TExpr b = TExpr::mul(x, t);
  const RadElem y{kZ, I(1)};
  {
    const RadicalExt E = ext(exp_datum, b, 2);
    const TExpr half_log =
        TExpr::mul(texpr_int_ratio(2, 1), *TExpr::logarithmic_derivative_exp(exp_datum, b));
    EXPECT_EQ(radext_derivative_exp(E, y), (RadElem{kZ, half_log}));
    EXPECT_EQ(half_log, C(P({1, 1}), P({0, 2})));
  }
  {
    const RadicalExt E = ext(log_datum, b, 2);
    const TExpr half_log =
        TExpr::mul(texpr_int_ratio(2, 1), *TExpr::logarithmic_derivative_log(log_datum, b));
    EXPECT_EQ(radext_derivative_log(E, y), (RadElem{kZ, half_log}));
  }
}

TEST_F(RadicalExtTest, DerivationOfCoefficientsAndZero) {
  const RadicalExt E = ext(exp_datum, x, 3);
  EXPECT_EQ(radext_derivative_exp(E, {t}), RadElem{t});  // (e^x)' = e^x
  EXPECT_EQ(radext_derivative_log(ext(log_datum, x, 3), {t}), RadElem{C(P({1}), P({0, 1}))});
  EXPECT_EQ(radext_derivative_exp(E, {}), RadElem{});
  EXPECT_EQ(radext_derivative_exp(E, {I(5), kZ}), RadElem{});
  // (x·y^2)' with y^3 = x: x'·y^2 + x·(2/3)(1/x)·y^2 = (5/3)·y^2.
  EXPECT_EQ(radext_derivative_exp(E, {kZ, kZ, x}), (RadElem{kZ, kZ, C(PQ({"5/3"}))}));
}

// A radical degree far past anything the caller could build still derives at once: the
// constants i/n are formed directly, not as n additions of 1.
TEST_F(RadicalExtTest, HugeRadicalDegree) {
  const std::uint64_t n = std::uint64_t{1} << 62;
  const RadicalExt E = ext(exp_datum, x, n);
  EXPECT_FALSE(RadicalRing::make(E));
  EXPECT_FALSE(RadicalRing::make(ext(exp_datum, x, kMaxDenseDegree + 1)));
  EXPECT_TRUE(RadicalRing::make(ext(exp_datum, x, 4)));
  EXPECT_EQ(radext_derivative_exp(E, {kZ, I(1)}),
            (RadElem{kZ, C({mpq_class(mpz_class(1), mpz_class(mpz_class(1) << 62))}, P({0, 1}))}));
  EXPECT_EQ(radext_mul_fold(E, {kZ, I(1)}, {kZ, I(1)}), (RadElem{kZ, kZ, I(1)}));
}

TEST_F(RadicalExtTest, EqualityAndSum) {
  EXPECT_TRUE(radext_eq({x, kZ}, {x}));
  EXPECT_TRUE(radext_eq({kZ}, {}));
  EXPECT_FALSE(radext_eq({x}, {TExpr::neg(x)}));
  EXPECT_FALSE(radext_eq({x}, {x, t}));
  EXPECT_EQ(radext_add({x}, {kZ, t}), (RadElem{x, t}));
  EXPECT_EQ(radext_add({x}, {TExpr::neg(x)}), RadElem{});
  EXPECT_EQ(radext_add({}, {}), RadElem{});
}

// ---- Y' + f·Y = g ------------------------------------------------------------------------

// Y' + f·Y, computed independently of the solver, to confirm an answer.
RadElem lhs_exp(const RadicalExt& E, const RadElem& f, const RadElem& Y) {
  return radext_add(radext_derivative_exp(E, Y), radext_mul_fold(E, f, Y));
}

TEST_F(RadicalExtTest, RdeZeroRightSide) {
  const RadicalExt E = ext(exp_datum, x, 2);
  EXPECT_EQ(radical_ext_solve_rde_exp(E, {I(1)}, {}), RadElem{});
  EXPECT_EQ(radical_ext_solve_rde_exp(E, {}, {kZ, kZ}), RadElem{});
  // A zero radicand has no derivation: absent before g is looked at.
  const RadicalExt Z = ext(exp_datum, kZ, 2);
  EXPECT_FALSE(radical_ext_solve_rde_exp(Z, {I(1)}, {}));
  EXPECT_FALSE(radical_ext_solve_rde_exp(Z, {}, {I(1)}));
}

struct SplitCase {
  const char* name;
  std::uint64_t n;
  bool log_tower;  // t = log(x) instead of exp(x)
  int radicand;    // 0: b = x, 1: b = t
  RadElem f, g, want;
};

class RadicalRdeSplit : public RadicalExtTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(RadicalRdeSplit, SolvesEachPowerOfY) {
  const SplitCase& c = GetParam();
  const RatFn& datum = c.log_tower ? log_datum : exp_datum;
  const RadicalExt E = ext(datum, c.radicand == 0 ? x : t, c.n);
  const auto Y =
      c.log_tower ? radical_ext_solve_rde_log(E, c.f, c.g) : radical_ext_solve_rde_exp(E, c.f, c.g);
  ASSERT_TRUE(Y);
  EXPECT_EQ(*Y, c.want);
}

const TExpr kX = C(P({0, 1}));
const TExpr kT = TExpr::generator();

INSTANTIATE_TEST_SUITE_P(
    Cases, RadicalRdeSplit,
    ::testing::Values(
        // y0' = 1: y0 = x.
        SplitCase{"position_zero", 2, false, 0, {}, {I(1)}, {kX}},
        // (x·sqrt(x))' = (3/2)·sqrt(x): f = 0, y1' + y1/(2x) = 3/2.
        SplitCase{"f_zero_position_one", 2, false, 0, {}, {kZ, C(PQ({"3/2"}))}, {kZ, kX}},
        SplitCase{"f_zero_position_one_log", 2, true, 0, {}, {kZ, C(PQ({"3/2"}))}, {kZ, kX}},
        // n = 2, b = t = e^x, f = [1], g = [0, (5/2)t]: y1' + (1 + 1/2)·y1 = (5/2)t gives y1 = t.
        SplitCase{"phi_and_gamma",
                  2,
                  false,
                  1,
                  {I(1)},
                  {kZ, TExpr::mul(C(PQ({"5/2"})), TExpr::generator())},
                  {kZ, kT}},
        // Trailing zeros of f and g change nothing.
        SplitCase{"trailing_zeros", 2, false, 0, {kZ, kZ}, {kZ, C(PQ({"3/2"})), kZ, kZ}, {kZ, kX}},
        // Both powers at once over y^3 = x: Y = x + x·y^2.
        SplitCase{"two_positions", 3, false, 0, {}, {I(1), kZ, C(PQ({"5/3"}))}, {kX, kZ, kX}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RadicalExtTest, RdeUnsolvablePositionIsAbsent) {
  const RadicalExt E = ext(exp_datum, x, 2);
  // y' = 4·t^4 needs t-degree 4, past the tower ansatz.
  const TExpr t4 = TExpr::monomial(4, 0, mpq_class(4));
  EXPECT_FALSE(radical_ext_solve_rde_exp(E, {}, {t4}));
  // Position 0 solvable, position 1 not: the whole answer is absent.
  EXPECT_FALSE(radical_ext_solve_rde_exp(E, {}, {I(1), t4}));
}

TEST_F(RadicalExtTest, RdeCoupledRoute) {
  // f = y over y^2 = x: Y = 1 solves Y' + y·Y = y.
  const RadicalExt E = ext(exp_datum, x, 2);
  const RadElem f{kZ, I(1)};
  const auto Y = radical_ext_solve_rde_exp(E, f, {kZ, I(1)});
  ASSERT_TRUE(Y);
  EXPECT_EQ(*Y, RadElem{I(1)});
  // Y = x·y: Y' + y·Y = (3/2)·y + x^2.
  const RadElem g = lhs_exp(E, f, {kZ, kX});
  EXPECT_EQ(g, (RadElem{C(P({0, 0, 1})), C(PQ({"3/2"}))}));
  const auto Z = radical_ext_solve_rde_exp(E, f, g);
  ASSERT_TRUE(Z);
  EXPECT_EQ(*Z, (RadElem{kZ, kX}));
  EXPECT_EQ(radical_ext_solve_rde_log(ext(log_datum, x, 2), f, {kZ, I(1)}), RadElem{I(1)});
  // A coupled zero radicand is absent too.
  EXPECT_FALSE(radical_ext_solve_rde_exp(ext(exp_datum, kZ, 2), f, {kZ, I(1)}));
}

TEST(TexprIntRatio, Constants) {
  EXPECT_EQ(texpr_int_ratio(5, 0), TExpr{});
  EXPECT_EQ(texpr_int_ratio(4, 2), TExpr::from_ratfn(RatFn::from_rational(mpq_class(1, 2))));
  EXPECT_EQ(texpr_int_ratio(-3, 6), TExpr::from_i64(-2));
  EXPECT_EQ(texpr_int_ratio(kMin, kMin), TExpr::from_i64(1));
  expect_fatal([] { (void)texpr_int_ratio(0, 1); }, "n ≥ 1 ⇒ nonzero base integer is invertible");
}

}  // namespace
}  // namespace corvenna::integrate::risch
