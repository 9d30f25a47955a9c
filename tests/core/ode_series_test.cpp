// What no Python call reaches: the exact-residual check refusing a wrong candidate, the quotient's
// Frobenius condition, and the bounds refused before any node is made.
#include <gtest/gtest.h>

#include "core/kernel/pool.hpp"
#include "core/ode/series.hpp"
#include "core/ode/system.hpp"

namespace corvenna::ode {
namespace {

using Q = mpq_class;

TEST(OdeSeries, ResidualCheckNamesTheFirstNonzeroOrder) {
  // y'' + y = 0 with y = 1 + x²/2 (the sign of x² wrong): t²·(y'' + y) has 2 at order 2.
  const Coeffs pc{1}, qc{}, rc{1};
  const SeriesSolution wrong{{1, 0, Q(1, 2), 0}, 0, std::nullopt};
  auto r = check_exact_residual(pc, qc, rc, wrong, 4);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "series_solve: candidate failed exact-residual check: residual coefficient at order 2 "
            "is 2 (exponent 0)");
  const SeriesSolution right{{1, 0, Q(-1, 2), 0}, 0, std::nullopt};
  EXPECT_TRUE(check_exact_residual(pc, qc, rc, right, 4).has_value());
  // A log part with the wrong coefficient fails too: Bessel 0 to order 6, the second solution
  // with ln scaled by 2 leaves -1 at order 4.
  const Coeffs bp{0, 0, 1}, bq{0, 1}, br{0, 0, 1};
  SeriesSolution log2{{0, 0, Q(1, 4), 0, Q(-3, 128), 0},
                      0,
                      SeriesLogPart{2, 0, {1, 0, Q(-1, 4), 0, Q(1, 64), 0}}};
  auto bad = check_exact_residual(bp, bq, br, log2, 6);
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().text.find("at order 4 is -1"), std::string::npos) << bad.error().text;
  log2.log->log_coeff = 1;
  EXPECT_TRUE(check_exact_residual(bp, bq, br, log2, 6).has_value());
}

TEST(OdeSeries, QuotientWithValuation) {
  using K = SeriesSolveError::Kind;
  EXPECT_EQ(series_quotient_with_valuation({1}, {0, 0}, 3).error().kind, K::ZeroLeading);
  EXPECT_EQ(series_quotient_with_valuation({0, 1}, {0, 0, 1}, 3).error().kind, K::Irregular);
  EXPECT_EQ(*series_quotient_with_valuation({0, 0}, {0, 1}, 3), (Coeffs{0, 0, 0}));
  // (t² + t³)/(t² − t³) = 1 + 2t + 2t² + …
  EXPECT_EQ(*series_quotient_with_valuation({0, 0, 1, 1}, {0, 0, 1, -1}, 3), (Coeffs{1, 2, 2}));
}

TEST(OdeSeries, BoundsAreRefusedBeforeAnyNode) {
  kernel::ExprPool pool;
  const ExprId x = pool.symbol("x", kernel::Domain::Real);
  const ExprId one = pool.integer_i32(1);
  const std::size_t before = pool.len();
  auto s = series_solve_core(x, one, one, one, x, kMaxSeriesOrder + 1, pool);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().kind, SeriesSolveError::Kind::OrderTooLarge);
  auto l = ODE::lower_to_first_order(x, one, kMaxLoweringOrder + 1, x, pool);
  ASSERT_FALSE(l.has_value());
  EXPECT_EQ(l.error().kind, OdeError::Kind::OrderTooLarge);
  EXPECT_EQ(pool.len(), before);
  auto c = ODE::create({x, one}, {x}, x, pool);
  EXPECT_EQ(c.error(), OdeError::count_mismatch());
  EXPECT_EQ(pool.len(), before);
}

}  // namespace
}  // namespace corvenna::ode
