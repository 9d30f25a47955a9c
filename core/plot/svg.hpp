// corvenna/plot: SVG line plot of an expression in one variable.
//
// render_svg_plot samples the expression with the double interpreter (jit::eval_f64) at evenly
// spaced points of [lo, hi] and draws one polyline through the samples whose value is present and
// finite, scaled to fill the picture inside a margin, on a white background. A plot without such
// a sample shows the centred text "no finite values" instead of the line.
//
//   std::string svg = render_svg_plot(pool.func("sin", {x}), x, 0.0, 6.28, 640, 400, 300, 10,
//   pool);
//
// The document has four lines (no line feed after the last): the <svg> element with xmlns, width,
// height and viewBox; a <rect> of the whole picture filled "#ffffff"; the <polyline> (or the
// <text>); "</svg>". Points are "px,py" with two decimals each, joined by blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/kernel/expr.hpp"

namespace corvenna::kernel {
class ExprPool;
}

namespace corvenna::plot {

using kernel::ExprId;
using kernel::ExprPool;

// The SVG document of `expr` over `var` from lo to hi, width by height user units, with
// max(n, 2) samples (n below 3 gives the two ends), `padding` units of margin on every side.
// Always returns a document; an id outside the pool stops with "ExprPool: ExprId out of range".
[[nodiscard]] std::string render_svg_plot(ExprId expr, ExprId var, double lo, double hi,
                                          std::uint32_t width, std::uint32_t height, std::size_t n,
                                          std::uint32_t padding, const ExprPool& pool);

// render_svg_plot with 300 samples and a margin of 10.
[[nodiscard]] std::string render_svg_plot_default(ExprId expr, ExprId var, double lo, double hi,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const ExprPool& pool);

}  // namespace corvenna::plot
