#include "core/plot/svg.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/kernel/kernel.hpp"

namespace {

using namespace corvenna::kernel;
using corvenna::plot::render_svg_plot;
using corvenna::plot::render_svg_plot_default;

std::string document(const std::string& third_line, unsigned w = 640, unsigned h = 400) {
  const std::string ws = std::to_string(w), hs = std::to_string(h);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + ws + "\" height=\"" + hs +
         "\" viewBox=\"0 0 " + ws + " " + hs + "\">\n  <rect width=\"" + ws + "\" height=\"" + hs +
         "\" fill=\"#ffffff\"/>\n  " + third_line + "\n</svg>";
}

std::string polyline(const std::string& points) {
  return "<polyline points=\"" + points +
         "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
         "stroke-linecap=\"round\"/>";
}

std::string no_values(unsigned x, unsigned y) {
  return "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" font-size=\"12\" fill=\"#888888\" text-anchor=\"middle\">no finite values</text>";
}

class SvgTest : public ::testing::Test {
 protected:
  ExprPool pool;
  ExprId x = pool.symbol("x", Domain::Real);
  ExprId y = pool.symbol("y", Domain::Real);
};

TEST_F(SvgTest, IdentityOverTheUnitInterval) {
  EXPECT_EQ(render_svg_plot(x, x, 0.0, 1.0, 640, 400, 2, 10, pool),
            document(polyline("10.00,390.00 630.00,10.00")));
}

TEST_F(SvgTest, FewerThanThreeSamplesGiveTheTwoEnds) {
  for (std::size_t n : {0, 1, 2})
    EXPECT_EQ(render_svg_plot(x, x, 0.0, 1.0, 640, 400, n, 10, pool),
              document(polyline("10.00,390.00 630.00,10.00")))
        << n;
  EXPECT_EQ(render_svg_plot(x, x, 0.0, 1.0, 640, 400, 3, 10, pool),
            document(polyline("10.00,390.00 320.00,200.00 630.00,10.00")));
}

TEST_F(SvgTest, ConstantLiesOnTheTopMargin) {
  EXPECT_EQ(render_svg_plot(pool.integer_i32(5), x, -1.0, 1.0, 100, 50, 3, 5, pool),
            document(polyline("5.00,5.00 50.00,5.00 95.00,5.00"), 100, 50));
}

TEST_F(SvgTest, NonFiniteSamplesAreDropped) {
  const ExprId inv = pool.pow(x, pool.integer_i32(-1));  // 1/x: infinite at 0
  EXPECT_EQ(render_svg_plot(inv, x, -1.0, 1.0, 640, 400, 3, 10, pool),
            document(polyline("10.00,390.00 630.00,10.00")));
}

TEST_F(SvgTest, NoFiniteValuesShowsCentredText) {
  const ExprId e = pool.add({x, y});  // y unbound: every sample fails
  EXPECT_EQ(render_svg_plot(e, x, 0.0, 1.0, 640, 400, 300, 10, pool),
            document(no_values(320, 200)));
  EXPECT_EQ(render_svg_plot(e, x, 0.0, 1.0, 5, 3, 300, 10, pool), document(no_values(2, 1), 5, 3));
  EXPECT_EQ(render_svg_plot_default(e, x, 0.0, 1.0, 640, 400, pool), document(no_values(320, 200)));
}

TEST_F(SvgTest, EmptyIntervalPrintsNaN) {
  EXPECT_EQ(render_svg_plot(x, x, 2.0, 2.0, 640, 400, 2, 10, pool),
            document(polyline("NaN,10.00 NaN,10.00")));
}

TEST_F(SvgTest, NegativeCoordinatesKeepTheirSign) {
  // A margin wider than half the picture puts points outside it; -0.004 prints as -0.00.
  EXPECT_EQ(render_svg_plot(x, x, 0.0, 1.0, 0, 0, 2, 1, pool).find("1.00,-1.00 -1.00,1.00") !=
                std::string::npos,
            true);
  const std::string s = render_svg_plot(x, x, 0.0, 1.0, 0, 1000, 501, 1, pool);
  EXPECT_NE(s.find(" -0.00,"), std::string::npos) << s.substr(0, 400);
}

}  // namespace
