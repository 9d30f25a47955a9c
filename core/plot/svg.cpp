#include "core/plot/svg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <vector>

#include "core/base/cancel.hpp"
#include "core/jit/eval_f64.hpp"

namespace corvenna::plot {

namespace {

// A coordinate with exactly two decimals ("-0.00" kept); non-finite values as NaN, inf, -inf.
void append_coordinate(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
  } else if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
  } else {
    char buf[400];  // the largest double has 309 integer digits
    const int len = std::snprintf(buf, sizeof buf, "%.2f", v);
    out.append(buf, static_cast<std::size_t>(len));
  }
}

void append_header(std::string& out, std::uint32_t width, std::uint32_t height) {
  fmt::format_to(std::back_inserter(out),
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                 "viewBox=\"0 0 {0} {1}\">\n"
                 "  <rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                 width, height);
}

}  // namespace

std::string render_svg_plot(ExprId expr, ExprId var, double lo, double hi, std::uint32_t width,
                            std::uint32_t height, std::size_t n, std::uint32_t padding,
                            const ExprPool& pool) {
  const std::size_t samples = n >= 3 ? n : 2;
  const double d = static_cast<double>(samples - 1);
  std::vector<double> xs, ys;
  jit::F64Bindings bindings;
  for (std::size_t i = 0; i < samples; ++i) {
    cancel::check();
    const double x = static_cast<double>(i) * (hi - lo) / d + lo;
    bindings.insert_or_assign(var, x);
    const std::optional<double> y = jit::eval_f64(expr, bindings, pool);
    if (y && std::isfinite(*y)) {
      xs.push_back(x);
      ys.push_back(*y);
    }
  }

  std::string out;
  append_header(out, width, height);
  if (xs.empty()) {
    fmt::format_to(std::back_inserter(out),
                   "  <text x=\"{}\" y=\"{}\" font-size=\"12\" fill=\"#888888\" "
                   "text-anchor=\"middle\">no finite values</text>\n</svg>",
                   width / 2, height / 2);
    return out;
  }

  const auto [ymin_it, ymax_it] = std::minmax_element(ys.begin(), ys.end());
  const double ymin = *ymin_it, ymax = *ymax_it;
  const double yrange = std::abs(ymax - ymin) < 1e-14 ? 1.0 : ymax - ymin;
  const double p = static_cast<double>(padding);
  const double plot_w = static_cast<double>(width) - 2.0 * p;
  const double plot_h = static_cast<double>(height) - 2.0 * p;
  const double xrange = hi - lo;

  out += "  <polyline points=\"";
  for (std::size_t k = 0; k < xs.size(); ++k) {
    if (k != 0) out += ' ';
    append_coordinate(out, (xs[k] - lo) / xrange * plot_w + p);
    out += ',';
    append_coordinate(out, (ymax - ys[k]) / yrange * plot_h + p);
  }
  out +=
      "\" fill=\"none\" stroke=\"#1f77b4\" stroke-width=\"1.5\" stroke-linejoin=\"round\" "
      "stroke-linecap=\"round\"/>\n</svg>";
  return out;
}

std::string render_svg_plot_default(ExprId expr, ExprId var, double lo, double hi,
                                    std::uint32_t width, std::uint32_t height,
                                    const ExprPool& pool) {
  return render_svg_plot(expr, var, lo, hi, width, height, 300, 10, pool);
}

}  // namespace corvenna::plot
