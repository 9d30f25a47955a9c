// corvenna/integrate/risch: the polynomial Risch differential equation y′ + k·a·y = b.
//
// The exponential case integrates one term b·exp(η)^k at a time: when η′ = a and b are
// polynomials in x (over Q or over a number field K), a polynomial y with y′ + k·a·y = b makes
// y·exp(kη) the term's antiderivative. The solvers fix the coefficients of y from the top down by
// matching powers of x (one pass, no linear system), then check the candidate against the whole
// equation; absent means no polynomial solution (over K also: k·lc(a) has no inverse).
//
//   solve_poly_rde(1, {1}, {0, 1});   // y′ + y = x  →  y = x − 1, [−1, 1]
//
// b = 0 gives 0 and a = 0 gives the antiderivative of b, whatever k is; otherwise k = 0 is a
// caller's bug (the exponential case integrates the part free of exp(η) separately) and stops.
#pragma once

#include <cstdint>
#include <optional>

#include "core/field/kpoly.hpp"
#include "core/field/qpoly.hpp"

namespace corvenna::integrate::risch {

[[nodiscard]] std::optional<field::QPoly> solve_poly_rde(std::int64_t k, const field::QPoly& a,
                                                         const field::QPoly& b);
[[nodiscard]] std::optional<field::KPoly> solve_poly_rde_k(const field::NumberField& K,
                                                           std::int64_t k, const field::KPoly& a,
                                                           const field::KPoly& b);

}  // namespace corvenna::integrate::risch
