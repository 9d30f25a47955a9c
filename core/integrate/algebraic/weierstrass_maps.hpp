// corvenna/integrate/algebraic: the maps that carry a finite place (x, y) of y² = P(x) to the
// short Weierstrass model of the curve (see elliptic_curve.hpp for how the model is built).
#pragma once

#include <gmpxx.h>

#include "core/integrate/algebraic/elliptic_curve.hpp"

namespace corvenna::integrate::algebraic {

// For y² = a·x³ + b·x² + …: (a·x + b/3, a·y).
[[nodiscard]] RationalPoint to_weierstrass_point(const mpq_class& a, const mpq_class& b,
                                                 const RationalPoint& point);
// For a quartic with the root x0 sent to infinity, (a, b) the leading two coefficients of the
// cubic t⁴·P(x0 + 1/t): to_weierstrass_point of (1/(x − x0), y/(x − x0)²). x = x0 is a caller's
// bug and stops the operation with "division by zero".
[[nodiscard]] RationalPoint quartic_to_weierstrass_point(const mpq_class& x0, const mpq_class& a,
                                                         const mpq_class& b,
                                                         const RationalPoint& point);

}  // namespace corvenna::integrate::algebraic
