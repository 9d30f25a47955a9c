// corvenna/poly: exact real-root isolation of integer polynomials and refinement into balls.
//
// isolate_real_roots gives every distinct real root one closed interval with exact rational ends
// (a point interval for a rational root met on the way), sorted by the lower end. The search is
// Descartes' rule of signs on a continued-fraction subdivision of the positive half-line (for
// p(x) and p(-x)), with a skip past root-free stretches found by a lower bound of the positive
// roots, so clustered and large roots cost few steps. It runs to completion: no step cap that could
// return a short list.
//
//   auto roots = poly::real_roots(pool, x2_minus_2, x);   // [[-2, -1], [1, 2]]
//   ArbBall b = poly::refine_root(p, (*roots)[1], 53);    // ball around sqrt(2)
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <gmpxx.h>

#include "core/ball/arb_ball.hpp"
#include "core/flint/poly.hpp"
#include "core/kernel/pool.hpp"
#include "core/poly/error.hpp"

namespace corvenna::poly {

// lo <= hi, canonical. lo = hi: an exact rational root; else exactly one root of the square-free
// part, strictly inside, and neither end is a root. Two intervals of one list may share an end.
struct RootInterval {
  mpq_class lo;
  mpq_class hi;

  // The ends as doubles, rounded toward zero.
  [[nodiscard]] double lo_f64() const { return lo.get_d(); }
  [[nodiscard]] double hi_f64() const { return hi.get_d(); }
  // (numerator, denominator) as decimal texts, e.g. ("-3", "2").
  [[nodiscard]] std::pair<std::string, std::string> lo_exact() const;
  [[nodiscard]] std::pair<std::string, std::string> hi_exact() const;
  [[nodiscard]] mpq_class width() const { return hi - lo; }
};

// ZeroPolynomial for 0; the empty list for a non-zero constant; DegreeTooLarge past the dense
// limit (kMaxDenseDegree, core/base/limits.hpp).
[[nodiscard]] std::expected<std::vector<RootInterval>, RealRootError> isolate_real_roots(
    const flint::FlintPoly& p);

// The expression through UniPoly::from_expr_over_q (rational coefficients cleared), then
// isolate_real_roots. NotPolynomial wraps a conversion failure.
[[nodiscard]] std::expected<std::vector<RootInterval>, RealRootError> real_roots(
    const kernel::ExprPool& pool, kernel::ExprId expr, kernel::ExprId var);

// For the square-free p and an interval with exactly one root of p strictly inside: moves any end
// that is a root of p inward, past no root, so that neither end is a root (or makes it the point
// of that root). Other intervals are left as they are.
void move_ends_off_roots(const flint::FlintPoly& p, RootInterval& interval);

// Bisects the interval at most 300 times, stopping once its width is at most 2^-prec (computed as a
// double, so it underflows to 0 for huge requests), keeping the half where the square-free part of
// p (with any root at an end divided out) changes sign. Signs are decided exactly at the dyadic
// midpoints, and the ball at max(53, prec) bits is rounded outward so that it holds the whole final
// interval. An interval over which that polynomial does not change sign isolates no root: it is
// not refined, and the ball holds all of it. A point interval gives its value with the rounding
// error as radius (0 when the value is a double). When the interval's ends do not fit in doubles
// the ball is the whole line. Never fails.
[[nodiscard]] ball::ArbBall refine_root(const flint::FlintPoly& p, const RootInterval& interval,
                                        std::uint32_t prec);

}  // namespace corvenna::poly
